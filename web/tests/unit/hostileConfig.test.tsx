// A stored document of the wrong shape (a hand edit, another version, a damaged disk) never blanks a page: the
// one reader keeps each valid key and puts the default in place of the rest, every page renders from that, and a
// page that still fails to render shows a card saying what went wrong and tells the native log.

import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HudApp } from "../../src/hud/HudApp";
import { PopoverView } from "../../src/popover/PopoverView";
import { resetPopoverHeight } from "../../src/popover/syncHeight";
import { PreferencesApp } from "../../src/preferences/PreferencesApp";
import { ConfigStore, readDocument, type ConfigDocument } from "../../src/shared/config";
import { DEMO_HOSTS, DemoBackend } from "../../src/shared/demo";
import { applyLanguage } from "../../src/shared/i18n";
import { en } from "../../src/shared/i18n/en";
import { RenderGuard } from "../../src/shared/RenderGuard";
import { installBridge, type Call } from "./fakeBridge";

const KEY = "tarnwick.config.v1";
const N = 100_000;
const host = { id: "prod", name: "prod-box", user: "dev", address: "prod.lan", online: true };
const entry = (i: number) => ({
  id: `r${i}`,
  hostId: "prod",
  hostName: "prod-box",
  path: `/srv/shots/${i}.png`,
  at: 1_700_000_000_000 - i,
  thumb: null,
});
const manual = { id: "m", name: "M", user: "u", address: "10.0.0.9", online: true, manual: true };
// String() of this throws: it has a toString, but not one that can be called.
const unprintable = { toString: 0, valueOf: 0 };

interface Case {
  name: string;
  /** The stored JSON text, as the native side hands it over. */
  text: string;
  /** What the reader must keep (or put in place), checked key by key. */
  expect: (doc: ConfigDocument) => void;
}

const defaults = () => readDocument({});

const CASES: Case[] = [
  {
    name: "every key of the wrong type",
    text: JSON.stringify({
      addedIds: "prod",
      defaultId: 7,
      manualHosts: { m: manual },
      folders: ["/srv"],
      recent: "r1",
      reach: 5,
      settings: ["dark"],
      hotkey: [unprintable],
      setupComplete: "yes",
      future: { kept: true },
    }),
    expect: (doc) => {
      const base = defaults();
      expect(doc.addedIds).toEqual([]);
      expect(doc.defaultId).toBeNull();
      expect(doc.manualHosts).toEqual([]);
      expect(doc.folders).toEqual({});
      expect(doc.recent).toEqual([]);
      expect(doc.reach).toBeUndefined();
      expect(doc.settings).toEqual(base.settings);
      expect(doc.hotkey).toEqual(["cmd", "shift", "7"]);
      expect(doc.setupComplete).toBeUndefined();
      expect((doc as unknown as Record<string, unknown>).future).toEqual({ kept: true });
    },
  },
  {
    name: "every setting of the wrong type",
    text: JSON.stringify({
      addedIds: ["prod"],
      defaultId: "prod",
      settings: {
        launch: "yes",
        menubar: null,
        immediate: 1,
        copySentence: "",
        showOnBeam: {},
        locale: unprintable,
        appearance: ["dark"],
        folder: 5,
        sentence: { path: true },
        sound: "true",
        flash: [],
      },
      hotkey: ["ctrl", "opt", "b"],
    }),
    expect: (doc) => {
      expect(doc.settings).toEqual(defaults().settings);
      expect(doc.addedIds).toEqual(["prod"]);
      expect(doc.defaultId).toBe("prod");
      expect(doc.hotkey).toEqual(["ctrl", "opt", "b"]);
    },
  },
  {
    name: "wrong element types in every array and map",
    text: JSON.stringify({
      addedIds: ["prod", null, 5, {}, [], "m"],
      defaultId: "prod",
      manualHosts: [null, "m", { id: 5 }, manual, { id: "x", user: {}, address: "a" }, []],
      recent: [null, entry(1), { ...entry(2), path: 5 }, { ...entry(3), at: "now" }, [], "r4"],
      folders: { prod: 5, m: "/srv/m", x: null },
      reach: { prod: "ok", m: { ok: true, at: 1 }, x: { ok: "yes", at: 1 } },
      hotkey: [null, [], {}],
      settings: { sound: true, locale: "fr", sentence: "Look: {path}" },
    }),
    expect: (doc) => {
      expect(doc.addedIds).toEqual(["prod", "m"]);
      expect(doc.manualHosts).toEqual([manual]);
      expect(doc.recent).toEqual([entry(1)]);
      expect(doc.folders).toEqual({ m: "/srv/m" });
      expect(doc.reach).toEqual({ m: { ok: true, at: 1 } });
      expect(doc.hotkey).toEqual(["cmd", "shift", "7"]);
      expect(doc.settings).toEqual({ ...defaults().settings, sound: true, locale: "fr", sentence: "Look: {path}" });
    },
  },
  {
    name: "missing keys",
    text: JSON.stringify({ settings: { sound: true } }),
    expect: (doc) => {
      expect(doc).toEqual({ ...defaults(), settings: { ...defaults().settings, sound: true } });
    },
  },
  {
    name: "__proto__ keys at every level",
    text:
      '{"__proto__": {"polluted": true}, "addedIds": ["prod"], "defaultId": "prod",' +
      ' "settings": {"__proto__": {"sound": true}, "folder": "/srv/x"},' +
      ' "folders": {"__proto__": "/evil", "prod": "/srv/p"},' +
      ' "reach": {"__proto__": {"ok": true, "at": 1}, "prod": {"ok": false, "at": 2}},' +
      ' "recent": [{"__proto__": {"path": "/evil"}, "id": "r1", "hostId": "prod", "hostName": "prod-box",' +
      ' "path": "/srv/shots/1.png", "at": 1699999999999, "thumb": null}]}',
    expect: (doc) => {
      expect(doc.addedIds).toEqual(["prod"]);
      expect(doc.settings.folder).toBe("/srv/x");
      expect(doc.settings.sound).toBe(false);
      expect(doc.folders.prod).toBe("/srv/p");
      expect(doc.reach?.prod).toEqual({ ok: false, at: 2 });
      expect(doc.recent).toEqual([entry(1)]);
      for (const object of [doc, doc.settings, doc.folders, doc.reach]) {
        expect(Object.getPrototypeOf(object)).toBe(Object.prototype);
      }
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();
      expect(({} as Record<string, unknown>).sound).toBeUndefined();
    },
  },
  {
    name: "100,000-entry arrays",
    text: JSON.stringify({
      addedIds: ["prod", ...Array.from({ length: N }, (_, i) => `h${i}`)],
      defaultId: "prod",
      // Local storage holds five million characters, so most entries are short ones of the wrong type.
      recent: [...Array.from({ length: 30 }, (_, i) => entry(i)), ...Array.from({ length: N }, () => 0)],
      hotkey: Array.from({ length: N }, () => "shift"),
      manualHosts: Array.from({ length: N }, () => null),
    }),
    expect: (doc) => {
      expect(doc.addedIds).toHaveLength(N + 1);
      expect(doc.addedIds[0]).toBe("prod");
      expect(doc.recent).toEqual(Array.from({ length: 24 }, (_, i) => entry(i)));
      expect(doc.hotkey).toEqual(["cmd", "shift", "7"]);
      expect(doc.manualHosts).toEqual([]);
    },
  },
];

