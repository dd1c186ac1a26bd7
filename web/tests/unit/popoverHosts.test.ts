import { describe, expect, it } from "vitest";
import { addedHosts, currentHost, pickerList } from "../../src/popover/hosts";
import { targetOf } from "../../src/shared/commands";
import { ConfigStore, type ConfigDocument, type HostRecord } from "../../src/shared/config";

const host = (id: string, extra: Partial<HostRecord> = {}): HostRecord => ({
  id,
  name: `${id}-box`,
  user: "dev",
  address: `${id}.lan`,
  online: true,
  ...extra,
});
const ALL = [host("a"), host("b"), host("c", { online: false }), host("d", { name: "" }), host("m", { manual: true, user: "me", address: "10.0.0.9" })];
const doc = (patch: Partial<ConfigDocument>): ConfigDocument => ({ ...ConfigStore.load(), recent: [], ...patch });
const recentOn = (...hostIds: string[]) =>
  hostIds.map((hostId, i) => ({ id: `r${i}`, hostId, hostName: hostId, path: `/p/${i}.png`, at: i, thumb: null }));

describe("the hosts of the popover", () => {
  it("takes the added ids in order and skips those without a record", () => {
    expect(addedHosts(doc({ addedIds: ["c", "gone", "a", "a"] }), ALL).map((h) => h.id)).toEqual(["c", "a"]);
  });

  it.each([
    { name: "the added default", addedIds: ["a", "b"], defaultId: "b", current: "b" },
    { name: "the first added host without a default", addedIds: ["a", "b"], defaultId: null, current: "a" },
    { name: "the first added host when the default is not added", addedIds: ["b", "a"], defaultId: "c", current: "b" },
    { name: "none without an added host", addedIds: [], defaultId: "a", current: null },
  ])("current host: $name", ({ addedIds, defaultId, current }) => {
    const d = doc({ addedIds, defaultId });
    expect(currentHost(d, addedHosts(d, ALL))?.id ?? null).toBe(current);
  });

  it.each([
    { record: host("prod"), target: "prod" },
    { record: host("box", { manual: true, user: "me", address: "10.0.0.9" }), target: "me@10.0.0.9" },
    { record: host("box", { manual: true, user: "", address: "10.0.0.9" }), target: "10.0.0.9" },
  ])("target of $record.id (manual: $record.manual)", ({ record, target }) => {
    expect(targetOf(record)).toBe(target);
  });
});

describe("the picker list", () => {
  it("puts the default first, then the hosts of the history, then the rest; only added hosts", () => {
    const d = doc({ addedIds: ["a", "b", "c", "d"], defaultId: "c", recent: recentOn("b", "x", "c", "d", "b") });
    expect(pickerList(d, addedHosts(d, ALL)).map((e) => e.id)).toEqual(["c", "b", "d", "a"]);
  });

  it("describes each host with its status", () => {
    const d = doc({
      addedIds: ["a", "b", "c", "d", "m"],
      defaultId: "a",
      reach: { a: { ok: true, at: 1 }, c: { ok: true, at: 1 }, b: { ok: false, at: 1 } },
    });
    expect(pickerList(d, addedHosts(d, ALL))).toEqual([
      { id: "a", name: "a-box", address: "dev@a.lan", status: "online", isDefault: true },
      { id: "b", name: "b-box", address: "dev@b.lan", status: "offline", isDefault: false },
      // Its own record says offline, but a later probe answered.
      { id: "c", name: "c-box", address: "dev@c.lan", status: "online", isDefault: false },
      { id: "d", name: "d", address: "dev@d.lan", status: "unknown", isDefault: false },
      { id: "m", name: "m-box", address: "me@10.0.0.9", status: "unknown", isDefault: false },
    ]);
  });

  it("reads a host that says it is offline as offline until probed", () => {
    const d = doc({ addedIds: ["c"], defaultId: "c" });
    expect(pickerList(d, addedHosts(d, ALL))[0].status).toBe("offline");
  });
});
