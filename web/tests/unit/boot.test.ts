import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  bootSync,
  finishFirstRun,
  resyncConfig,
  suppressContextMenu,
  takeConfigNotice,
  toAccelerator,
} from "../../src/shared/boot";
import { chooseBackend } from "../../src/shared/commands";
import { ConfigStore, type ConfigDocument } from "../../src/shared/config";
import { DEMO_HOSTS, DemoBackend } from "../../src/shared/demo";
import { flush, installBridge, type Handlers } from "./fakeBridge";

const KEY = "tarnwick.config.v1";
const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "null") as ConfigDocument | null;
const host = (id: string) => ({ id, name: id, user: "u", address: `${id}.lan`, online: true });

const plainSave = ConfigStore.save;
// Boot replaces the demo's host lists with the native side's: the pages' tests that follow expect the demo's.
const demoHosts = () => {
  DemoBackend.sshConfig = DEMO_HOSTS.slice();
  DemoBackend.detected = DEMO_HOSTS.slice(0, 4);
};
beforeEach(demoHosts);
afterEach(() => {
  ConfigStore.save = plainSave;
  demoHosts();
});

describe("bootSync in app mode", () => {
  const manual = { ...host("m"), manual: true };
  const cases: {
    name: string;
    handlers: Handlers;
    result: boolean;
    addedIds: string[];
    pool: string[];
  }[] = [
    {
      name: "keeps hosts the SSH configuration or the hand-added list still has",
      handlers: {
        list_hosts: () => [host("a"), host("b")],
        get_config: () => ({ addedIds: ["a", "gone", "m"], manualHosts: [manual] }),
      },
      result: true,
      addedIds: ["a", "m"],
      pool: ["a", "b"],
    },
    {
      name: "filters nothing when the host list is empty",
      handlers: { list_hosts: () => [], get_config: () => ({ addedIds: ["a", "gone"] }) },
      result: true,
      addedIds: ["a", "gone"],
      pool: [],
    },
    {
      name: "treats a failed host list as empty",
      handlers: {
        list_hosts: () => {
          throw "timeout";
        },
        get_config: () => ({ addedIds: ["x"] }),
      },
      result: true,
      addedIds: ["x"],
      pool: [],
    },
    {
      name: "treats a host list that is not an array as empty",
      handlers: { list_hosts: () => ({ hosts: [] }), get_config: () => ({ addedIds: ["x"] }) },
      result: true,
      addedIds: ["x"],
      pool: [],
    },
    {
      name: "writes the first-run document when the native side has none",
      handlers: { list_hosts: () => [host("a")], get_config: () => null },
      result: false,
      addedIds: [],
      pool: ["a"],
    },
    {
      name: "counts a failed read of the stored document as none",
      handlers: {
        list_hosts: () => [host("a")],
        get_config: () => {
          throw "unreadable config";
        },
      },
      result: false,
      addedIds: [],
      pool: ["a"],
    },
  ];

  it.each(cases)("$name", async ({ handlers, result, addedIds, pool }) => {
    const calls = installBridge(handlers);
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    await expect(bootSync()).resolves.toBe(result);
    window.removeEventListener("tw:config", seen);

    expect(stored()?.addedIds).toEqual(addedIds);
    expect(DemoBackend.sshConfig.map((h) => h.id)).toEqual(pool);
    expect(DemoBackend.detected.map((h) => h.id)).toEqual(pool);
    // Boot only catches up with the native side: no event, nothing sent back.
    expect(seen).not.toHaveBeenCalled();
    expect(calls.map((c) => c.name).filter((n) => n === "set_config")).toEqual([]);
  });

  it("writes a first-run document with no host, no history and nothing of what storage still held", async () => {
    installBridge({ list_hosts: () => [], get_config: () => null });
    window.localStorage.setItem(
      KEY,
      JSON.stringify({ settings: { locale: "fr" }, hotkey: ["ctrl", "opt", "b"], manualHosts: [host("old")] }),
    );
    await bootSync();
    expect(stored()).toMatchObject({ addedIds: [], defaultId: null, recent: [], manualHosts: [], settings: { locale: "system" } });
    expect(stored()?.hotkey).toEqual(["cmd", "shift", "7"]);
  });

  it("asks for the stored document only after the host list has arrived", async () => {
    let answerHosts!: (hosts: unknown) => void;
    const calls = installBridge({
      list_hosts: () => new Promise((resolve) => (answerHosts = resolve)),
      get_config: () => null,
    });
    const booted = bootSync();
    await flush();
    expect(calls.map((c) => c.name)).toEqual(["list_hosts"]);
    answerHosts([]);
    await booted;
    expect(calls.map((c) => c.name)).toEqual(["list_hosts", "get_config", "set_hotkey"]);
  });

  it("registers the stored shortcut again", async () => {
    const calls = installBridge({
      list_hosts: () => [],
      get_config: () => ({ hotkey: ["shift", "ctrl", "up"] }),
    });
    await bootSync();
    expect(calls.at(-1)).toEqual({ name: "set_hotkey", args: { accelerator: "Ctrl+Shift+Up" } });
  });

  it("sends every later save to the native side after the local write", async () => {
    const calls = installBridge({ list_hosts: () => [], get_config: () => null });
    await bootSync();
    const doc = { ...ConfigStore.load(), defaultId: "a" };
    let storedWhenSent: ConfigDocument | null = null;
    window.__TARNWICK__!.invoke = async (name, args) => {
      if (name === "set_config") storedWhenSent = stored();
      calls.push({ name, args });
      return null;
    };
    ConfigStore.save(doc);
    expect(calls.at(-1)).toEqual({ name: "set_config", args: { value: doc } });
    expect(storedWhenSent).toEqual(doc);
  });

  it("swallows a refused save", async () => {
    installBridge({
      list_hosts: () => [],
      get_config: () => null,
      set_config: () => {
        throw "disk full";
      },
    });
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    await bootSync();
    ConfigStore.save(ConfigStore.load());
    await flush();
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

// Local storage that takes nothing (a full quota, a read-only folder) or silently keeps an older text.
function refusingStorage(how: "throws" | "keeps old") {
  const original = Storage.prototype.setItem;
  return vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key, value) {
    if (how === "throws") throw new DOMException("quota", "QuotaExceededError");
    void value;
    if (this.getItem(key) === null) original.call(this, key, "{}");
  });
}

describe("when local storage refuses the document", () => {
  const native = {
    addedIds: ["a", "b"],
    defaultId: "b",
    manualHosts: [],
    recent: [{ id: "r1", hostId: "b", hostName: "b", path: "/tmp/tarnwick/x.png", at: 1, thumb: null }],
    hotkey: ["ctrl", "opt", "b"],
    settings: { locale: "de" },
  };

  it.each(["throws", "keeps old"] as const)(
    "shows the native side's document and saves on top of it (storage %s)",
    async (how) => {
      const setItem = refusingStorage(how);
      const calls = installBridge({ list_hosts: () => [host("a"), host("b")], get_config: () => native });
      expect(await bootSync()).toBe(true);

      const shown = ConfigStore.load();
      expect(shown.addedIds).toEqual(["a", "b"]);
      expect(shown.defaultId).toBe("b");
      expect(shown.recent.map((r) => r.id)).toEqual(["r1"]);
      expect(calls.find((c) => c.name === "set_hotkey")?.args).toEqual({ accelerator: "Ctrl+Alt+B" });

      // A change is made to that document, never to the defaults.
      ConfigStore.save({ ...ConfigStore.load(), defaultId: "a" });
      const sent = calls.filter((c) => c.name === "set_config").map((c) => c.args?.value as ConfigDocument);
      expect(sent).toHaveLength(1);
      expect(sent[0]).toMatchObject({ addedIds: ["a", "b"], defaultId: "a", hotkey: ["ctrl", "opt", "b"] });
      expect(sent[0].recent.map((r) => r.id)).toEqual(["r1"]);
      expect(ConfigStore.load().defaultId).toBe("a");
      setItem.mockRestore();
    },
  );

  it("compares a resync with the document the page kept", async () => {
    const setItem = refusingStorage("throws");
    installBridge({ list_hosts: () => [], get_config: () => native });
    await bootSync();
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    await resyncConfig();
    expect(seen).not.toHaveBeenCalled();

    const changed = { ...native, defaultId: "a" };
    window.__TARNWICK__!.invoke = async () => changed;
    await resyncConfig();
    window.removeEventListener("tw:config", seen);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(ConfigStore.load().defaultId).toBe("a");
    setItem.mockRestore();
  });

  it("goes back to local storage once a write goes through", async () => {
    const setItem = refusingStorage("throws");
    installBridge({ list_hosts: () => [], get_config: () => native });
    await bootSync();
    setItem.mockRestore();
    ConfigStore.save({ ...ConfigStore.load(), defaultId: "a" });
    expect(stored()).toMatchObject({ addedIds: ["a", "b"], defaultId: "a" });
    window.localStorage.setItem(KEY, JSON.stringify({ ...native, defaultId: null }));
    expect(ConfigStore.load().defaultId).toBeNull();
  });
});

describe("the end of the first run", () => {
  it("sends the whole document marked complete", async () => {
    const calls = installBridge({ list_hosts: () => [], get_config: () => null });
    await bootSync();
    ConfigStore.save({ ...ConfigStore.load(), addedIds: ["box"], defaultId: "box" });
    finishFirstRun();
    const last = calls.at(-1)!;
    expect(last.name).toBe("first_run_done");
    expect(last.args?.value).toMatchObject({ addedIds: ["box"], defaultId: "box", setupComplete: true });
  });

  it("sends nothing in demo mode", () => {
    expect(() => finishFirstRun()).not.toThrow();
  });

  it.each([
    [{ unreadableCopy: "/home/u/.config/com.tarnwick.app/config.json.unreadable-2026-12-17-083540" }, "/home/u/.config/com.tarnwick.app/config.json.unreadable-2026-12-17-083540"],
    [null, null],
    [{ unreadableCopy: 3 }, null],
  ])("reads the native notice %j as %j", async (reply, copy) => {
    installBridge({ config_notice: () => reply });
    expect(await takeConfigNotice()).toBe(copy);
  });

  it("takes a refused notice for none", async () => {
    installBridge({
      config_notice: () => {
        throw "unknown command";
      },
    });
    expect(await takeConfigNotice()).toBeNull();
  });
});

describe("bootSync in demo mode", () => {
  it("adds every demo host and saves", async () => {
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    await expect(bootSync()).resolves.toBe(false);
    window.removeEventListener("tw:config", seen);
    const ids = DEMO_HOSTS.map((h) => h.id);
    expect(stored()?.addedIds).toEqual(ids);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(ConfigStore.save).toBe(plainSave);
  });
});

describe("resyncConfig", () => {
  const doc = { ...ConfigStore.load(), addedIds: ["a"], settings: { ...ConfigStore.load().settings, locale: "de" } };

  it("stores and publishes a document that differs", async () => {
    installBridge({ get_config: () => doc });
    window.localStorage.setItem(KEY, JSON.stringify({ ...doc, addedIds: ["b"] }));
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    await resyncConfig();
    window.removeEventListener("tw:config", seen);
    expect(stored()).toEqual(doc);
    expect((seen.mock.calls[0][0] as CustomEvent).detail).toEqual(doc);
  });

  it("leaves an equal document alone although the native side sorts its keys", async () => {
    const sorted = JSON.parse(
      JSON.stringify(doc, (_k, v) =>
        v && typeof v === "object" && !Array.isArray(v)
          ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1)))
          : v,
      ),
    );
    installBridge({ get_config: () => sorted });
    const text = JSON.stringify(doc);
    window.localStorage.setItem(KEY, text);
    const write = vi.spyOn(Storage.prototype, "setItem");
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    await resyncConfig();
    window.removeEventListener("tw:config", seen);
    expect(write).not.toHaveBeenCalled();
    expect(seen).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(KEY)).toBe(text);
  });

  it("publishes a complete document when the native one lacks settings", async () => {
    installBridge({ get_config: () => ({ addedIds: ["z"] }) });
    const seen = vi.fn();
    window.addEventListener("tw:config", seen);
    await resyncConfig();
    window.removeEventListener("tw:config", seen);
    const detail = (seen.mock.calls[0][0] as CustomEvent).detail as ConfigDocument;
    expect(detail.addedIds).toEqual(["z"]);
    expect(detail.settings.appearance).toBe("system");
    expect(stored()).toEqual({ addedIds: ["z"] });
  });

  it.each([
    { name: "a null reply", handler: () => null },
    {
      name: "a rejection",
      handler: () => {
        throw "timeout";
      },
    },
  ])("does nothing on $name", async ({ handler }) => {
    installBridge({ get_config: handler });
    window.localStorage.setItem(KEY, "{}");
    await resyncConfig();
    expect(window.localStorage.getItem(KEY)).toBe("{}");
  });

  it("does nothing in demo mode", async () => {
    window.localStorage.setItem(KEY, "{}");
    await resyncConfig();
    expect(window.localStorage.getItem(KEY)).toBe("{}");
  });
});

