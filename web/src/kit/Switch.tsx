import { useState, type LabelHTMLAttributes, type ReactNode } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
.tw-switch {
  display: inline-flex; align-items: center; gap: var(--space-3); cursor: pointer;
  user-select: none; -webkit-user-select: none;
}
.tw-switch__track {
  position: relative; display: inline-block; flex-shrink: 0; width: 34px; height: 20px;
  border-radius: var(--radius-full); background: var(--fill-tertiary); box-shadow: inset 0 0 0 .5px var(--separator);
  transition: background-color var(--dur-fast) var(--ease-standard);
}
.tw-switch--on .tw-switch__track { background: var(--accent); box-shadow: none; }
.tw-switch__input { position: absolute; width: 0; height: 0; margin: 0; padding: 0; opacity: 0; pointer-events: none; }
.tw-switch__knob {
  position: absolute; top: 2px; left: 2px; width: 16px; height: 16px; border-radius: 50%; background: #ffffff;
  box-shadow: 0 1px 2px rgba(0, 0, 0, .3), 0 0 0 .5px rgba(0, 0, 0, .06);
  transition: transform var(--dur-fast) var(--ease-out);
}
.tw-switch--on .tw-switch__knob { transform: translateX(14px); }
.tw-switch__track:has(.tw-switch__input:focus-visible) { box-shadow: inset 0 0 0 .5px var(--separator), var(--ring-focus); }
.tw-switch--on .tw-switch__track:has(.tw-switch__input:focus-visible) { box-shadow: var(--ring-focus); }
.tw-switch__label { font-size: var(--text-body); color: var(--label); }
.tw-switch--disabled { opacity: .4; pointer-events: none; }
`;

export interface SwitchProps extends Omit<LabelHTMLAttributes<HTMLLabelElement>, "onChange"> {
  /** Given: the switch shows this value and moves only when its owner passes a new one. */
  checked?: boolean;
  defaultChecked?: boolean;
  onChange?: (checked: boolean) => void;
  label?: ReactNode;
  disabled?: boolean;
}

export function Switch({
  checked,
  defaultChecked = false,
  onChange,
  label,
  disabled = false,
  className,
  ...rest
}: SwitchProps) {
  injectStyle("tw-switch", CSS);
  const [own, setOwn] = useState(defaultChecked);
  const controlled = checked !== undefined;
  const on = controlled ? checked : own;
  return (
    <label className={cx("tw-switch", on && "tw-switch--on", disabled && "tw-switch--disabled", className)} {...rest}>
      <span className="tw-switch__track">
        <input
          type="checkbox"
          role="switch"
          className="tw-switch__input"
          checked={on}
          disabled={disabled}
          onChange={(event) => {
            if (!controlled) setOwn(event.target.checked);
            onChange?.(event.target.checked);
          }}
        />
        <span className="tw-switch__knob" />
      </span>
      {label != null && <span className="tw-switch__label">{label}</span>}
    </label>
  );
}
