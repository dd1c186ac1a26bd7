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
  const trimmed = (typeof chosen === "string" ? chosen : "").replace(/\/+$/, "");
  return trimmed === "" ? DEFAULT_FOLDER : trimmed;
}
