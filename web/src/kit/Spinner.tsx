import type { HTMLAttributes } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
.tw-spinner {
  display: inline-block; box-sizing: border-box; flex-shrink: 0; border-radius: 50%; border-style: solid;
  border-color: var(--fill-tertiary); border-top-color: var(--accent);
  animation: tw-spin .7s linear infinite;
}
.tw-spinner--neutral { border-top-color: var(--label-secondary); }
.tw-spinner--onaccent { border-color: rgba(255, 255, 255, .35); border-top-color: #ffffff; }
@keyframes tw-spin { to { transform: rotate(360deg); } }
/* A loading sign that stops would read as a hang, so reduced motion only slows it. */
@media (prefers-reduced-motion: reduce) {
  .tw-spinner { animation-duration: 1.4s; }
}
`;

export interface SpinnerProps extends HTMLAttributes<HTMLSpanElement> {
  size?: number;
  thickness?: number;
  tone?: "accent" | "neutral" | "onaccent";
}

export function Spinner({ size = 16, thickness = 2, tone = "accent", className, style, ...rest }: SpinnerProps) {
  injectStyle("tw-spinner", CSS);
  return (
    <span
      role="status"
      aria-label="Loading"
      className={cx("tw-spinner", tone !== "accent" && `tw-spinner--${tone}`, className)}
      style={{ width: size, height: size, borderWidth: thickness, ...style }}
      {...rest}
    />
  );
}
