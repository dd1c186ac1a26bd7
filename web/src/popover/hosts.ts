// Which hosts the popover offers and which one beams go to.

import { ConfigStore, type ConfigDocument, type HostRecord } from "../shared/config";
import type { HostSelectEntry } from "./widgets";

/** Each id of `addedIds` that has a record, in the user's order. */
export function addedHosts(doc: ConfigDocument, all: readonly HostRecord[] = ConfigStore.allHosts()): HostRecord[] {
  const ids = Array.isArray(doc.addedIds) ? doc.addedIds : [];
  const hosts: HostRecord[] = [];
  for (const id of ids) {
    const host = all.find((h) => h?.id === id);
    if (host && !hosts.includes(host)) hosts.push(host);
  }
  return hosts;
}

/**
 * The host beams go to: the added host named by `defaultId`, else the first added host. A default that is not
 * added (its host left the SSH configuration and came back) is passed over, so the picker, which lists added
 * hosts only, always shows the host that receives the beam.
 */
export function currentHost(doc: ConfigDocument, added: readonly HostRecord[]): HostRecord | null {
  return added.find((h) => h.id === doc.defaultId) ?? added[0] ?? null;
}

function hostStatus(doc: ConfigDocument, host: HostRecord): string {
  const reach = doc.reach && typeof doc.reach === "object" ? doc.reach[host.id] : undefined;
  if (reach && typeof reach === "object") return reach.ok ? "online" : "offline";
  return host.online === false ? "offline" : "unknown";
}

/** The footer picker: the default host, then the hosts of the history (newest first), then the rest. */
export function pickerList(doc: ConfigDocument, added: readonly HostRecord[]): HostSelectEntry[] {
  const byId = new Map(added.map((h) => [h.id, h]));
  const order: HostRecord[] = [];
  const take = (id: unknown) => {
    const host = typeof id === "string" ? byId.get(id) : undefined;
    if (host && !order.includes(host)) order.push(host);
  };
  take(doc.defaultId);
  for (const entry of Array.isArray(doc.recent) ? doc.recent : []) take(entry?.hostId);
  for (const host of added) take(host.id);
  return order.map((host) => ({
    id: host.id,
    name: host.name || host.id,
    address: host.user ? `${host.user}@${host.address}` : host.address,
    status: hostStatus(doc, host),
    isDefault: host.id === doc.defaultId,
  }));
}
