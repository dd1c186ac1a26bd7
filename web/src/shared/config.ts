// The configuration document: every user setting, held in the web views' shared local storage under one key
// and sent whole to the native side (which stores it as config.json) after every change.

import { mode } from "./commands";
import { DemoBackend, type HostRecord } from "./demo";

export type { HostRecord } from "./demo";

export interface Settings {
  launch: boolean;
  menubar: boolean;
  immediate: boolean;
  copySentence: boolean;
  showOnBeam: boolean;
  /** "system" or one of the eight language codes. */
  locale: string;
  /** "system", "light" or "dark". */
  appearance: string;
  folder: string;
  sentence: string;
  sound: boolean;
  flash: boolean;
}

export interface HistoryEntry {
  id: string;
  hostId: string;
  hostName: string;
  path: string;
  at: number;
  thumb: string | null;
}

export interface ReachEntry {
  ok: boolean;
  at: number;
}

export interface ConfigDocument {
  addedIds: string[];
  defaultId: string | null;
  manualHosts: HostRecord[];
  folders: Record<string, string>;
  recent: HistoryEntry[];
  reach?: Record<string, ReachEntry>;
  settings: Settings;
  hotkey: string[];
  setupComplete?: boolean;
}

export type ConfigChange = Partial<ConfigDocument> | ((current: ConfigDocument) => ConfigDocument);

const KEY = "tarnwick.config.v1";
const CONFIG_EVENT = "tw:config";
const MINUTE = 60_000;
const loadedAt = Date.now();

