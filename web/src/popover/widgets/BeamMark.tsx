import { useId } from "react";
import "./beam-mark.css";

export interface BeamMarkProps {
  size?: number;
  /** "uploading" or "landing" animate; anything else draws the still mark. */
  state?: string;
}

const WHITE = "#ffffff";

/** The application mark, animated while a beam runs and when it lands. */
export function BeamMark({ size = 58, state = "uploading" }: BeamMarkProps) {
  // Two marks on one page must not share a gradient id.
  const gradient = `bm-grad-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  const fill = `url(#${gradient})`;
  const motion = state === "uploading" ? "bm-uploading" : state === "landing" ? "bm-landing" : null;
  const bar = (x1: number, x2: number, y: number, delay: string) => (
    <line
      className="bm-el"
      x1={x1}
      x2={x2}
      y1={y}
      y2={y}
      stroke={WHITE}
      strokeWidth={46}
      strokeLinecap="round"
      style={{ animationDelay: delay }}
    />
  );
  return (
    <svg
      className={motion ? `bm ${motion}` : "bm"}
      width={size}
      height={size}
      viewBox="0 0 1024 1024"
      aria-hidden="true"
      style={{ display: "block", flexShrink: 0, overflow: "visible", filter: "drop-shadow(0 3px 8px rgba(27, 90, 224, 0.28))" }}
    >
      <defs>
        <linearGradient id={gradient} gradientUnits="userSpaceOnUse" x1={0} y1={64} x2={0} y2={960}>
          <stop offset="0" stopColor="#5A95FF" />
          <stop offset="1" stopColor="#2A66EC" />
        </linearGradient>
      </defs>
      <rect width={1024} height={1024} rx={232} fill={fill} />
      <rect width={1024} height={512} rx={232} fill={WHITE} opacity={0.07} />
      <circle className="bm-ring" cx={512} cy={250} r={56} fill="none" stroke={WHITE} strokeWidth={16} />
      <circle className="bm-el bm-node" cx={512} cy={250} r={50} fill={WHITE} style={{ animationDelay: "0.36s" }} />
      {bar(462, 562, 362, "0.24s")}
      {bar(430, 594, 454, "0.12s")}
      {bar(392, 632, 546, "0s")}
      <rect x={360} y={616} width={304} height={226} rx={48} fill={WHITE} />
      <rect x={404} y={664} width={216} height={130} rx={22} fill={fill} opacity={0.26} />
    </svg>
  );
}