type Page = { name: string; element: () => JSX.Element; shows: string };

const PAGES: Page[] = [
  {
    name: "popover",
    element: () => (
      <div className="tw-wrap">
        <PopoverView />
      </div>
    ),
    shows: ".tw-step",
  },
  ...["general", "hosts", "hotkey", "recent", "about"].map((tab) => ({
    name: `preferences #${tab}`,
    element: () => {
      window.history.replaceState(null, "", `/preferences.html#${tab}`);
      return <PreferencesApp />;
    },
    shows: ".pf-pane",
  })),
  { name: "hud", element: () => <HudApp />, shows: "body" },
];

let calls: Call[] = [];

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2025-06-14T15:00:00Z") });
  window.localStorage.clear();
  applyLanguage("en");
  resetPopoverHeight();
  DemoBackend.sshConfig = [host];
  calls = installBridge({
    clipboard_image: () => ({ present: true, width: 800, height: 600, thumb: null }),
    update_available: () => ({ available: false, version: null }),
    test_host: () => ({ ok: true, detail: "", reason: null }),
    app_version: () => "0.1.5",
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as { __TARNWICK__?: unknown }).__TARNWICK__;
  DemoBackend.sshConfig = DEMO_HOSTS.slice();
});

describe("the one reader of the stored document", () => {
  it.each(CASES)("keeps the valid keys of a document with $name", ({ text, expect: check }) => {
    window.localStorage.setItem(KEY, text);
    check(ConfigStore.load());
    // The same document as an event's detail (a save, a resync) goes through the same reader.
    check(readDocument(JSON.parse(text)));
  });

  it("gives the defaults for a stored value that is no document", () => {
    for (const value of [null, 5, "text", [], [{ addedIds: ["prod"] }]]) {
      expect(readDocument(value)).toEqual(defaults());
    }
  });
});

describe("every page renders from a hostile document", () => {
  const rounds = CASES.flatMap((c) => PAGES.map((page) => ({ ...c, page })));
  it.each(rounds)("$page.name with $name", async ({ text, page, expect: check }) => {
    window.localStorage.setItem(KEY, text);
    const { container } = render(<RenderGuard page={page.name}>{page.element()}</RenderGuard>);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(container.querySelector("[data-render-error]")).toBeNull();
    expect(container.ownerDocument.querySelector(page.shows)).not.toBeNull();
    expect(calls.filter((c) => c.name === "page_error")).toEqual([]);
    // Whatever the page saved on the way still holds every valid key (a page's probe may add reach entries).
    check({ ...ConfigStore.load(), reach: readDocument(JSON.parse(text)).reach });
  });
});

describe("a page that fails to render", () => {
  function Broken(): JSX.Element {
    throw new TypeError("Cannot convert object to primitive value");
  }

  it("shows a card saying what went wrong, and logs it", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <div className="tw-wrap">
        <RenderGuard page="popover">
          <Broken />
        </RenderGuard>
      </div>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    spy.mockRestore();
    const card = container.querySelector("[data-render-error]");
    expect(card).not.toBeNull();
    expect(card!.getAttribute("role")).toBe("alert");
    expect(card!.textContent).toContain(en["page.renderFailed"]);
    expect(card!.textContent).toContain("TypeError: Cannot convert object to primitive value");
    const logged = calls.filter((c) => c.name === "page_error");
    expect(logged).toHaveLength(1);
    expect(logged[0].args).toMatchObject({ page: "popover" });
    expect(String(logged[0].args?.message)).toMatch(/^TypeError: Cannot convert object to primitive value \(at Broken/);
  });

  it("names a thrown value that cannot even be turned into text", async () => {
    function Hostile(): JSX.Element {
      throw unprintable;
    }
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <RenderGuard page="preferences">
        <Hostile />
      </RenderGuard>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    spy.mockRestore();
    expect(container.querySelector("[data-render-error]")?.textContent).toContain("[object Object]");
  });
});