describe("shortcuts", () => {
  it.each([
    [["cmd", "shift", "7"], "Cmd+Shift+7"],
    [["shift", "ctrl", "up"], "Ctrl+Shift+Up"],
    [["opt", "cmd", "k"], "Cmd+Alt+K"],
    [["cmd"], "Cmd"],
    [["cmd", "a", "b"], "Cmd+A"],
    [["ctrl", "Space"], "Ctrl+Space"],
    [["opt", "ENTER"], "Alt+Enter"],
    [["Shift", "f5"], "SHIFT"],
    [[], ""],
  ])("%j gives %s", (keys, accelerator) => {
    expect(toAccelerator(keys)).toBe(accelerator);
  });

  it.each([
    { keys: ["cmd", "shift", "7"], sent: ["Cmd+Shift+7"] },
    { keys: [], sent: [] },
    { keys: "cmd shift 7", sent: [] },
    { keys: null, sent: [] },
  ])("applyHotkey($keys) sends $sent", async ({ keys, sent }) => {
    const calls = installBridge({ list_hosts: () => [], get_config: () => ({ hotkey: [] }) });
    await bootSync();
    calls.length = 0;
    window.applyHotkey(keys);
    expect(calls.map((c) => c.args?.accelerator)).toEqual(sent);
  });

  it("applyHotkey does nothing in demo mode", async () => {
    await bootSync();
    const calls = installBridge();
    delete window.__TARNWICK__;
    chooseBackend();
    window.applyHotkey(["cmd", "k"]);
    expect(calls).toEqual([]);
  });

  it("ignores a refused registration", async () => {
    installBridge({
      list_hosts: () => [],
      get_config: () => null,
      set_hotkey: () => {
        throw "shortcut taken";
      },
    });
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    await bootSync();
    window.applyHotkey(["cmd", "k"]);
    await flush();
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("suppressContextMenu", () => {
  // The page's elements and its listener go after each case: the files after this one share the window.
  let listener: EventListener;
  beforeEach(() => {
    document.body.innerHTML = `
      <div id="plain"><span id="inner">text</span></div>
      <input id="input" /><textarea id="area"></textarea>
      <div contenteditable="true"><b id="editable">edit</b></div>
      <div contenteditable="false"><b id="locked">locked</b></div>`;
    const adding = vi.spyOn(window, "addEventListener");
    suppressContextMenu();
    listener = adding.mock.calls[0][1] as EventListener;
    adding.mockRestore();
  });
  afterEach(() => {
    window.removeEventListener("contextmenu", listener);
    document.body.replaceChildren();
  });

  it.each([
    ["plain", true],
    ["inner", true],
    ["locked", true],
    ["input", false],
    ["area", false],
    ["editable", false],
  ])("on #%s cancels: %s", (id, cancelled) => {
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById(id)!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(cancelled);
  });
});
