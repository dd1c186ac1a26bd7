import { useEffect, useState } from "react";
import { recordKey, SUPER_KEYS } from "../shared/accelerator";
import { Button } from "./Button";
import { Keycaps } from "./Keycaps";
import { tr } from "./style";

export interface HotkeyRecorderProps {
  value: readonly unknown[];
  onChange: (keys: string[]) => void;
}

/** Shows a shortcut and records a new one from the next key press. */
export function HotkeyRecorder({ value, onChange }: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);
  // The last key pressed while recording that no global shortcut can be made of, until the recording ends.
  const [refused, setRefused] = useState<string | null>(null);

  useEffect(() => {
    if (!recording) {
      setRefused(null);
      return;
    }
    // Whether Super is down, from its own presses and releases (WebKitGTK sets no flag for it on the others).
    let superHeld = false;
    const onKeyUp = (event: KeyboardEvent) => {
      if (SUPER_KEYS.has(event.key)) superHeld = false;
    };
    // On the window and in the capture phase, so no page shortcut (Escape hides the popover) sees the press.
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (SUPER_KEYS.has(event.key)) superHeld = true;
      const recorded = recordKey(event, superHeld);
      if (recorded.kind === "cancel") {
        setRecording(false);
      } else if (recorded.kind === "refused") {
        setRefused(recorded.key);
      } else if (recorded.kind === "keys") {
        setRecording(false);
        onChange(recorded.keys);
      }
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [recording, onChange]);

  return (
    <div style={{ display: "inline-flex", flexDirection: "column", alignItems: "flex-end", gap: 4 }}>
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
      {refused !== null && (
        <span role="alert" data-refused-key="" className="tw-fg-danger" style={{ fontSize: 11, maxWidth: 240, textAlign: "right" }}>
          {tr("hotkey.refusedKey", { key: refused })}
        </span>
      )}
    </div>
  );
}
