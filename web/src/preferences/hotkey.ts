// The global shortcut as the Preferences page sends it: unlike the fire-and-forget send at boot, the Hotkey
// tab waits for the answer, because a refused shortcut leaves the default one in force.

import { toAccelerator } from "../shared/boot";
import { invoke, isApp } from "../shared/bridge";

/** The shortcut the native side registers at start and falls back to when it refuses another. */
export const DEFAULT_HOTKEY: readonly string[] = ["cmd", "shift", "7"];

export type HotkeyReply = { ok: true } | { ok: false; error: string };

/**
 * Registers `keys` as the global shortcut. Resolves null when nothing was sent (demo mode, an empty list),
 * else whether the native side took it, with its error text when it did not.
 */
export async function sendHotkey(keys: readonly string[]): Promise<HotkeyReply | null> {
  if (!isApp() || keys.length === 0) return null;
  const accelerator = toAccelerator(keys);
  if (!accelerator) return null;
  try {
    await invoke("set_hotkey", { accelerator });
    return { ok: true };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : String(error) };
  }
}

export const sameKeys = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((key, i) => key === b[i]);
