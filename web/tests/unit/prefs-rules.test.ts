// The Preferences page's rules, without rendering: the tab the address names, the sentence preview, host ids
// and targets, the document changes of the Hosts tab, the bounded checks, and storage replies and codes.

import { describe, expect, it } from "vitest";
import { targetOf } from "../../src/shared/commands";
import {
  addedHosts,
  checkStorage,
  cleanUp,
  hostIdFor,
  hostStatus,
  hostsToAdd,
  nameTaken,
  runLimited,
  sizeText,
  storageArgs,
  withHostAdded,
  withHostMoved,
  withHostRemoved,
  withManualHost,
} from "../../src/preferences/hosts";
import {
  appendPlaceholder,
  insertPlaceholder,
  samplePath,
  sentencePreview,
} from "../../src/preferences/sentencePreview";
import { initialTab, matchingTabs, tabFromHash } from "../../src/preferences/tabs";
import { ConfigStore, type ConfigDocument, type HistoryEntry, type HostRecord } from "../../src/shared/config";
import { en } from "../../src/shared/i18n/en";
import { installBridge } from "./fakeBridge";

const doc = (patch: Partial<ConfigDocument> = {}): ConfigDocument => ({
  ...JSON.parse(JSON.stringify(ConfigStore.DEFAULTS)),
  ...patch,
});

const host = (id: string, extra: Partial<HostRecord> = {}): HostRecord => ({
  id,
  name: `${id}-box`,
  user: "dev",
  address: `${id}.lan`,
  online: true,
  ...extra,
});

describe("tab from the address", () => {
  it.each([
    { hash: "#hotkey", tab: "hotkey" },
    { hash: "hosts", tab: "hosts" },
    { hash: "", tab: "general" },
    { hash: "#", tab: "general" },
    { hash: "#Hosts", tab: "general" },
    { hash: "#nope", tab: "general" },
    { hash: "#about", tab: "about" },
  ])("$hash opens $tab", ({ hash, tab }) => {
    expect(initialTab(hash)).toBe(tab);
  });

  it("ignores a fragment that names no tab", () => {
    expect(tabFromHash("#settings")).toBeNull();
    expect(tabFromHash("#recent")).toBe("recent");
  });

  it("keeps the tabs whose label holds the search, ignoring case", () => {
    const label = (key: string) => (en as Record<string, string>)[key];
    expect(matchingTabs("ho", label).map((i) => i.id)).toEqual(["hosts", "hotkey"]);
    expect(matchingTabs("  GEN ", label).map((i) => i.id)).toEqual(["general"]);
    expect(matchingTabs("zz", label)).toEqual([]);
  });
});

describe("sentence preview", () => {
  const last: HistoryEntry = {
    id: "r1", hostId: "prod", hostName: "prod-box", path: "/srv/shots/a.png", at: 0, thumb: null,
  };

  it.each([
    { name: "the default template", sentence: "Use this screenshot: {path}", copy: true, text: "Use this screenshot: /srv/shots/a.png" },
    { name: "the copy switch off: the bare path", sentence: "Use this screenshot: {path}", copy: false, text: "/srv/shots/a.png" },
    { name: "a blank template: the bare path", sentence: "   ", copy: true, text: "/srv/shots/a.png" },
    { name: "an empty template: the bare path", sentence: "", copy: true, text: "/srv/shots/a.png" },
    { name: "no {path}: the bare path", sentence: "Look here", copy: true, text: "/srv/shots/a.png" },
    { name: "{path} twice", sentence: "{path} = {path}", copy: true, text: "/srv/shots/a.png = /srv/shots/a.png" },
  ])("$name", ({ sentence, copy, text }) => {
    const preview = sentencePreview({ sentence, copySentence: copy, folder: "/tmp/tarnwick" }, [last]);
    expect(preview.text).toBe(text);
    expect(preview.parts.filter((p) => p.path).map((p) => p.text)).toEqual(
      text.split("/srv/shots/a.png").slice(1).map(() => "/srv/shots/a.png"),
    );
    expect(preview.fromHost).toBe("prod-box");
  });

  it.each([
    { folder: "/data/shots/", path: "/data/shots/2025-06-14-15.30.22.png" },
    { folder: "", path: "/tmp/tarnwick/2025-06-14-15.30.22.png" },
    { folder: "/", path: "/tmp/tarnwick/2025-06-14-15.30.22.png" },
  ])("without history the sample lies in the folder beams use ($folder)", ({ folder, path }) => {
    expect(samplePath({ folder }, [])).toBe(path);
    expect(sentencePreview({ sentence: "{path}", copySentence: true, folder }, []).fromHost).toBeNull();
  });

  it.each([
    { template: "Use ", start: 4, end: 4, text: "Use {path}", caret: 10 },
    { template: "a b", start: 1, end: 2, text: "a{path}b", caret: 7 },
    { template: "", start: 0, end: 0, text: "{path}", caret: 6 },
  ])("inserts {path} into $template at the selection", ({ template, start, end, text, caret }) => {
    expect(insertPlaceholder(template, start, end)).toEqual({ text, caret });
  });

  it.each([
    { template: "", text: "{path}" },
    { template: "See", text: "See {path}" },
    { template: "See ", text: "See {path}" },
    { template: "See\n", text: "See\n{path}" },
  ])("appends {path} to $template", ({ template, text }) => {
    expect(appendPlaceholder(template)).toBe(text);
  });
});

