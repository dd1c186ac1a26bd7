import type { HTMLAttributes } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
.tw-badge {
  display: inline-flex; align-items: center; gap: var(--space-2);
  font-size: var(--text-footnote); font-weight: var(--weight-semibold); line-height: 1;
  padding: 3px 8px; border-radius: var(--radius-full); white-space: nowrap; letter-spacing: var(--tracking-snug);
}
.tw-badge__dot { width: 6px; height: 6px; border-radius: 50%; background: currentColor; flex-shrink: 0; }
.tw-badge--neutral { background: var(--fill-secondary); color: var(--label-secondary); }
.tw-badge--accent { background: var(--accent-tint); color: var(--accent); }
.tw-badge--success { background: var(--success-tint); color: var(--success); }
.tw-badge--warning { background: var(--warning-tint); color: var(--warning); }
.tw-badge--danger { background: var(--danger-tint); color: var(--danger); }
.tw-badge--solid { color: #ffffff; }
.tw-badge--solid.tw-badge--accent { background: var(--accent); }
.tw-badge--solid.tw-badge--success { background: var(--success); }
.tw-badge--solid.tw-badge--warning { background: var(--warning); }
.tw-badge--solid.tw-badge--danger { background: var(--danger); }
`;

export type BadgeTone = "neutral" | "accent" | "success" | "warning" | "danger";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
  solid?: boolean;
  /** A small circle in the text colour before the text. */
  dot?: boolean;
}

export function Badge({ children, tone = "neutral", solid = false, dot = false, className, ...rest }: BadgeProps) {
  injectStyle("tw-badge", CSS);
  return (
    <span className={cx("tw-badge", `tw-badge--${tone}`, solid && "tw-badge--solid", className)} {...rest}>
      {dot && <span className="tw-badge__dot" />}
      {children}
    </span>
  );
}