// Demo mode uses the hosts and history below unchanged; app mode replaces them at boot.
const DEFAULTS: ConfigDocument = {
  addedIds: ["prod", "stg", "dev"],
  defaultId: "prod",
  manualHosts: [],
  folders: {},
  recent: [
    {
      id: "r-seed-1",
      hostId: "prod",
      hostName: "prod-box",
      path: "/tmp/tarnwick/2025-06-14-15.12.04.png",
      at: loadedAt - 6 * MINUTE,
      thumb: null,
    },
    {
      id: "r-seed-2",
      hostId: "stg",
      hostName: "staging",
      path: "/tmp/tarnwick/2025-06-14-14.48.51.png",
      at: loadedAt - 52 * MINUTE,
      thumb: null,
    },
  ],
  settings: {
    launch: true,
    menubar: true,
    immediate: true,
    copySentence: true,
    showOnBeam: false,
    locale: "system",
    appearance: "system",
    folder: "/tmp/tarnwick",
    sentence: "Use this screenshot: {path}",
    sound: false,
    flash: true,
  },
  hotkey: ["cmd", "shift", "7"],
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A copy of a plain document whose objects and arrays are new and whose strings are shared (they never change). */
function copy<T>(value: T): T {
  if (Array.isArray(value)) return value.map(copy) as T;
  // fromEntries defines the keys as they are: a stored "__proto__" key stays a plain key.
  if (isObject(value)) return Object.fromEntries(Object.keys(value).map((key) => [key, copy(value[key])])) as T;
  return value;
}

// --- The one reader of a stored document. config.json can come from a hand edit, another version or a damaged
// disk, and the pages render straight from what this returns, so every key is checked against the document's
// definition: a key of the wrong type or shape takes its default, a list keeps its well-formed elements, and
// every valid key stays as stored. Keys this version does not know are kept for the version that wrote them.

const isText = (value: unknown): value is string => typeof value === "string";
const flag = (value: unknown): value is boolean => typeof value === "boolean";
const time = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** The most history entries the document holds. */
export const HISTORY_LIMIT = 24;
// Four modifiers and one key; a longer list is no shortcut.
const HOTKEY_LIMIT = 5;
const APPEARANCES = ["system", "light", "dark"];
// The language codes of the dictionaries (kept here: the dictionaries themselves read this module).
const LOCALES = ["system", "en", "fr", "ja", "es", "de", "zh", "pt", "ko"];

/**
 * The own keys of a stored object with their values. Objects are only ever built from these with
 * Object.fromEntries, which defines each key as it is: a stored "__proto__" stays a plain key, where an
 * assignment would replace the object's prototype.
 */
function entries(value: Record<string, unknown>): [string, unknown][] {
  return Object.keys(value).map((key) => [key, value[key]]);
}

/** A map of the stored object's entries that pass `keep`, defined as plain keys. */
function checkedMap<T>(value: unknown, keep: (entry: unknown) => T | null): Record<string, T> | null {
  if (!isObject(value)) return null;
  const out: [string, T][] = [];
  for (const [key, entry] of entries(value)) {
    const checked = keep(entry);
    if (checked !== null) out.push([key, checked]);
  }
  return Object.fromEntries(out);
}

function checkedList<T>(value: unknown, keep: (entry: unknown) => T | null, limit = Infinity): T[] | null {
  if (!Array.isArray(value)) return null;
  const out: T[] = [];
  for (const entry of value) {
    if (out.length >= limit) break;
    const checked = keep(entry);
    if (checked !== null) out.push(checked);
  }
  return out;
}

function hostRecord(value: unknown): HostRecord | null {
  if (!isObject(value)) return null;
  const { id, name, user, address, online, folder } = value;
  if (!isText(id) || id === "" || !isText(user) || !isText(address)) return null;
  const record: HostRecord = {
    id,
    name: isText(name) && name !== "" ? name : id,
    user,
    address,
    online: flag(online) ? online : true,
    manual: true,
  };
  if (isText(folder)) record.folder = folder;
  return record;
}

function historyEntry(value: unknown): HistoryEntry | null {
  if (!isObject(value)) return null;
  const { id, hostId, hostName, path, at, thumb } = value;
  if (!isText(id) || !isText(path) || !time(at)) return null;
  return {
    id,
    hostId: isText(hostId) ? hostId : "",
    hostName: isText(hostName) ? hostName : "",
    path,
    at,
    thumb: isText(thumb) ? thumb : null,
  };
}

function reachEntry(value: unknown): ReachEntry | null {
  if (!isObject(value) || !flag(value.ok) || !time(value.at)) return null;
  return { ok: value.ok, at: value.at };
}

function hotkeyList(value: unknown): string[] | null {
  if (!Array.isArray(value) || value.length === 0 || value.length > HOTKEY_LIMIT) return null;
  return value.every((key) => isText(key) && key !== "") ? [...(value as string[])] : null;
}

function checkedSettings(value: unknown, base: Settings): Settings {
  if (!isObject(value)) return base;
  const kept = entries(value).filter(([key, stored]) => {
    // A setting of another version is kept as it is.
    if (!Object.prototype.hasOwnProperty.call(base, key)) return true;
    if (key === "locale") return isText(stored) && LOCALES.includes(stored);
    if (key === "appearance") return isText(stored) && APPEARANCES.includes(stored);
    return typeof stored === typeof (base as unknown as Record<string, unknown>)[key];
  });
  return Object.fromEntries([...entries(base as unknown as Record<string, unknown>), ...kept]) as unknown as Settings;
}

/** The document's defaults for this mode: app mode starts with no host and no history, demo mode with its own. */
function defaultsForMode(): ConfigDocument {
  const base = copy(DEFAULTS);
  return mode() === "app" ? { ...base, addedIds: [], defaultId: null, recent: [] } : base;
}

/**
 * The stored document checked against its definition, as every page reads it: each known key of the right
 * type and shape as stored (lists without their malformed elements, the history cut to its limit), each
 * other known key at its default, unknown keys kept. Anything that is not an object gives the defaults.
 */
export function readDocument(stored: unknown): ConfigDocument {
  const base = defaultsForMode();
  if (!isObject(stored)) return base;
  // Keys of another version, kept as they are.
  const unknown = entries(stored).filter(
    ([key]) => !Object.prototype.hasOwnProperty.call(DEFAULTS, key) && key !== "reach" && key !== "setupComplete",
  );
  const doc: ConfigDocument = {
    ...(Object.fromEntries(unknown) as Partial<ConfigDocument>),
    addedIds: checkedList(stored.addedIds, (id) => (isText(id) ? id : null)) ?? base.addedIds,
    defaultId: stored.defaultId === null || isText(stored.defaultId) ? (stored.defaultId as string | null) : base.defaultId,
    manualHosts: checkedList(stored.manualHosts, hostRecord) ?? base.manualHosts,
    folders: checkedMap(stored.folders, (folder) => (isText(folder) ? folder : null)) ?? base.folders,
    recent: checkedList(stored.recent, historyEntry, HISTORY_LIMIT) ?? base.recent,
    settings: checkedSettings(stored.settings, base.settings),
    hotkey: hotkeyList(stored.hotkey) ?? base.hotkey,
  };
  const reach = checkedMap(stored.reach, reachEntry);
  if (reach !== null) doc.reach = reach;
  if (flag(stored.setupComplete)) doc.setupComplete = stored.setupComplete;
  return doc;
}

// The text of the last document this page stored, kept while local storage refuses it (full, read-only) or
// gives back something else. Reading local storage then would give an older document or the defaults, and
// the next save would send that over the one the native side holds.
let held: string | null = null;

/**
 * Puts a document's JSON text in local storage, and keeps it in this page's memory when storage refuses it
 * or does not give it back unchanged. True when local storage holds it.
 */
export function storeText(text: string): boolean {
  try {
    window.localStorage.setItem(KEY, text);
    if (window.localStorage.getItem(KEY) === text) {
      held = null;
      return true;
    }
  } catch {
    // Refused: kept below.
  }
  held = text;
  return false;
}

/** Another page has written local storage: what it wrote is newer than the text this page kept. */
export function releaseHeld(): void {
  held = null;
}

/** The text of this page's current document: the one it keeps in memory, else local storage's. May throw. */
export function storedText(): string | null {
  return held ?? window.localStorage.getItem(KEY);
}

// The stored text last parsed and the document it gave. Pages read the document for a single setting again and
// again (the theme, the language, the HUD's host name on every render), and with the history's thumbnails it
// runs to a few hundred KB: parsing it afresh on each read made as much garbage every time, which a page that
// mostly waits keeps until a late collection. Storage hands back the same text until someone writes.
let parsed: { text: string; doc: ConfigDocument } | null = null;

function load(): ConfigDocument {
  try {
    const text = storedText();
    if (!text) return defaultsForMode();
    if (parsed === null || parsed.text !== text) parsed = { text, doc: readDocument(JSON.parse(text)) };
    // Callers may change what they get; the kept document must stay as parsed.
    return copy(parsed.doc);
  } catch {
    return defaultsForMode();
  }
}

function save(doc: ConfigDocument): void {
  try {
    storeText(JSON.stringify(doc));
  } catch {
    // A document that cannot be written as JSON: the page and the native side still get it below.
  }
  publish(doc);
}

/** Tells this page's listeners about a new document; they always get a complete one. */
export function publish(doc: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(CONFIG_EVENT, { detail: readDocument(doc) }));
  } catch {
    // A listener's failure must not undo the save.
  }
}

