// The one road of a global shortcut on the page side: a key press becomes a key list (what the recorder stores
// and the key caps show), and a key list becomes the accelerator text that `set_hotkey` sends. Every list the
// recorder can make reads in the native grammar: named keys are written by name ("Backspace", "Plus"), any
// other key as the character it types, which the native side finds on the keyboard by its keysym.

/** The modifiers of a key list in their fixed order, with the accelerator word of each. */
const MODIFIERS = [
  ["cmd", "Cmd"],
  ["ctrl", "Ctrl"],
  ["opt", "Alt"],
  ["shift", "Shift"],
  ["super", "Super"],
] as const;
const MODIFIER_NAMES = new Set<string>(MODIFIERS.map(([name]) => name));

/**
 * Keys the recorder names by word: the web view's key value → the name in the key list. The lists keep the
 * lower-case names of the arrows, Enter, Space and Tab, and the web view's own names for the others.
 */
const NAMED_KEYS: Record<string, string> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Enter: "enter",
  " ": "space",
  Spacebar: "space",
  Tab: "tab",
  Backspace: "Backspace",
  Delete: "Delete",
  Insert: "Insert",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  PrintScreen: "PrintScreen",
  Pause: "Pause",
  ContextMenu: "ContextMenu",
};
for (let n = 1; n <= 24; n += 1) NAMED_KEYS[`F${n}`] = `F${n}`;

/** Key list name (lower-cased) → its word in the accelerator text. */
const ACCELERATOR_WORDS: Record<string, string> = {
  up: "Up",
  down: "Down",
  left: "Left",
  right: "Right",
  enter: "Enter",
  space: "Space",
  tab: "Tab",
  backspace: "Backspace",
  delete: "Delete",
  insert: "Insert",
  home: "Home",
  end: "End",
  pageup: "PageUp",
  pagedown: "PageDown",
  printscreen: "PrintScreen",
  pause: "Pause",
  contextmenu: "Menu",
  // The separator of the accelerator text cannot stand for itself.
  "+": "Plus",
};
for (let n = 1; n <= 24; n += 1) ACCELERATOR_WORDS[`f${n}`] = `F${n}`;

/** The key names a key list can end in besides single characters. */
export const NAMED_KEY_LIST_NAMES: readonly string[] = [...new Set(Object.values(NAMED_KEYS))];

/** Pressed alone these do not end a recording: the modifiers, and the lock keys that only change a state. */
const NOT_A_KEY = new Set([
  "Meta", "Control", "Alt", "Shift", "AltGraph", "OS", "Super", "Hyper", "Fn", "FnLock",
  "CapsLock", "NumLock", "ScrollLock", "Symbol", "SymbolLock",
]);

const PLAIN_LETTER_OR_DIGIT = /^[A-Za-z0-9]$/;
const PHYSICAL_LETTER_OR_DIGIT = /^(?:Key([A-Z])|Digit([0-9]))$/;

/** Text in upper case, unless that changes how many characters it has ("ß" would become "SS"). */
function upper(text: string): string {
  const up = text.toUpperCase();
  return Array.from(up).length === Array.from(text).length ? up : text;
}

// White space and control characters name no key in the accelerator text.
const UNWRITABLE = /^[\s\p{Cc}\p{Cf}]$/u;

/** What a key press means to a recording. */
export type Recorded =
  | { kind: "keys"; keys: string[] }
  | { kind: "cancel" }
  | { kind: "ignored" }
  | { kind: "refused"; key: string };

/** The fields of a keyboard event the rule reads (a KeyboardEvent has them all). */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * The key of a press, or null when no global shortcut can be made of it. A letter or digit is named by what
 * it types when that is a plain letter or digit, else by the physical key: Shift+7 types "&" and Alt+K may
 * type "˚", yet the shortcut is 7 or K. Any other character is named as typed (Shift+/ is "?" on a US
 * keyboard): the native side grabs the key that types it, on whatever layout is in use.
 */
