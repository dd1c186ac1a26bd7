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

/**
 * The defaults overlaid by a stored document: shallow at the top level, one level deep for `settings`.
 * Anything that is not an object gives the defaults, so every reader can rely on `settings` being there.
 */
export function mergeDocument(stored: unknown): ConfigDocument {
  const base = copy(DEFAULTS);
  if (!isObject(stored)) return base;
  const storedSettings = isObject(stored.settings) ? stored.settings : {};
  return { ...base, ...stored, settings: { ...base.settings, ...storedSettings } } as ConfigDocument;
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
    if (!text) return copy(DEFAULTS);
    if (parsed === null || parsed.text !== text) parsed = { text, doc: mergeDocument(JSON.parse(text)) };
    // Callers may change what they get; the kept document must stay as parsed.
    return copy(parsed.doc);
  } catch {
    return copy(DEFAULTS);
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
    window.dispatchEvent(new CustomEvent(CONFIG_EVENT, { detail: mergeDocument(doc) }));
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
