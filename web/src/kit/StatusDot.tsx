import type { HTMLAttributes } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
/* No colour on the block itself: the pages' own sheets add statuses ("unknown") at the same specificity. */
.tw-dot { display: inline-block; flex-shrink: 0; border-radius: 50%; }
.tw-dot--sm { width: 6px; height: 6px; }
.tw-dot--md { width: 8px; height: 8px; }
.tw-dot--lg { width: 10px; height: 10px; }
.tw-dot--online { background: var(--dot-online); }
.tw-dot--pending { background: var(--dot-pending); }
.tw-dot--offline { background: var(--dot-offline); }
.tw-dot--error { background: var(--dot-error); }
.tw-dot--pulse { animation: tw-dot-pulse 1.6s var(--ease-out) infinite; }
@keyframes tw-dot-pulse {
  0% { box-shadow: 0 0 0 0 color-mix(in srgb, var(--dot-pending) 50%, transparent); }
  70%, 100% { box-shadow: 0 0 0 5px transparent; }
}
@media (prefers-reduced-motion: reduce) {
  .tw-dot--pulse { animation: none; }
}
`;

export type DotStatus = "online" | "pending" | "offline" | "error" | "unknown";

export interface StatusDotProps extends HTMLAttributes<HTMLSpanElement> {
  status?: DotStatus;
  size?: "sm" | "md" | "lg";
  /** Only a pending dot pulses. */
  pulse?: boolean;
}

export function StatusDot({ status = "offline", size = "md", pulse = false, className, ...rest }: StatusDotProps) {
  injectStyle("tw-statusdot", CSS);
  return (
    <span
      className={cx("tw-dot", `tw-dot--${size}`, `tw-dot--${status}`, pulse && status === "pending" && "tw-dot--pulse", className)}
      {...rest}
    />
  );
}
