// The stroke icons that every page draws, by name, on a 24 × 24 grid in the current text colour.

import { Fragment, type CSSProperties, type ReactElement } from "react";

const p = (d: string) => <path d={d} />;
const c = (cx: number, cy: number, r: number) => <circle cx={cx} cy={cy} r={r} />;
const r = (x: number, y: number, width: number, height: number, rx: number) => (
  <rect x={x} y={y} width={width} height={height} rx={rx} />
);

const SHAPES: Record<string, ReactElement[]> = {
  "arrow-right": [p("M5 12h14"), p("m12 5 7 7-7 7")],
  "arrow-left": [p("M19 12H5"), p("m12 19-7-7 7-7")],
  "arrow-down": [p("M12 5v14"), p("m19 12-7 7-7-7")],
  "chevron-right": [p("m9 18 6-6-6-6")],
  "chevron-left": [p("m15 18-6-6 6-6")],
  "chevron-up": [p("m18 15-6-6-6 6")],
  "chevron-down": [p("m6 9 6 6 6-6")],
  check: [p("M20 6 9 17l-5-5")],
  "check-circle": [c(12, 12, 9), p("m9 12 2 2 4-4")],
  x: [p("M18 6 6 18"), p("m6 6 12 12")],
  plus: [p("M5 12h14"), p("M12 5v14")],
  minus: [p("M5 12h14")],
  server: [r(3, 4, 18, 7, 1.5), r(3, 13, 18, 7, 1.5), p("M7 7.5h0"), p("M7 16.5h0")],
  keyboard: [r(2, 6, 20, 12, 2), p("M6 10h0M10 10h0M14 10h0M18 10h0M8 14h8")],
  folder: [
    p("M4 20h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13c0 1.1.9 2 2 2Z"),
  ],
  upload: [p("M12 19V6"), p("m6 12 6-6 6 6")],
  zap: [p("M13 2 3 14h7l-1 8 10-12h-7l1-8z")],
  key: [c(7.5, 15.5, 4.5), p("m10.7 12.3 9.8-9.8"), p("m15.5 7.5 3 3")],
  power: [p("M12 2v10"), p("M18.36 6.64a9 9 0 1 1-12.73 0")],
  "rotate-cw": [p("M21 12a9 9 0 1 1-2.64-6.36"), p("M21 3v6h-6")],
  lock: [r(5, 11, 14, 9, 2), p("M8 11V7a4 4 0 0 1 8 0v4")],
  terminal: [p("m4 17 6-6-6-6"), p("M12 19h8")],
  smartphone: [r(5, 2, 14, 20, 2), p("M12 18h.01")],
  info: [c(12, 12, 9), p("M12 11v5"), p("M12 8h0")],
  sliders: [
    p("M4 6h8"), p("M16 6h4"), c(14, 6, 2),
    p("M4 12h4"), p("M12 12h8"), c(10, 12, 2),
    p("M4 18h10"), p("M18 18h2"), c(16, 18, 2),
  ],
  bell: [p("M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"), p("M10.3 21a1.94 1.94 0 0 0 3.4 0")],
  search: [c(11, 11, 7), p("m21 21-4.35-4.35")],
  clipboard: [r(8, 2, 8, 4, 1), p("M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2")],
  activity: [p("M22 12h-4l-3 9L9 3l-3 9H2")],
  clock: [c(12, 12, 9), p("M12 7.5V12l3 1.6")],
  "alert-triangle": [
    p("M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z"),
    p("M12 9v4"),
    p("M12 17h.01"),
  ],
};

export const ICON_NAMES = Object.keys(SHAPES);

export interface IconProps {
  name: string;
  size?: number;
  stroke?: number;
  style?: CSSProperties;
  className?: string;
}

/** An unknown name draws an empty icon of the same size, so a layout never shifts. */
export function Icon({ name, size = 16, stroke = 2, style, className }: IconProps) {
  const shapes = SHAPES[name] ?? [];
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      style={{ display: "inline-block", verticalAlign: "middle", flexShrink: 0, ...style }}
    >
      {shapes.map((shape, i) => (
        <Fragment key={i}>{shape}</Fragment>
      ))}
    </svg>
  );
}
