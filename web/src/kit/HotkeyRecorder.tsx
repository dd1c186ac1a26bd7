import { useEffect, useState } from "react";
import { Button } from "./Button";
import { Keycaps } from "./Keycaps";
import { tr } from "./style";

// Pressed alone, these only start a combination.
const MODIFIER_KEYS = new Set(["Meta", "Control", "Alt", "Shift", "AltGraph", "OS", "Super", "Hyper"]);

const NAMED_KEYS: Record<string, string> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Enter: "enter",
  " ": "space",
  Spacebar: "space",
  Tab: "tab",
};

const PLAIN_LETTER_OR_DIGIT = /^[A-Za-z0-9]$/;
const PHYSICAL_LETTER_OR_DIGIT = /^(?:Key([A-Z])|Digit([0-9]))$/;

/**
 * The key of a press. A letter or digit is named by what it types when that is a plain letter or digit, and
 * otherwise by the physical key: Shift+7 types "&" and Alt+K may type "˚", yet the shortcut is 7 or K.
 */
function keyName(event: KeyboardEvent): string {
  const named = NAMED_KEYS[event.key] ?? (event.code === "Space" ? "space" : undefined);
  if (named) return named;
  if (PLAIN_LETTER_OR_DIGIT.test(event.key)) return event.key.toUpperCase();
  const physical = PHYSICAL_LETTER_OR_DIGIT.exec(event.code);
  if (physical) return physical[1] ?? physical[2];
  return Array.from(event.key).length === 1 ? event.key.toUpperCase() : event.key;
}

/**
 * The key list of a press, or null when the press does not end the recording. Ctrl is the primary modifier
 * here and is stored as "cmd", the name every page and the native side read as the primary modifier. The
 * Super key has no name in the list; a combination with it cannot be stored without changing what it means,
 * so such a press is passed over.
 */
function recordedKeys(event: KeyboardEvent): string[] | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  if (event.metaKey) return null;
  const keys: string[] = [];
  if (event.ctrlKey) keys.push("cmd");
  if (event.altKey) keys.push("opt");
  if (event.shiftKey) keys.push("shift");
  keys.push(keyName(event));
  return keys;
}

export interface HotkeyRecorderProps {
  value: readonly unknown[];
  onChange: (keys: string[]) => void;
}

/** Shows a shortcut and records a new one from the next key press. */
export function HotkeyRecorder({ value, onChange }: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);

  useEffect(() => {
    if (!recording) return;
    // On the window and in the capture phase, so no page shortcut (Escape hides the popover) sees the press.
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") {
        setRecording(false);
        return;
      }
      const keys = recordedKeys(event);
      if (!keys) return;
      setRecording(false);
      onChange(keys);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, onChange]);

  return (
    <div style={{ display: "inline-flex", alignItems: "center", gap: 9 }}>
      <div
        data-recording={recording || undefined}
        style={{
          display: "inline-flex",
          alignItems: "center",
          boxSizing: "border-box",
          minWidth: 96,
          height: 28,
          padding: "0 10px",
          borderRadius: "var(--radius-md)",
          background: recording ? "var(--accent-tint)" : "var(--surface-sunken)",
          boxShadow: `inset 0 0 0 1px ${recording ? "var(--accent)" : "var(--border-field)"}`,
        }}
      >
        {recording ? (
          <span style={{ fontSize: 11.5, color: "var(--accent)", fontWeight: 500, whiteSpace: "nowrap" }}>
            {tr("hotkey.press")}
          </span>
        ) : (
          <Keycaps keys={value} />
        )}
      </div>
      <Button variant="secondary" size="sm" onClick={() => setRecording((on) => !on)}>
        {recording ? tr("hotkey.cancel") : tr("hotkey.record")}
      </Button>
    </div>
  );
}
