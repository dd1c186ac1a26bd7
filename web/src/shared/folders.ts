// The remote folder of a host. Beams, diagnostics, storage use and clean-up all take it from here, so the
// folder that is measured and cleaned is the one that beams fill.

import { ConfigStore, type ConfigDocument } from "./config";

export const DEFAULT_FOLDER = "/tmp/tarnwick";

type FolderSource = Pick<ConfigDocument, "folders" | "settings">;

/**
 * The host's own folder when it has one, else the default folder setting; trailing "/" removed, and
 * "/tmp/tarnwick" when nothing is left (an emptied setting, or "/" alone, which the native guard refuses).
 */
export function remoteFolder(id: string, doc: FolderSource = ConfigStore.load()): string {
  const folders = doc.folders && typeof doc.folders === "object" ? doc.folders : {};
  const own = Object.prototype.hasOwnProperty.call(folders, id) ? folders[id] : undefined;
  const chosen = typeof own === "string" && own !== "" ? own : doc.settings?.folder;
  const trimmed = (typeof chosen === "string" ? chosen : "").trim().replace(/\/+$/, "");
  return trimmed === "" ? DEFAULT_FOLDER : trimmed;
}

/**
 * Which folder field Preferences should open: the host's own ("host" with its id) when it has one, else
 * General's default folder, since that is the folder its beams went to.
 */
export type FolderField = { tab: "general" } | { tab: "hosts"; id: string };

const FOLDER_REQUEST_KEY = "tarnwick.folderField";
// A request older than this is stale: Preferences was opened some other way meanwhile.
const FOLDER_REQUEST_MS = 15_000;

export function folderFieldOf(id: string, doc: Pick<ConfigDocument, "folders">): FolderField {
  const folders = doc.folders && typeof doc.folders === "object" ? doc.folders : {};
  const own = Object.prototype.hasOwnProperty.call(folders, id) ? folders[id] : undefined;
  return typeof own === "string" && own !== "" ? { tab: "hosts", id } : { tab: "general" };
}

/**
 * Leaves the request where Preferences finds it (the pages share one local storage). The shell only passes a
 * tab name, so the host goes this way.
 */
export function requestFolderField(field: FolderField): void {
  try {
    localStorage.setItem(FOLDER_REQUEST_KEY, JSON.stringify({ ...field, at: Date.now() }));
  } catch {
    // Preferences still opens at the right tab.
  }
}

/** The pending request, taken (so it acts once), or null. */
export function takeFolderRequest(): FolderField | null {
  try {
    const raw = localStorage.getItem(FOLDER_REQUEST_KEY);
    if (raw === null) return null;
    localStorage.removeItem(FOLDER_REQUEST_KEY);
    const request = JSON.parse(raw) as { tab?: unknown; id?: unknown; at?: unknown };
    if (typeof request.at !== "number" || Date.now() - request.at > FOLDER_REQUEST_MS) return null;
    if (request.tab === "general") return { tab: "general" };
    if (request.tab === "hosts" && typeof request.id === "string") return { tab: "hosts", id: request.id };
  } catch {
    // An unreadable request is no request.
  }
  return null;
}
