import { describe, expect, it, vi } from "vitest";
import { bootSync } from "../../src/shared/boot";
import { cleanDocument, ConfigStore, firstRunDocument, type ConfigDocument } from "../../src/shared/config";
import { DEMO_HOSTS, DemoBackend } from "../../src/shared/demo";
import { installBridge } from "./fakeBridge";

const KEY = "tarnwick.config.v1";
const defaults = () => JSON.parse(JSON.stringify(ConfigStore.DEFAULTS)) as ConfigDocument;

describe("ConfigStore.load", () => {
  const cases: { name: string; stored: string | null; expected: (d: ConfigDocument) => ConfigDocument }[] = [
    { name: "nothing stored", stored: null, expected: (d) => d },
    { name: "empty text", stored: "", expected: (d) => d },
    { name: "text that is not JSON", stored: "{not json", expected: (d) => d },
    { name: "JSON null", stored: "null", expected: (d) => d },
    { name: "a JSON array", stored: "[1,2]", expected: (d) => d },
    {
      name: "settings holding only sound",
      stored: JSON.stringify({ settings: { sound: true } }),
      expected: (d) => ({ ...d, settings: { ...d.settings, sound: true } }),
    },
    {
      name: "settings null",
      stored: JSON.stringify({ addedIds: ["a"], settings: null }),
      expected: (d) => ({ ...d, addedIds: ["a"] }),
    },
    {
      name: "a stored folders object replaces the default whole",
      stored: JSON.stringify({ folders: { a: "/srv/shots" }, reach: { a: { ok: true, at: 5 } } }),
      expected: (d) => ({ ...d, folders: { a: "/srv/shots" }, reach: { a: { ok: true, at: 5 } } }),
    },
    {
      name: "unknown keys are kept",
      stored: JSON.stringify({ setupComplete: true, extra: 1 }),
      expected: (d) => ({ ...d, setupComplete: true, extra: 1 }) as ConfigDocument,
    },
  ];

  it.each(cases)("$name", ({ stored, expected }) => {
    if (stored !== null) window.localStorage.setItem(KEY, stored);
    expect(ConfigStore.load()).toEqual(expected(defaults()));
  });

  it("returns the defaults when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(ConfigStore.load()).toEqual(defaults());
  });

  it("hands out copies that never change the defaults", () => {
    const doc = ConfigStore.load();
    doc.settings.sound = true;
    doc.addedIds.push("x");
    doc.recent.length = 0;
    expect(ConfigStore.load()).toEqual(defaults());
    expect(ConfigStore.DEFAULTS.addedIds).toEqual(["prod", "stg", "dev"]);
  });

  it("hands out copies of a stored document that never change what later reads give", () => {
    const stored = {
      ...defaults(),
      addedIds: ["a"],
      recent: [{ id: "r1", hostId: "a", hostName: "a", path: "/p.png", at: 1, thumb: "data:image/png;base64,AA" }],
      reach: { a: { ok: true, at: 1 } },
    };
    window.localStorage.setItem(KEY, JSON.stringify(stored));
    const first = ConfigStore.load();
    first.settings.sound = true;
    first.addedIds.push("x");
    first.recent[0].thumb = null;
    first.reach!.a.ok = false;
    expect(ConfigStore.load()).toEqual(stored);
    expect(ConfigStore.load()).not.toBe(ConfigStore.load());
  });

  it("reads the document again once another write has changed it", () => {
    window.localStorage.setItem(KEY, JSON.stringify({ addedIds: ["a"] }));
    expect(ConfigStore.load().addedIds).toEqual(["a"]);
    window.localStorage.setItem(KEY, JSON.stringify({ addedIds: ["b"] }));
    expect(ConfigStore.load().addedIds).toEqual(["b"]);
    window.localStorage.removeItem(KEY);
    expect(ConfigStore.load()).toEqual(defaults());
  });

  it("keeps a stored \"__proto__\" key a plain key of the copy", () => {
    window.localStorage.setItem(KEY, '{"__proto__": {"polluted": true}, "addedIds": ["a"]}');
    const doc = ConfigStore.load() as unknown as Record<string, unknown>;
    expect(Object.getPrototypeOf(doc)).toBe(Object.prototype);
    expect(Object.prototype.hasOwnProperty.call(doc, "__proto__")).toBe(true);
    expect((doc as { polluted?: unknown }).polluted).toBeUndefined();
  });

  it("dates the demo history six and 52 minutes before the page loaded", () => {
    const [first, second] = ConfigStore.DEFAULTS.recent;
    expect(first.at - second.at).toBe(46 * 60_000);
    expect(Date.now() - first.at).toBeGreaterThanOrEqual(6 * 60_000);
  });
});

