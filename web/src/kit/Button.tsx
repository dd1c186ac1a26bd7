import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
.tw-btn {
  appearance: none; -webkit-appearance: none; border: 0; margin: 0; cursor: pointer;
  display: inline-flex; align-items: center; justify-content: center; gap: var(--space-2);
  font-family: var(--font-system); font-weight: var(--weight-semibold); line-height: 1;
  border-radius: var(--radius-md); white-space: nowrap; user-select: none; -webkit-user-select: none;
  transition: var(--transition-control); text-decoration: none;
}
.tw-btn:focus-visible { outline: none; box-shadow: var(--ring-focus); }
.tw-btn:disabled, .tw-btn[aria-disabled="true"] { opacity: .4; pointer-events: none; }
.tw-btn--block { width: 100%; }
.tw-btn__icon { display: inline-flex; align-items: center; justify-content: center; width: 1em; height: 1em; position: relative; top: -1px; }

.tw-btn--sm { height: var(--control-height-sm); padding: 0 var(--space-4); font-size: var(--text-callout); }
.tw-btn--md { height: var(--control-height); padding: 0 var(--space-6); font-size: var(--text-body); }
.tw-btn--lg { height: var(--control-height-lg); padding: 0 var(--space-7); font-size: var(--text-body); }

.tw-btn--primary { background: var(--accent); color: var(--label-on-accent); box-shadow: var(--shadow-accent); }
.tw-btn--primary:hover { background: var(--accent-hover); }
.tw-btn--primary:active { background: var(--accent-active); transform: scale(var(--press-scale)); }
.tw-btn--primary:focus-visible { box-shadow: var(--shadow-accent), var(--ring-focus); }

.tw-btn--secondary { background: var(--fill-secondary); color: var(--label); box-shadow: inset 0 0 0 .5px var(--separator); }
.tw-btn--secondary:hover { background: var(--fill-tertiary); }
.tw-btn--secondary:active { background: var(--fill-tertiary); transform: scale(var(--press-scale)); }
.tw-btn--secondary:focus-visible { box-shadow: inset 0 0 0 .5px var(--separator), var(--ring-focus); }

.tw-btn--ghost { background: transparent; color: var(--label); }
.tw-btn--ghost:hover { background: var(--fill-hover); }
.tw-btn--ghost:active { background: var(--fill-active); transform: scale(var(--press-scale)); }

.tw-btn--danger {
  background: transparent; color: var(--danger);
  box-shadow: inset 0 0 0 .5px color-mix(in srgb, var(--danger) 40%, transparent);
}
.tw-btn--danger:hover { background: var(--danger-tint); }
.tw-btn--danger:active { transform: scale(var(--press-scale)); }
.tw-btn--danger:focus-visible { box-shadow: inset 0 0 0 .5px color-mix(in srgb, var(--danger) 40%, transparent), var(--ring-focus); }
`;

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  block?: boolean;
  /** Shown before the label in a 1-em box. */
  icon?: ReactNode;
  /** Shown after the label in a 1-em box. */
  iconRight?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    children,
    variant = "primary",
    size = "md",
    block = false,
    icon,
    iconRight,
    disabled = false,
    type = "button",
    className,
    ...rest
  },
  ref,
) {
  injectStyle("tw-button", CSS);
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled}
      className={cx("tw-btn", `tw-btn--${variant}`, `tw-btn--${size}`, block && "tw-btn--block", className)}
      {...rest}
    >
      {icon != null && <span className="tw-btn__icon">{icon}</span>}
      {children}
      {iconRight != null && <span className="tw-btn__icon">{iconRight}</span>}
    </button>
  );
});
