import type { ChangeEvent, InputHTMLAttributes, LabelHTMLAttributes, ReactNode } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
.tw-field { display: flex; flex-direction: column; gap: var(--space-2); min-width: 0; }
.tw-field__label {
  font-size: var(--text-subhead); font-weight: var(--weight-semibold); color: var(--label-secondary);
  letter-spacing: var(--tracking-snug);
}
.tw-field__box {
  display: flex; align-items: center; gap: var(--space-3); box-sizing: border-box;
  height: var(--control-height); padding: 0 var(--space-4);
  background: var(--surface-content); border-radius: var(--radius-md);
  box-shadow: inset 0 0 0 1px var(--border-field); transition: var(--transition-control);
}
.tw-field__box:focus-within { box-shadow: inset 0 0 0 1px var(--accent), var(--ring-focus); }
.tw-field__icon { display: inline-flex; align-items: center; color: var(--label-tertiary); flex-shrink: 0; }
.tw-field__input {
  flex: 1; min-width: 0; height: 100%; margin: 0; padding: 0; border: 0; outline: none; background: transparent;
  font-family: var(--font-system); font-size: var(--text-body); color: var(--label);
}
.tw-field__input::placeholder { color: var(--label-tertiary); }
.tw-field--mono .tw-field__input { font-family: var(--font-mono); font-size: var(--role-mono-size); }
.tw-field__suffix { font-family: var(--font-mono); font-size: var(--text-caption); color: var(--label-tertiary); flex-shrink: 0; }
.tw-field__help { font-size: var(--text-footnote); color: var(--label-tertiary); }
.tw-field--invalid .tw-field__box { box-shadow: inset 0 0 0 1px var(--danger); }
.tw-field--invalid .tw-field__box:focus-within { box-shadow: inset 0 0 0 1px var(--danger), 0 0 0 3px var(--danger-tint); }
.tw-field--invalid .tw-field__help { color: var(--danger); }
`;

export interface FieldProps extends Omit<LabelHTMLAttributes<HTMLLabelElement>, "onChange" | "defaultValue"> {
  label?: ReactNode;
  value?: string;
  defaultValue?: string;
  placeholder?: string;
  /** Shown before the input. */
  icon?: ReactNode;
  /** Shown after the input, in the mono font. */
  suffix?: ReactNode;
  mono?: boolean;
  invalid?: boolean;
  help?: ReactNode;
  type?: string;
  /** The input's own change event. */
  onChange?: (event: ChangeEvent<HTMLInputElement>) => void;
  inputProps?: InputHTMLAttributes<HTMLInputElement>;
}

/** A labelled one-line text input; the whole label is the click target of the input. */
export function Field({
  label,
  value,
  defaultValue,
  placeholder,
  icon,
  suffix,
  mono = false,
  invalid = false,
  help,
  type = "text",
  onChange,
  className,
  inputProps,
  ...rest
}: FieldProps) {
  injectStyle("tw-field", CSS);
  return (
    <label className={cx("tw-field", mono && "tw-field--mono", invalid && "tw-field--invalid", className)} {...rest}>
      {label != null && <span className="tw-field__label">{label}</span>}
      <span className="tw-field__box">
        {icon != null && <span className="tw-field__icon">{icon}</span>}
        <input
          className="tw-field__input"
          type={type}
          value={value}
          defaultValue={defaultValue}
          placeholder={placeholder}
          onChange={onChange}
          aria-invalid={invalid || undefined}
          {...inputProps}
        />
        {suffix != null && <span className="tw-field__suffix">{suffix}</span>}
      </span>
      {help != null && <span className="tw-field__help">{help}</span>}
    </label>
  );
}