describe("ConfigStore.save", () => {
  it("writes the document and tells the page", () => {
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    const doc = { ...defaults(), addedIds: ["a"] };
    ConfigStore.save(doc);
    window.removeEventListener("tw:config", seen);
    expect(JSON.parse(window.localStorage.getItem(KEY)!)).toEqual(doc);
    expect((seen.mock.calls[0][0] as CustomEvent).detail).toEqual(doc);
  });

  it("still publishes and reaches the native side when storage is full", async () => {
    const calls = installBridge({ list_hosts: () => [], get_config: () => null });
    const plain = ConfigStore.save;
    try {
      await bootSync();
      vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new DOMException("full", "QuotaExceededError");
      });
      const seen = vi.fn();
      window.addEventListener("tw:config", seen);
      const doc = { ...defaults(), addedIds: ["b"] };
      expect(() => ConfigStore.save(doc)).not.toThrow();
      window.removeEventListener("tw:config", seen);
      expect(seen).toHaveBeenCalledTimes(1);
      expect(calls.filter((c) => c.name === "set_config")).toEqual([{ name: "set_config", args: { value: doc } }]);
    } finally {
      ConfigStore.save = plain;
      // Boot took the reply's empty host list for the demo's.
      DemoBackend.sshConfig = DEMO_HOSTS.slice();
      DemoBackend.detected = DEMO_HOSTS.slice(0, 4);
    }
  });

  it("gives listeners a complete document even when the saved one lacks settings", () => {
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    ConfigStore.save({ addedIds: ["a"] } as unknown as ConfigDocument);
    window.removeEventListener("tw:config", seen);
    const detail = (seen.mock.calls[0][0] as CustomEvent).detail as ConfigDocument;
    expect(detail.settings.locale).toBe("system");
    expect(detail.addedIds).toEqual(["a"]);
  });
});

describe("hosts and folders", () => {
  it("lists the SSH configuration's hosts, then the hand-added ones", () => {
    const pool = DemoBackend.sshConfig;
    try {
      DemoBackend.sshConfig = [{ id: "a", name: "a", user: "u", address: "h", online: true }];
      const manual = { id: "m", name: "m", user: "u", address: "10.0.0.9", online: true, manual: true };
      window.localStorage.setItem(KEY, JSON.stringify({ manualHosts: [manual] }));
      expect(ConfigStore.allHosts().map((h) => h.id)).toEqual(["a", "m"]);
    } finally {
      DemoBackend.sshConfig = pool;
    }
  });

  it.each([
    { folders: { a: "/srv/a" }, id: "a", expected: "/srv/a" },
    { folders: { a: "" }, id: "a", expected: "/data/shots" },
    { folders: { a: 42 }, id: "a", expected: "/data/shots" },
    { folders: {}, id: "b", expected: "/data/shots" },
  ])("folderFor($id) with $folders is $expected", ({ folders, id, expected }) => {
    window.localStorage.setItem(KEY, JSON.stringify({ folders, settings: { folder: "/data/shots" } }));
    expect(ConfigStore.folderFor(id)).toBe(expected);
  });
});

describe("derived documents", () => {
  it("starts the first run from the defaults, with no hosts or history, whatever storage still holds", () => {
    window.localStorage.setItem(KEY, JSON.stringify({ settings: { locale: "de" }, addedIds: ["a"] }));
    const doc = firstRunDocument();
    expect(doc).toMatchObject({ addedIds: [], defaultId: null, recent: [], manualHosts: [] });
    expect(doc.settings.locale).toBe("system");
  });

  it("resets to demo data in demo mode and to an empty host list in app mode", () => {
    expect(cleanDocument()).toEqual(defaults());
    installBridge();
    expect(cleanDocument()).toEqual({ ...defaults(), addedIds: [], defaultId: null, recent: [] });
  });
});
