// The Hosts tab's rules: which hosts are added and which can be, their ids and status, the document
// changes behind every host control, the bounded connection checks, and remote storage use and clean-up.

import { hostCleanup, hostStorage, targetOf } from "../shared/commands";
import type { ConfigDocument, HostRecord, ReachEntry } from "../shared/config";
import { hostAnswered, type ConnectionReason } from "../shared/connection";
import { remoteFolder } from "../shared/folders";
import { hostIdFor } from "../shared/hostId";

export type TestState = "testing" | "ok" | "fail";

/** At most this many connection checks run at once when all hosts are checked. */
export const CHECK_LIMIT = 6;

/** Each id of `addedIds` that has a record in the pool, in the user's order. */
export function addedHosts(addedIds: readonly string[], pool: readonly HostRecord[]): HostRecord[] {
  const hosts: HostRecord[] = [];
  for (const id of addedIds) {
    const host = pool.find((h) => h.id === id);
    if (host && !hosts.includes(host)) hosts.push(host);
  }
  return hosts;
}

/** The pool hosts that are not added yet. */
export function hostsToAdd(addedIds: readonly string[], pool: readonly HostRecord[]): HostRecord[] {
  return pool.filter((h) => !addedIds.includes(h.id));
}

export { hostIdFor };

/** True when a pool host already carries this name, ignoring case and the blanks around it. */
export function nameTaken(name: string, pool: readonly Pick<HostRecord, "name">[]): boolean {
  const wanted = name.trim().toLowerCase();
  return pool.some((h) => (h.name ?? "").toLowerCase() === wanted);
}

/**
 * The status dot of a host: a running or finished check first, then the stored reach, then the record. A host
 * that answered but refused the key (or whose host key changed) is reachable: its dot says error, not offline.
 */
export function hostStatus(
  test: TestState | undefined,
  reach: ReachEntry | undefined,
  host: Pick<HostRecord, "online">,
  reason: ConnectionReason | null = null,
): "pending" | "online" | "offline" | "error" | "unknown" {
  if (test === "testing") return "pending";
  if (test) return test === "ok" ? "online" : hostAnswered(reason) ? "error" : "offline";
  if (reach && typeof reach === "object") return reach.ok ? "online" : "offline";
  return host.online === false ? "offline" : "unknown";
}

// ---- document changes (each returns the next document) ----

/** Records a folder for a host, only when it is given, not empty and not the default folder already. */
function withOwnFolder(doc: ConfigDocument, id: string, folder: string | undefined): ConfigDocument {
  if (!folder || folder === doc.settings.folder) return doc;
  return { ...doc, folders: { ...doc.folders, [id]: folder } };
}

export function withHostAdded(doc: ConfigDocument, id: string, folder?: string): ConfigDocument {
  const addedIds = doc.addedIds.includes(id) ? doc.addedIds : [...doc.addedIds, id];
  return withOwnFolder({ ...doc, addedIds }, id, folder);
}

export interface ManualHostValues {
  name: string;
  user: string;
  address: string;
  folder: string;
  online?: boolean;
}

export function withManualHost(
  doc: ConfigDocument,
  values: ManualHostValues,
  pool: readonly HostRecord[],
): { doc: ConfigDocument; id: string } {
  const id = hostIdFor(values.name, pool);
  const record: HostRecord = {
    id,
    name: values.name,
    user: values.user,
    address: values.address,
    online: values.online !== false,
    manual: true,
  };
  const withRecord = { ...doc, manualHosts: [...(doc.manualHosts ?? []), record] };
  return { doc: withHostAdded(withRecord, id, values.folder), id };
}

/** Takes a host out; a hand-added one loses its record too. Reach entries and history stay. */
export function withHostRemoved(doc: ConfigDocument, id: string): ConfigDocument {
  const addedIds = doc.addedIds.filter((x) => x !== id);
  const manualHosts = (doc.manualHosts ?? []).filter((h) => h.id !== id);
  const folders = { ...doc.folders };
  delete folders[id];
  const defaultId = doc.defaultId === id ? (addedIds[0] ?? null) : doc.defaultId;
  return { ...doc, addedIds, manualHosts, folders, defaultId };
}

export function withHostMoved(doc: ConfigDocument, id: string, by: -1 | 1): ConfigDocument {
  const from = doc.addedIds.indexOf(id);
  const to = from + by;
  if (from < 0 || to < 0 || to >= doc.addedIds.length) return doc;
  const addedIds = doc.addedIds.slice();
  [addedIds[from], addedIds[to]] = [addedIds[to], addedIds[from]];
  return { ...doc, addedIds };
}

export function withHostRenamed(doc: ConfigDocument, id: string, name: string): ConfigDocument {
  const manualHosts = (doc.manualHosts ?? []).map((h) => (h.id === id ? { ...h, name } : h));
  return { ...doc, manualHosts };
}

export function withFolder(doc: ConfigDocument, id: string, folder: string): ConfigDocument {
  return { ...doc, folders: { ...doc.folders, [id]: folder } };
}

export function withoutFolder(doc: ConfigDocument, id: string): ConfigDocument {
  const folders = { ...doc.folders };
  delete folders[id];
  return { ...doc, folders };
}

export function withReach(doc: ConfigDocument, id: string, entry: ReachEntry): ConfigDocument {
  const reach = doc.reach && typeof doc.reach === "object" ? doc.reach : {};
  return { ...doc, reach: { ...reach, [id]: entry } };
}

// ---- checks ----

/**
 * Runs `run` for every item with at most `limit` in flight: the first `limit` start at once, and each one that
 * finishes starts the next in order. A failing run does not stop the others.
 */
export async function runLimited<T>(
  items: readonly T[],
  limit: number,
  run: (item: T) => Promise<unknown>,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next];
      next += 1;
      try {
        await run(item);
      } catch {
        // One host's failure is that host's result; the others go on.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

// ---- remote storage ----

export type StorageState =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "ready"; count: number; kb: number; armed: boolean }
  | { kind: "cleaning" }
  | { kind: "done"; deleted: number }
  | { kind: "error" };

/** What the storage commands receive for a host: its target and the folder its beams go to. */
export function storageArgs(host: HostRecord, doc: Pick<ConfigDocument, "folders" | "settings">) {
  return { target: targetOf(host), folder: remoteFolder(host.id, doc) };
}

/** Asks the host how many beamed screenshots its folder holds; any failure (a bare code) is "error". */
export async function checkStorage(args: { target: string; folder: string }): Promise<StorageState> {
  try {
    const { count, kb } = await hostStorage(args);
    return { kind: "ready", count, kb, armed: false };
  } catch {
    return { kind: "error" };
  }
}

/** Deletes the beamed screenshots in the host's folder; the reply is the number removed. */
export async function cleanUp(args: { target: string; folder: string }): Promise<StorageState> {
  try {
    return { kind: "done", deleted: await hostCleanup(args) };
  } catch {
    return { kind: "error" };
  }
}

/** "2.0 MB" from 1024 KB on, else the kilobytes as they are. */
export function sizeText(kb: number): string {
  return kb >= 1024 ? `${(kb / 1024).toFixed(1)} MB` : `${kb} KB`;
}