describe("hosts", () => {
  const pool = [host("prod", { name: "Prod-Box" }), host("stg"), host("host")];

  it.each([
    { name: "Prod Box #1", id: "prod-box-1" },
    { name: "Prod!", id: "prod-2" },
    { name: "  Edge  ", id: "edge" },
    { name: "***", id: "host-2" },
    { name: "", id: "host-2" },
    { name: "Über-Server", id: "ber-server" },
  ])("the name $name gives the id $id", ({ name, id }) => {
    expect(hostIdFor(name, pool)).toBe(id);
  });

  it("counts on until an id is free", () => {
    expect(hostIdFor("stg", [host("stg"), host("stg-2"), host("stg-3")])).toBe("stg-4");
  });

  it("takes a name that differs only in case as taken", () => {
    expect(nameTaken(" prod-box ", pool)).toBe(true);
    expect(nameTaken("prod", pool)).toBe(false);
  });

  it.each([
    { record: host("prod"), target: "prod" },
    { record: host("box", { manual: true, user: "me", address: "10.0.0.9" }), target: "me@10.0.0.9" },
  ])("the target of $record.id is $target", ({ record, target }) => {
    expect(targetOf(record)).toBe(target);
  });

  it("lists added hosts in the user's order and skips ids without a record", () => {
    expect(addedHosts(["stg", "gone", "prod"], pool).map((h) => h.id)).toEqual(["stg", "prod"]);
    expect(hostsToAdd(["stg"], pool).map((h) => h.id)).toEqual(["prod", "host"]);
  });

  it.each([
    { test: "testing", reach: { ok: true, at: 1 }, online: true, status: "pending" },
    { test: "ok", reach: { ok: false, at: 1 }, online: true, status: "online" },
    { test: "fail", reach: undefined, online: true, status: "offline" },
    { test: undefined, reach: { ok: true, at: 1 }, online: false, status: "online" },
    { test: undefined, reach: undefined, online: false, status: "offline" },
    { test: undefined, reach: undefined, online: true, status: "unknown" },
  ] as const)("status $status", ({ test, reach, online, status }) => {
    expect(hostStatus(test, reach, { online })).toBe(status);
  });
});

describe("host document changes", () => {
  it("adds an id once, with a folder only when it differs from the default", () => {
    let d = doc({ addedIds: ["a"], folders: {} });
    d = withHostAdded(d, "b", "/tmp/tarnwick");
    d = withHostAdded(d, "c", "/srv/c");
    d = withHostAdded(d, "a", "");
    expect(d.addedIds).toEqual(["a", "b", "c"]);
    expect(d.folders).toEqual({ c: "/srv/c" });
  });

  it("adds a host by hand with its own record and folder", () => {
    const pool = [host("prod")];
    const { doc: d, id } = withManualHost(
      doc({ addedIds: ["prod"], manualHosts: [], folders: {} }),
      { name: "Prod", user: "me", address: "10.0.0.2", folder: "/srv/p", online: false },
      pool,
    );
    expect(id).toBe("prod-2");
    expect(d.addedIds).toEqual(["prod", "prod-2"]);
    expect(d.manualHosts).toEqual([
      { id: "prod-2", name: "Prod", user: "me", address: "10.0.0.2", online: false, manual: true },
    ]);
    expect(d.folders).toEqual({ "prod-2": "/srv/p" });
  });

  it.each([
    { name: "the default host: the first remaining becomes default", remove: "a", defaultId: "a", next: "b" },
    { name: "another host: the default stays", remove: "b", defaultId: "a", next: "a" },
  ])("removing $name", ({ remove, defaultId, next }) => {
    const d = withHostRemoved(doc({ addedIds: ["a", "b"], defaultId }), remove);
    expect(d.defaultId).toBe(next);
  });

  it("removing the last host leaves no default; a hand-added one loses record and folder, reach stays", () => {
    const manual = host("m", { manual: true });
    const d = withHostRemoved(
      doc({ addedIds: ["m"], defaultId: "m", manualHosts: [manual], folders: { m: "/x" }, reach: { m: { ok: true, at: 1 } } }),
      "m",
    );
    expect(d).toMatchObject({ addedIds: [], defaultId: null, manualHosts: [], folders: {} });
    expect(d.reach).toEqual({ m: { ok: true, at: 1 } });
  });

  it.each([
    { id: "a", by: -1, ids: ["a", "b", "c"] },
    { id: "c", by: 1, ids: ["a", "b", "c"] },
    { id: "a", by: 1, ids: ["b", "a", "c"] },
    { id: "c", by: -1, ids: ["a", "c", "b"] },
    { id: "zz", by: 1, ids: ["a", "b", "c"] },
  ] as const)("moving $id by $by", ({ id, by, ids }) => {
    expect(withHostMoved(doc({ addedIds: ["a", "b", "c"] }), id, by).addedIds).toEqual(ids);
  });
});