function allHosts(): HostRecord[] {
  const manual = load().manualHosts;
  return [...DemoBackend.sshConfig, ...(Array.isArray(manual) ? manual : [])];
}

function folderFor(id: string): string {
  const doc = load();
  const folder = isObject(doc.folders) ? doc.folders[id] : undefined;
  return typeof folder === "string" && folder !== "" ? folder : doc.settings.folder;
}

export const ConfigStore = {
  KEY,
  DEFAULTS,
  load,
  /** Replaced in app mode by boot, so that every save also reaches the native side. */
  save,
  allHosts,
  folderFor,
};

export const CONFIG_EVENT_NAME = CONFIG_EVENT;

/**
 * What boot stores when the native side has no document: the first-run flow starts from it. It is built from
 * the defaults, not from local storage: without a stored file, whatever storage still holds is a setup the
 * user has just thrown away (or one that could not be read), and none of it may slip into the new one.
 */
export function firstRunDocument(): ConfigDocument {
  return { ...copy(DEFAULTS), addedIds: [], defaultId: null, recent: [] };
}

/** What "Reset to defaults" stores: no demo hosts or history in app mode. */
export function cleanDocument(): ConfigDocument {
  const doc = copy(DEFAULTS);
  return mode() === "app" ? { ...doc, addedIds: [], defaultId: null, recent: [] } : doc;
}

/** JSON text with the keys of every object sorted, so equal documents compare equal whatever their key order. */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    isObject(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v,
  );
}
