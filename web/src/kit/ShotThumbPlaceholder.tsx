// A drawn stand-in for a screenshot thumbnail: a window-like tile with three dots and a bar.

export interface ShotThumbPlaceholderProps {
  tint?: string;
  w?: number;
  h?: number;
}

const dot = (left: number, alpha: number) => (
  <span
    style={{
      position: "absolute",
      top: 4,
      left,
      width: 3,
      height: 3,
      borderRadius: "50%",
      background: `rgba(0, 0, 0, ${alpha})`,
    }}
  />
);

export function ShotThumbPlaceholder({ tint = "#cdd6e6", w = 44, h = 30 }: ShotThumbPlaceholderProps) {
  return (
    <span
      style={{
        position: "relative",
        display: "inline-block",
        flexShrink: 0,
        width: w,
        height: h,
        borderRadius: "var(--radius-sm)",
        background: tint,
        boxShadow: "inset 0 0 0 0.5px var(--separator)",
        overflow: "hidden",
      }}
    >
      {dot(4, 0.18)}
      {dot(9, 0.12)}
      {dot(14, 0.12)}
      <span
        style={{
          position: "absolute",
          left: 4,
          right: 4,
          bottom: 4,
          height: 0.42 * h,
          borderRadius: 2,
          background: "rgba(0, 0, 0, 0.07)",
        }}
      />
    </span>
  );
}
