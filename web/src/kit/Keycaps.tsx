import type { HTMLAttributes } from "react";
import { cx, injectStyle } from "./style";

const CSS = `
.tw-keys { display: inline-flex; align-items: center; gap: 3px; }
.tw-key {
  display: inline-flex; align-items: center; justify-content: center; box-sizing: border-box;
  height: 18px; min-width: 18px; padding: 0 4px; margin: 0;
  font-family: var(--font-system); font-size: 11px; font-weight: var(--weight-medium); line-height: 1;
  color: var(--label-secondary); background: var(--surface-content); border-radius: var(--radius-xs);
  box-shadow: inset 0 0 0 .5px var(--border-field), 0 1px 0 var(--separator);
}
.tw-keys--lg .tw-key { height: 24px; min-width: 24px; font-size: 13px; }
.tw-keys--accent .tw-key { color: #ffffff; background: var(--accent); box-shadow: none; }
`;

// The stored key list names the primary modifier "cmd"; on this platform that is the Ctrl key. The caps read
// as the words printed on a PC keyboard and used by the Linux desktops, not as Mac symbols.
const WORDS: Record<string, string> = {
  cmd: "Ctrl",
  command: "Ctrl",
  meta: "Ctrl",
  ctrl: "Ctrl",
  control: "Ctrl",
  shift: "Shift",
  alt: "Alt",
  option: "Alt",
  opt: "Alt",
  super: "Super",
  enter: "Enter",
  return: "Enter",
  esc: "Esc",
  escape: "Esc",
  tab: "Tab",
  space: "Space",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
  del: "Delete",
  backspace: "Backspace",
  pageup: "Page Up",
  pagedown: "Page Down",
  printscreen: "Print",
  contextmenu: "Menu",
};

/** What one cap shows for a key name. */
export function keyLabel(name: string): string {
  const word = WORDS[name.toLowerCase()];
  if (word !== undefined) return word;
  return Array.from(name).length === 1 ? name.toUpperCase() : name;
}

/** A key combination written as text: keys separated by white space or "+". */
export function splitCombo(combo: string): string[] {
  return combo.trim().split(/[\s+]+/).filter((key) => key !== "");
}

export interface KeycapsProps extends HTMLAttributes<HTMLSpanElement> {
  keys?: readonly unknown[];
  combo?: string;
  size?: "md" | "lg";
  accent?: boolean;
}

export function Keycaps({ keys, combo, size = "md", accent = false, className, ...rest }: KeycapsProps) {
  injectStyle("tw-keycap", CSS);
  const names = keys ? keys.map((key) => String(key)) : splitCombo(combo ?? "");
  return (
    <span className={cx("tw-keys", size === "lg" && "tw-keys--lg", accent && "tw-keys--accent", className)} {...rest}>
      {names.map((name, i) => (
        <kbd key={i} className="tw-key">
          {keyLabel(name)}
        </kbd>
      ))}
    </span>
  );
}