describe("checking hosts", () => {
  it("runs at most six at once and starts the next in order as each finishes", async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `h${i}`);
    const started: string[] = [];
    const finish = new Map<string, () => void>();
    let inFlight = 0;
    let most = 0;
    const done = runLimited(ids, 6, (id) => {
      started.push(id);
      inFlight += 1;
      most = Math.max(most, inFlight);
      return new Promise<void>((resolve) =>
        finish.set(id, () => {
          inFlight -= 1;
          resolve();
        }),
      );
    });
    await Promise.resolve();
    expect(started).toEqual(ids.slice(0, 6));

    finish.get("h3")!();
    await new Promise((r) => setTimeout(r));
    expect(started).toEqual(ids.slice(0, 7));

    for (const id of ids) {
      finish.get(id)?.();
      await new Promise((r) => setTimeout(r));
    }
    await done;
    expect(started).toEqual(ids);
    expect(most).toBe(6);
  });

  it("goes on past a failing check", async () => {
    const seen: number[] = [];
    await runLimited([1, 2, 3], 2, async (n) => {
      seen.push(n);
      if (n === 1) throw new Error("boom");
    });
    expect(seen).toEqual([1, 2, 3]);
  });
});

describe("storage and clean-up", () => {
  const args = { target: "me@10.0.0.2", folder: "/srv/shots" };

  it("sends the target and the folder beams go to", () => {
    const d = doc({ folders: { a: "/srv/a/", b: "" }, settings: { ...doc().settings, folder: "/data/" } });
    expect(storageArgs(host("a"), d)).toEqual({ target: "a", folder: "/srv/a" });
    expect(storageArgs(host("b", { manual: true }), d)).toEqual({ target: "dev@b.lan", folder: "/data" });
  });

  it.each([
    { name: "a reply", reply: () => ({ count: 12, kb: 2048 }), state: { kind: "ready", count: 12, kb: 2048, armed: false } },
    { name: "an empty folder", reply: () => ({ count: 0, kb: 0 }), state: { kind: "ready", count: 0, kb: 0, armed: false } },
    { name: "a reply of another shape", reply: () => null, state: { kind: "error" } },
    ...["timeout", "auth", "perm", "invalid"].map((code) => ({
      name: `the code ${code}`,
      reply: () => {
        throw code;
      },
      state: { kind: "error" },
    })),
  ])("storage: $name", async ({ reply, state }) => {
    const calls = installBridge({ host_storage: reply });
    expect(await checkStorage(args)).toEqual(state);
    expect(calls).toEqual([{ name: "host_storage", args }]);
  });

  it.each([
    { name: "a count", reply: () => 7, state: { kind: "done", deleted: 7 } },
    { name: "a reply that is not a count", reply: () => null, state: { kind: "error" } },
    {
      name: "the code timeout",
      reply: () => {
        throw "timeout";
      },
      state: { kind: "error" },
    },
  ])("clean-up: $name", async ({ reply, state }) => {
    const calls = installBridge({ host_cleanup: reply });
    expect(await cleanUp(args)).toEqual(state);
    expect(calls).toEqual([{ name: "host_cleanup", args }]);
  });

  it.each([
    { kb: 2048, text: "2.0 MB" },
    { kb: 1023, text: "1023 KB" },
    { kb: 1024, text: "1.0 MB" },
    { kb: 0, text: "0 KB" },
  ])("$kb KB reads $text", ({ kb, text }) => {
    expect(sizeText(kb)).toBe(text);
  });
});