function keyName(event: KeyPress): string | null {
  const named = NAMED_KEYS[event.key] ?? (event.code === "Space" ? "space" : undefined);
  if (named) return named;
  // "Dead" (a key that only starts a composed character), "Unidentified", "Process" (an input method), and
  // keys the desktop keeps for itself (volume, media) have names, not characters.
  if (Array.from(event.key).length !== 1) return null;
  // The number pad types the same digits as the main row, but it is other keys: grabbed by the character,
  // the shortcut would be the main row's.
  if (event.code.startsWith("Numpad")) return null;
  if (PLAIN_LETTER_OR_DIGIT.test(event.key)) return event.key.toUpperCase();
  const physical = PHYSICAL_LETTER_OR_DIGIT.exec(event.code);
  if (physical) return physical[1] ?? physical[2];
  return UNWRITABLE.test(event.key) ? null : upper(event.key);
}

/** The names the web views give the Super key pressed on its own. */
export const SUPER_KEYS: ReadonlySet<string> = new Set(["Meta", "OS", "Super", "Hyper"]);

/**
 * What the recorder makes of a press: Escape cancels, a modifier or lock key alone is passed over, and any
 * other key ends the recording with the held modifiers (Ctrl is the primary modifier here and is stored as
 * "cmd", Super as "super") and the key, or is refused when no global shortcut can be made of it.
 * `superHeld` says that the Super key went down before and is still down: WebKitGTK reports its press but
 * not its state on the keys pressed with it.
 */
export function recordKey(event: KeyPress, superHeld = false): Recorded {
  if (event.key === "Escape") return { kind: "cancel" };
  if (NOT_A_KEY.has(event.key)) return { kind: "ignored" };
  const key = keyName(event);
  if (key === null) return { kind: "refused", key: event.key === " " ? "Space" : event.key };
  const keys: string[] = [];
  if (event.ctrlKey) keys.push("cmd");
  if (event.altKey) keys.push("opt");
  if (event.shiftKey) keys.push("shift");
  if (event.metaKey || superHeld) keys.push("super");
  keys.push(key);
  return { kind: "keys", keys };
}

/** The accelerator text of a key list: modifiers in a fixed order, then the first other key. */
export function toAccelerator(keys: readonly unknown[]): string {
  const names = keys.map((k) => String(k));
  const parts: string[] = MODIFIERS.filter(([name]) => names.includes(name)).map(([, word]) => word);
  const key = names.find((k) => !MODIFIER_NAMES.has(k));
  if (key !== undefined) parts.push(ACCELERATOR_WORDS[key.toLowerCase()] ?? upper(key));
  return parts.join("+");
}

const LIST_NAMES_OF_WORDS: Record<string, string> = {
  cmdorctrl: "cmd", commandorcontrol: "cmd", cmd: "cmd", command: "cmd", ctrl: "cmd", control: "cmd",
  alt: "opt", option: "opt", shift: "shift", super: "super", meta: "super",
  up: "up", down: "down", left: "left", right: "right", enter: "enter", return: "enter", space: "space", tab: "tab",
  backspace: "Backspace", delete: "Delete", insert: "Insert", home: "Home", end: "End", pageup: "PageUp",
  pagedown: "PageDown", printscreen: "PrintScreen", print: "PrintScreen", pause: "Pause", menu: "ContextMenu",
  contextmenu: "ContextMenu", plus: "+", comma: ",", period: ".", slash: "/", minus: "-",
};

/**
 * The key list of an accelerator text the native side reports ("CmdOrCtrl+Shift+7" → cmd, shift, 7), for the
 * key caps; a word it does not know stays as written.
 */
export function fromAccelerator(accelerator: string): string[] {
  return accelerator
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      const known = LIST_NAMES_OF_WORDS[part.toLowerCase()];
      if (known) return known;
      if (/^f([1-9]|1[0-9]|2[0-4])$/i.test(part)) return part.toUpperCase();
      return Array.from(part).length === 1 ? upper(part) : part;
    });
}
