// The global shortcut as the Preferences page and the first-run flow send it: unlike the fire-and-forget send
// at boot, they wait for the answer, because a refused shortcut leaves the default one in force, or none.

import { fromAccelerator, toAccelerator } from "../shared/accelerator";
import * as native from "../shared/commands";

/** The shortcut the native side registers at start and falls back to when it refuses another. */
export const DEFAULT_HOTKEY: readonly string[] = ["cmd", "shift", "7"];

/** What the native side did with a shortcut it refused: its reason, and the keys in force now (or none). */
export type HotkeyReply = { ok: true } | { ok: false; error: string; inForce: string[] | null };

/** A shortcut the native side would not register, and the one that is in force instead (null: none). */
export interface HotkeyRefusal {
  keys: string[];
  error: string;
  inForce: readonly string[] | null;
}

const keysOrNull = (accelerator: unknown): string[] | null =>
  typeof accelerator === "string" && accelerator !== "" ? fromAccelerator(accelerator) : null;

/** A rejection of `set_hotkey`: {error, inForce}; a bare text is the error alone, with the default in force. */
function refusalOf(rejection: unknown): { error: string; inForce: string[] | null } {
  if (typeof rejection === "object" && rejection !== null && "error" in rejection) {
    const { error, inForce } = rejection as { error: unknown; inForce?: unknown };
    return { error: String(error), inForce: keysOrNull(inForce) };
  }
  return { error: typeof rejection === "string" ? rejection : String(rejection), inForce: [...DEFAULT_HOTKEY] };
}

/**
 * Registers `keys` as the global shortcut. Resolves null when nothing was sent (demo mode, an empty list),
 * else whether the native side took it and, when it did not, why and what is in force instead.
 */
export async function sendHotkey(keys: readonly string[]): Promise<HotkeyReply | null> {
  if (native.mode() === "demo" || keys.length === 0) return null;
  const accelerator = toAccelerator(keys);
  if (!accelerator) return null;
  try {
    await native.setHotkey(accelerator);
    return { ok: true };
  } catch (rejection) {
    return { ok: false, ...refusalOf(rejection) };
  }
}

/**
 * The refusal that stands on the native side (the start-up shortcut refused, or the last one sent), or null
 * when the shortcut asked for last is in force. Always null in demo mode.
 */
export async function standingRefusal(): Promise<HotkeyRefusal | null> {
  try {
    const { inForce, refused } = await native.hotkeyStatus();
    if (!refused) return null;
    return { keys: fromAccelerator(refused.accelerator), error: refused.error, inForce: keysOrNull(inForce) };
  } catch {
    return null;
  }
}

export const sameKeys = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((key, i) => key === b[i]);
