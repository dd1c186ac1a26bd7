// The Preferences app in jsdom against a fake bridge, with the page's clocks driven by the test: tabs and the
// address, the shortcut and its refusal, the reset, copy marks, the about tab, hosts, storage and clean-up.

import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PreferencesApp } from "../../src/preferences/PreferencesApp";
import { ConfigStore, type ConfigDocument, type HostRecord } from "../../src/shared/config";
import { DEMO_HOSTS, DemoBackend } from "../../src/shared/demo";
import { applyLanguage } from "../../src/shared/i18n";
import { en } from "../../src/shared/i18n/en";
import { installBridge, type Call, type Handlers } from "./fakeBridge";

const KEY = "tarnwick.config.v1";
const T = en as Record<string, string>;
const tr = (key: string, params: Record<string, unknown> = {}) =>
  Object.entries(params).reduce((text, [k, v]) => text.split(`{${k}}`).join(String(v)), T[key]);

const sshHost = (id: string): HostRecord => ({ id, name: `${id}-box`, user: "dev", address: `${id}.lan`, online: true });
const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "null") as ConfigDocument;
const named = (calls: Call[], name: string) => calls.filter((c) => c.name === name);

async function tick(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

interface Setup {
  doc?: Partial<ConfigDocument>;
  hosts?: HostRecord[];
  handlers?: Handlers;
  hash?: string;
  demo?: boolean;
}

const BASE: Handlers = {
  update_available: () => ({ available: false, version: null }),
  test_host: () => ({ ok: true, detail: "", reason: null }),
  app_version: () => "0.1.5",
};

async function renderPrefs({ doc = {}, hosts, handlers = {}, hash = "", demo = false }: Setup = {}): Promise<Call[]> {
  window.history.replaceState(null, "", `/preferences.html${hash}`);
  DemoBackend.sshConfig = hosts ?? [sshHost("prod"), sshHost("stg")];
  const full = { ...ConfigStore.load(), addedIds: ["prod", "stg"], defaultId: "prod", recent: [], ...doc };
  window.localStorage.setItem(KEY, JSON.stringify(full));
  const calls = demo ? [] : installBridge({ ...BASE, ...handlers });
  render(<PreferencesApp />);
  await tick();
  return calls;
}

/** A stand-in for the web view's clipboard whose writes succeed or fail as the test says. */
function clipboard(ok: boolean) {
  const writes: string[] = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text: string) => {
        writes.push(text);
        return ok ? Promise.resolve() : Promise.reject(new DOMException("Document is not focused", "NotAllowedError"));
      },
    },
  });
  return writes;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2025-06-14T15:00:00Z"), toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  cleanup();
  DemoBackend.sshConfig = DEMO_HOSTS.slice();
  vi.useRealTimers();
  delete (navigator as { clipboard?: unknown }).clipboard;
  applyLanguage("en");
});

const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

describe("tabs", () => {
  it.each([
    { hash: "#hotkey", title: T["nav.hotkey"] },
    { hash: "#nothing", title: T["nav.general"] },
    { hash: "", title: T["nav.general"] },
  ])("the fragment $hash opens $title", async ({ hash, title }) => {
    await renderPrefs({ hash, demo: true });
    expect(heading()).toBe(title);
  });

  it("follows a later change of the fragment and ignores one that names no tab", async () => {
    await renderPrefs({ demo: true });
    await act(async () => {
      window.location.hash = "recent";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading()).toBe(T["nav.recent"]);
    await act(async () => {
      window.location.hash = "bogus";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading()).toBe(T["nav.recent"]);
  });

  it("puts a clicked tab into the address, so the shell asking for the previous one still switches", async () => {
    await renderPrefs({ hash: "#hosts", demo: true });
    fireEvent.click(screen.getByRole("button", { name: T["nav.general"] }));
    expect(window.location.hash).toBe("#general");
    await act(async () => {
      window.location.hash = "hosts";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading()).toBe(T["nav.hosts"]);
  });

  it("moves between the shown tabs with the arrow keys, without wrapping", async () => {
    await renderPrefs({ demo: true });
    const search = screen.getByRole("textbox", { name: T["prefs.searchSettings"] });
    fireEvent.change(search, { target: { value: "ho" } });
    const nav = screen.getByRole("navigation", { name: "Settings sections" });
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)).toEqual([T["nav.hosts"], T["nav.hotkey"]]);
    fireEvent.keyDown(within(nav).getByRole("button", { name: T["nav.hosts"] }), { key: "ArrowDown" });
    expect(heading()).toBe(T["nav.hotkey"]);
    fireEvent.keyDown(within(nav).getByRole("button", { name: T["nav.hotkey"] }), { key: "ArrowDown" });
    expect(heading()).toBe(T["nav.hotkey"]);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(within(nav).getByText(T["prefs.noResults"])).toBeInTheDocument();
  });
});

describe("sentence preview", () => {
  const path = "/srv/shots/2025-06-14-15.12.04.png";
  const recent = [{ id: "r1", hostId: "prod", hostName: "prod-box", path, at: Date.now(), thumb: null }];
  const previewText = () => document.querySelector("[data-preview]")!.textContent;

  it.each([
    { name: "a blank template", settings: { sentence: "  ", copySentence: true }, text: path },
    { name: "the copy switch off", settings: { sentence: "Use this screenshot: {path}", copySentence: false }, text: path },
    { name: "the default", settings: { sentence: "Use this screenshot: {path}", copySentence: true }, text: `Use this screenshot: ${path}` },
  ])("shows what a beam copies: $name", async ({ settings, text }) => {
    await renderPrefs({ demo: true, doc: { recent, settings: { ...ConfigStore.DEFAULTS.settings, ...settings } } });
    expect(previewText()).toBe(text);
    expect(screen.queryByText(T["prefs.nothingCopied"])).toBeNull();
  });

  it("inserts {path} at the caret and dims the editor while the switch is off", async () => {
    await renderPrefs({ demo: true, doc: { recent } });
    const area = screen.getByRole("textbox", { name: T["prefs.sentenceTitle"] }) as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: "See " } });
    area.setSelectionRange(4, 4);
    fireEvent.click(screen.getByRole("button", { name: "{path}" }));
    expect(stored().settings.sentence).toBe("See {path}");

    fireEvent.click(screen.getByRole("switch", { name: T["prefs.copySentence"] }));
    expect(stored().settings.copySentence).toBe(false);
    expect(area).toBeDisabled();
    expect(previewText()).toBe(path);
  });
});

describe("shortcut", () => {
  const record = async (init: KeyboardEventInit) => {
    fireEvent.click(screen.getByRole("button", { name: T["hotkey.record"] }));
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    });
    await tick();
  };

  it("stores and registers a shortcut the native side takes", async () => {
    const calls = await renderPrefs({ hash: "#hotkey" });
    await record({ key: "k", code: "KeyK", ctrlKey: true, altKey: true });
    expect(named(calls, "set_hotkey").map((c) => c.args)).toEqual([{ accelerator: "Cmd+Alt+K" }]);
    expect(stored().hotkey).toEqual(["cmd", "opt", "K"]);
    expect(document.querySelector("[data-refusal]")).toBeNull();
  });

  it("shows a refusal next to the recorder with the default shortcut in force", async () => {
    const calls = await renderPrefs({
      hash: "#hotkey",
      handlers: {
        set_hotkey: () => {
          throw "key grab failed: Ctrl+Alt+K is taken";
        },
      },
    });
    await record({ key: "k", code: "KeyK", ctrlKey: true, altKey: true });
    expect(named(calls, "set_hotkey")).toHaveLength(1);
    const refusal = document.querySelector<HTMLElement>("[data-refusal]")!;
    expect(refusal).toHaveTextContent(T["prefs.hotkeyRefused"]);
    expect(refusal).toHaveTextContent("key grab failed: Ctrl+Alt+K is taken");
    expect(refusal).toHaveTextContent(T["prefs.hotkeyInForce"]);
    // What the document (and so every page) shows is the shortcut that works.
    expect(stored().hotkey).toEqual(["cmd", "shift", "7"]);
    expect(screen.queryByText(T["prefs.hotkeyFoot"])).toBeNull();
  });

  it("warns of a system shortcut but keeps and sends it", async () => {
    const calls = await renderPrefs({ hash: "#hotkey" });
    await record({ key: "t", code: "KeyT", ctrlKey: true, altKey: true });
    expect(document.querySelector("[data-conflict]")).toHaveTextContent("Open terminal");
    expect(named(calls, "set_hotkey").map((c) => c.args)).toEqual([{ accelerator: "Cmd+Alt+T" }]);
  });
});

describe("reset to defaults", () => {
  const reset = async () => {
    fireEvent.click(screen.getByRole("button", { name: T["prefs.resetToDefaults"] }));
    fireEvent.click(screen.getByRole("button", { name: T["prefs.resetConfirm"] }));
    await tick();
  };

  it("stores the clean document and registers the default shortcut again", async () => {
    const calls = await renderPrefs({
      hash: "#about",
      doc: { hotkey: ["cmd", "opt", "K"], folders: { prod: "/x" }, settings: { ...ConfigStore.DEFAULTS.settings, sentence: "{path}" } },
    });
    await reset();
    expect(stored()).toMatchObject({ addedIds: [], defaultId: null, recent: [], folders: {}, hotkey: ["cmd", "shift", "7"] });
    expect(stored().settings.sentence).toBe("Use this screenshot: {path}");
    expect(named(calls, "set_hotkey").map((c) => c.args)).toEqual([{ accelerator: "Cmd+Shift+7" }]);
  });

  it("asks again after three seconds", async () => {
    await renderPrefs({ hash: "#about", demo: true });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.resetToDefaults"] }));
    await tick(3000);
    fireEvent.click(screen.getByRole("button", { name: T["prefs.resetToDefaults"] }));
    expect(screen.getByRole("button", { name: T["prefs.resetConfirm"] })).toBeInTheDocument();
    expect(stored().addedIds).toEqual(["prod", "stg"]);
  });
});

describe("copy buttons", () => {
  const recent = [{ id: "r1", hostId: "prod", hostName: "prod-box", path: "/tmp/tarnwick/a.png", at: Date.now(), thumb: null }];

  it.each([
    { ok: true, marked: true },
    { ok: false, marked: false },
  ])("a history entry shows its check mark only after a write that went through ($ok)", async ({ ok, marked }) => {
    const writes = clipboard(ok);
    await renderPrefs({ hash: "#recent", demo: true, doc: { recent } });
    const button = screen.getByRole("button", { name: `${T["prefs.copySentenceAria"]} — a.png` });
    fireEvent.click(button);
    await tick();
    expect(writes).toEqual(["Use this screenshot: /tmp/tarnwick/a.png"]);
    expect(button.querySelector(".tw-fg-success") !== null).toBe(marked);
    await tick(1400);
    expect(button.querySelector(".tw-fg-success")).toBeNull();
  });

  it.each([
    { ok: true, label: T["prefs.logsCopied"] },
    { ok: false, label: T["prefs.logsCopyAll"] },
  ])("the log's Copy all reads $label after a write that succeeded: $ok", async ({ ok, label }) => {
    const writes = clipboard(ok);
    await renderPrefs({ hash: "#about", handlers: { read_logs: () => "2025-06-14 15:00:00.000 INFO  started" } });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.diagnosticLogs"] }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T["prefs.logsCopyAll"] }));
    await tick();
    expect(writes).toEqual(["2025-06-14 15:00:00.000 INFO  started"]);
    expect(screen.getByRole("dialog")).toHaveTextContent(label);
  });

  it("the pairing text reads Copied only when it is on the clipboard", async () => {
    for (const ok of [false, true]) {
      const writes = clipboard(ok);
      await renderPrefs({ hash: "#hosts", demo: true });
      fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
      fireEvent.click(within(document.querySelector<HTMLElement>("[data-host=prod]")!).getByRole("button", { name: T["prefs.pairAction"] }));
      fireEvent.click(screen.getByRole("button", { name: T["prefs.pairCopy"] }));
      await tick();
      expect(JSON.parse(writes[0])).toMatchObject({ alias: "prod-box", kind: "tarnwick-host" });
      expect(screen.queryByRole("button", { name: T["prefs.pairCopied"] }) !== null).toBe(ok);
      cleanup();
    }
  });
});

describe("logs", () => {
  it.each([
    { name: "a failure", handler: () => Promise.reject("disk gone"), text: tr("prefs.logsReadErr", { err: "disk gone" }) },
    { name: "a blank log", handler: () => "  \n", text: T["prefs.logsNone"] },
  ])("shows $name", async ({ handler, text }) => {
    await renderPrefs({ hash: "#about", handlers: { read_logs: handler } });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.diagnosticLogs"] }));
    await tick();
    expect(document.querySelector("[data-logs]")).toHaveTextContent(text);
  });

  it("clears and loads again", async () => {
    let log = "line one";
    const calls = await renderPrefs({
      hash: "#about",
      handlers: { read_logs: () => log, clear_logs: () => void (log = "") },
    });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.diagnosticLogs"] }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T["prefs.logsClear"] }));
    await tick();
    expect(named(calls, "read_logs")).toHaveLength(2);
    expect(document.querySelector("[data-logs]")).toHaveTextContent(T["prefs.logsNone"]);
  });
});

describe("opening the logs folder", () => {
  const DIR = "/home/u/.local/state/com.tarnwick.app/logs";
  it.each([
    { name: "no file manager", refusal: "noFileManager", text: tr("prefs.noFileManager", { dir: DIR }) },
    { name: "a failed opener", refusal: "xdg-open ended with status 4", text: tr("prefs.openFolderErr", { err: "xdg-open ended with status 4" }) },
  ])("says so when there is $name", async ({ refusal, text }) => {
    const calls = await renderPrefs({
      hash: "#about",
      handlers: {
        read_logs: () => "line",
        log_dir: () => DIR,
        open_log_dir: () => {
          throw refusal;
        },
      },
    });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.diagnosticLogs"] }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T["prefs.logsOpenFolder"] }));
    await tick();
    expect(named(calls, "open_log_dir")).toHaveLength(1);
    expect(document.querySelector("[data-open-folder-failed]")).toHaveTextContent(text);
  });

  it("says nothing when the folder opened", async () => {
    await renderPrefs({ hash: "#about", handlers: { read_logs: () => "line", open_log_dir: () => null } });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.diagnosticLogs"] }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T["prefs.logsOpenFolder"] }));
    await tick();
    expect(document.querySelector("[data-open-folder-failed]")).toBeNull();
  });
});

describe("about", () => {
  const version = () => document.querySelector(".pf-about__version")!.textContent;

  it("shows the program's version from the start, also without any reply", async () => {
    await renderPrefs({ hash: "#about", demo: true });
    expect(version()).toBe(tr("prefs.aboutVersion", { v: "0.1.5" }));
    await renderPrefs({ hash: "#about", handlers: { app_version: () => new Promise(() => {}) } });
    expect(screen.getAllByText(tr("prefs.aboutVersion", { v: "0.1.5" }))).toHaveLength(2);
  });

  it("checks, offers and installs an update", async () => {
    const calls = await renderPrefs({
      hash: "#about",
      handlers: { update_check: () => ({ available: true, version: "0.1.6" }), update_install: () => new Promise(() => {}) },
    });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.checkUpdates"] }));
    await tick();
    expect(screen.getByText(tr("prefs.updateAvailable", { v: "0.1.6" }))).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: T["prefs.updateInstall"] }));
    await tick();
    expect(screen.getByText(T["prefs.updateInstalling"])).toBeInTheDocument();
    expect(named(calls, "update_install")).toHaveLength(1);
  });

  it.each<{ name: string; handlers: Handlers }>([
    { name: "a failed check", handlers: { update_check: () => Promise.reject("update") } },
    {
      name: "a failed installation",
      handlers: { update_check: () => ({ available: true, version: "0.1.6" }), update_install: () => Promise.reject("update") },
    },
  ])("shows the error after $name, with no button to try again", async ({ handlers }) => {
    await renderPrefs({ hash: "#about", handlers });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.checkUpdates"] }));
    await tick();
    const install = screen.queryByRole("button", { name: T["prefs.updateInstall"] });
    if (install) fireEvent.click(install);
    await tick();
    expect(screen.getByText(T["prefs.updateError"])).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: T["prefs.checkUpdates"] })).toBeNull();
  });

  it("shows the update dot when an update waits, and asks again on focus", async () => {
    let available = false;
    const calls = await renderPrefs({ handlers: { update_available: () => ({ available, version: "0.1.6" }) } });
    expect(document.querySelector(".pf-nav-dot")).toBeNull();
    available = true;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await tick();
    expect(document.querySelector(".pf-nav-dot")).not.toBeNull();
    expect(named(calls, "update_available")).toHaveLength(2);
  });
});

describe("hosts", () => {
  const ten = Array.from({ length: 10 }, (_, i) => sshHost(`h${i}`));

  it("checks every added host at open, six at a time, and stores each result as it arrives", async () => {
    const pending: Array<(ok: boolean) => void> = [];
    const calls = await renderPrefs({
      hosts: ten,
      doc: { addedIds: ten.map((h) => h.id) },
      handlers: { test_host: () => new Promise((resolve) => pending.push((ok) => resolve({ ok, detail: "", reason: ok ? null : "unknown" }))) },
    });
    expect(named(calls, "test_host").map((c) => c.args?.target)).toEqual(["h0", "h1", "h2", "h3", "h4", "h5"]);
    await act(async () => pending[2](false));
    await tick();
    expect(named(calls, "test_host")).toHaveLength(7);
    expect(stored().reach?.h2).toEqual({ ok: false, at: Date.now() });
  });

  it("sends hand-added hosts by user and address, and Open in Terminal likewise", async () => {
    const manual: HostRecord = { id: "box", name: "Box", user: "me", address: "10.0.0.9", online: true, manual: true };
    const calls = await renderPrefs({ hash: "#hosts", doc: { addedIds: ["box"], manualHosts: [manual] } });
    expect(named(calls, "test_host").map((c) => c.args)).toEqual([{ target: "me@10.0.0.9" }]);
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} Box` }));
    fireEvent.click(screen.getByRole("button", { name: T["prefs.openTerminal"] }));
    expect(named(calls, "open_terminal").map((c) => c.args)).toEqual([{ target: "me@10.0.0.9" }]);
  });

  it("adds a host by hand after a failed test as offline, and opens its drawer", async () => {
    await renderPrefs({ hash: "#hosts", handlers: { test_host: () => ({ ok: false, detail: "", reason: "unknown" }) } });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.addManually"] }));
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.name"] }), { target: { value: "Prod-Box" } });
    expect(dialog.getByText(T["prefs.nameTaken"])).toBeInTheDocument();
    // While taken, the field's name carries its help text as well.
    fireEvent.change(dialog.getByRole("textbox", { name: new RegExp(`^${T["field.name"]}`) }), { target: { value: "Prod!" } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.user"] }), { target: { value: " me " } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.address"] }), { target: { value: "10.0.0.2" } });
    fireEvent.click(dialog.getByRole("button", { name: T["ob.testConnection"] }));
    await tick();
    expect(dialog.getByText(T["ob.couldntConnect"])).toBeInTheDocument();
    fireEvent.click(dialog.getByRole("button", { name: T["ob.addAnyway"] }));
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
    const doc = stored();
    expect(doc.addedIds).toEqual(["prod", "stg", "prod-2"]);
    expect(doc.manualHosts).toEqual([{ id: "prod-2", name: "Prod!", user: "me", address: "10.0.0.2", online: false, manual: true }]);
    expect(screen.getByRole("button", { name: `${T["prefs.collapse"]} Prod!` })).toHaveAttribute("aria-expanded", "true");
  });

  it("refuses by hand an address, user or folder the native side would refuse, with the reason", async () => {
    await renderPrefs({ hash: "#hosts" });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.addManually"] }));
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.name"] }), { target: { value: "Lab" } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.user"] }), { target: { value: "-oProxy" } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.address"] }), { target: { value: "lab:2222" } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.remoteFolder"] }), { target: { value: "shots" } });
    expect(dialog.getByText(T["ob.noLeadingDash"])).toBeInTheDocument();
    expect(dialog.getByText(T["ob.noColon"])).toBeInTheDocument();
    expect(dialog.getByText(T["ob.folderAbsolute"])).toBeInTheDocument();
    expect(dialog.getByRole("button", { name: T["ob.testConnection"] })).toBeDisabled();
    const before = JSON.stringify(stored().manualHosts ?? []);
    fireEvent.keyDown(dialog.getByRole("textbox", { name: new RegExp(`^${T["field.remoteFolder"]}`) }), { key: "Enter" });
    await tick();
    expect(JSON.stringify(stored().manualHosts ?? [])).toBe(before);
  });

  it("keeps a folder typed in the drawer as the host's own, even the default, until Use default", async () => {
    await renderPrefs({ hash: "#hosts", demo: true });
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    const row = within(document.querySelector<HTMLElement>("[data-host=prod]")!);
    expect(row.getByText(T["prefs.usingDefault"])).toBeInTheDocument();
    // Typing away from the default and back to it.
    const field = row.getByRole("textbox", { name: T["field.remoteFolder"] });
    fireEvent.change(field, { target: { value: "/tmp/tarnwic" } });
    fireEvent.change(field, { target: { value: "/tmp/tarnwick" } });
    expect(stored().folders).toEqual({ prod: "/tmp/tarnwick" });
    expect(row.getByText(T["prefs.setForHost"])).toBeInTheDocument();
    fireEvent.click(row.getByRole("button", { name: T["prefs.useDefault"] }));
    expect(stored().folders).toEqual({});
  });

  it("treats an empty diagnostics reply as a failure, not as all checks passed", async () => {
    await renderPrefs({ hash: "#hosts", handlers: { diagnose: () => [] } });
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-host=prod]")!).getByRole("button", { name: T["prefs.diagnostics"] }));
    await tick();
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent(T["prefs.diagUnreachable"]);
    expect(dialog).toHaveTextContent("Diagnostics failed");
  });
});

describe("storage and clean-up", () => {
  const open = () => fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
  const line = () => document.querySelector<HTMLElement>("[data-host=prod] .pf-storage")!;

  it("measures and cleans the folder beams go to, after a second click", async () => {
    const calls = await renderPrefs({
      hash: "#hosts",
      doc: { folders: { prod: "/srv/shots/" } },
      handlers: { host_storage: () => ({ count: 3, kb: 2048 }), host_cleanup: () => 3 },
    });
    open();
    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.storage"] }));
    await tick();
    expect(named(calls, "host_storage").map((c) => c.args)).toEqual([{ target: "prod", folder: "/srv/shots" }]);
    expect(line()).toHaveTextContent(tr("prefs.storageLine", { n: 3, size: "2.0 MB" }));

    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.cleanup"] }));
    expect(named(calls, "host_cleanup")).toHaveLength(0);
    fireEvent.click(within(line()).getByRole("button", { name: tr("prefs.cleanupConfirm", { n: 3 }) }));
    await tick();
    expect(named(calls, "host_cleanup").map((c) => c.args)).toEqual([{ target: "prod", folder: "/srv/shots" }]);
    expect(line()).toHaveTextContent(tr("prefs.cleanupDone", { n: 3 }));
  });

  it("only arms again when the second click comes after four seconds", async () => {
    const calls = await renderPrefs({ hash: "#hosts", handlers: { host_storage: () => ({ count: 2, kb: 10 }) } });
    open();
    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.storage"] }));
    await tick();
    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.cleanup"] }));
    await tick(4000);
    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.cleanup"] }));
    expect(within(line()).getByRole("button", { name: tr("prefs.cleanupConfirm", { n: 2 }) })).toBeInTheDocument();
    expect(named(calls, "host_cleanup")).toHaveLength(0);
  });

  it("shows the failure with the button again, and goes back to idle when another drawer opens", async () => {
    await renderPrefs({ hash: "#hosts", handlers: { host_storage: () => Promise.reject("timeout") } });
    open();
    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.storage"] }));
    await tick();
    expect(line()).toHaveTextContent(T["prefs.storageFailed"]);
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} stg-box` }));
    expect(document.querySelector("[data-host=stg] .pf-storage")).toHaveAttribute("data-storage", "idle");
  });

  it("drops a reply that arrives after another drawer was opened", async () => {
    let answer: (v: unknown) => void = () => {};
    await renderPrefs({ hash: "#hosts", handlers: { host_storage: () => new Promise((r) => (answer = r)) } });
    open();
    fireEvent.click(within(line()).getByRole("button", { name: T["prefs.storage"] }));
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} stg-box` }));
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    await act(async () => answer({ count: 5, kb: 5 }));
    await tick();
    expect(line()).toHaveAttribute("data-storage", "idle");
  });
});

describe("what a failed test says", () => {
  it.each([
    { reason: "auth", text: "Key refused", dot: "error" },
    { reason: "name", text: "Host name not found", dot: "offline" },
    { reason: "refused", text: "Connection refused", dot: "offline" },
    { reason: "route", text: "No route to host", dot: "offline" },
  ])("names the cause ($reason) in the drawer", async ({ reason, text, dot }) => {
    await renderPrefs({ hash: "#hosts", handlers: { test_host: () => ({ ok: false, detail: "…", reason }) } });
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    const row = document.querySelector<HTMLElement>("[data-host=prod]")!;
    expect(row).toHaveTextContent(text);
    expect(row).not.toHaveTextContent(T["prefs.unreachable"]);
    expect(row.querySelector(".tw-dot")).toHaveClass(`tw-dot--${dot}`);
  });
});

describe("the add-host sheet's test", () => {
  const openSheet = async (handlers: Handlers) => {
    const calls = await renderPrefs({ hash: "#hosts", handlers });
    fireEvent.click(screen.getByRole("button", { name: T["prefs.addManually"] }));
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.name"] }), { target: { value: "Lab" } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.user"] }), { target: { value: "me" } });
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.address"] }), { target: { value: "10.0.0.2" } });
    return { calls, dialog };
  };

  it("drops the reply for an address edited while it ran, and saves no verdict of it", async () => {
    const replies: Array<(value: unknown) => void> = [];
    const { dialog } = await openSheet({
      test_host: (args) =>
        args?.target === "me@10.0.0.2" ? new Promise((resolve) => replies.push(resolve)) : { ok: true, detail: "" },
    });
    fireEvent.click(dialog.getByRole("button", { name: T["ob.testConnection"] }));
    await tick();
    fireEvent.change(dialog.getByRole("textbox", { name: T["field.address"] }), { target: { value: "10.0.0.3" } });
    await act(async () => replies[0]({ ok: false, detail: "ssh: connect to host 10.0.0.2 port 22: Connection refused", reason: "refused" }));
    await tick();
    expect(dialog.queryByText("Connection refused")).toBeNull();
    expect(dialog.getByText(T["prefs.optionalCheck"])).toBeInTheDocument();
    fireEvent.click(dialog.getByRole("button", { name: T["ob.addHostBtn"] }));
    await tick();
    expect(stored().manualHosts).toEqual([
      { id: "lab", name: "Lab", user: "me", address: "10.0.0.3", online: true, manual: true },
    ]);
  });

  it("tests on Enter at the Test button instead of saving", async () => {
    const { calls, dialog } = await openSheet({ test_host: () => ({ ok: false, detail: "x", reason: "name" }) });
    const before = named(calls, "test_host").length;
    const button = dialog.getByRole("button", { name: T["ob.testConnection"] });
    button.focus();
    fireEvent.keyDown(button, { key: "Enter" });
    fireEvent.click(button); // what the browser makes of Enter on a button
    await tick();
    expect(named(calls, "test_host").length).toBe(before + 1);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(dialog.getByText("Host name not found")).toBeInTheDocument();
    expect(stored().manualHosts ?? []).toEqual([]);
  });
});

describe("folder fields", () => {
  const BAD = "/srv/my shots";

  it("General's default folder shows the reason, stores the folder it was entered with, and shows it on leaving", async () => {
    await renderPrefs({ demo: true });
    const field = screen.getByRole("textbox", { name: T["prefs.defaultFolder"] });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "/srv/my" } });
    expect(stored().settings.folder).toBe("/srv/my");
    fireEvent.change(field, { target: { value: BAD } });
    expect(field).toHaveValue(BAD);
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByText(T["ob.noSpaces"])).toBeInTheDocument();
    // Never "/srv/my", a prefix the user only passed through.
    expect(stored().settings.folder).toBe("/tmp/tarnwick");
    fireEvent.blur(field);
    expect(field).toHaveValue("/tmp/tarnwick");
    expect(screen.getByText(tr("prefs.folderKept", { typed: BAD, folder: "/tmp/tarnwick" }))).toBeInTheDocument();
    expect(stored().settings.folder).toBe("/tmp/tarnwick");
  });

  it.each([
    ["Escape", (field: HTMLElement) => fireEvent.keyDown(field, { key: "Escape" })],
    ["the focus going", (field: HTMLElement) => fireEvent.blur(field)],
  ])("the drawer's refused folder is given up on %s, and the host's own folder stays", async (_how, leave) => {
    await renderPrefs({ hash: "#hosts", demo: true, doc: { folders: { prod: "/srv/own" } } });
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    const row = within(document.querySelector<HTMLElement>("[data-host=prod]")!);
    const field = row.getByRole("textbox", { name: T["field.remoteFolder"] });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "/srv/o" } });
    fireEvent.change(field, { target: { value: "/srv/o'k" } });
    expect(stored().folders).toEqual({ prod: "/srv/own" });
    leave(field);
    expect(field).toHaveValue("/srv/own");
    expect(row.getByText(tr("prefs.folderKept", { typed: "/srv/o'k", folder: "/srv/own" }))).toBeInTheDocument();
    // Typing again clears the note.
    fireEvent.change(field, { target: { value: "/srv/new" } });
    expect(row.queryByText(tr("prefs.folderKept", { typed: "/srv/o'k", folder: "/srv/own" }))).toBeNull();
    expect(stored().folders).toEqual({ prod: "/srv/new" });
  });

  it("the drawer's folder is never stored in a form the native side refuses", async () => {
    await renderPrefs({ hash: "#hosts", demo: true });
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    const row = within(document.querySelector<HTMLElement>("[data-host=prod]")!);
    const field = row.getByRole("textbox", { name: T["field.remoteFolder"] });
    fireEvent.change(field, { target: { value: BAD } });
    expect(row.getByText(T["ob.noSpaces"])).toBeInTheDocument();
    expect(stored().folders ?? {}).toEqual({});
    fireEvent.change(field, { target: { value: "/srv/shots" } });
    expect(stored().folders).toEqual({ prod: "/srv/shots" });
  });

  it("a host from the SSH configuration is not added with a refused folder", async () => {
    await renderPrefs({ hash: "#hosts", hosts: [sshHost("prod"), sshHost("stg"), sshHost("lab")], demo: true });
    fireEvent.click(screen.getByRole("option", { name: /lab-box/ }));
    const form = within(document.querySelector<HTMLElement>("[data-add-form=lab]")!);
    fireEvent.change(form.getByRole("textbox"), { target: { value: BAD } });
    expect(form.getByText(T["ob.noSpaces"])).toBeInTheDocument();
    expect(form.getByRole("button", { name: T["prefs.addToTarnwick"] })).toBeDisabled();
  });

  it.each([
    { name: "General's default folder", request: { tab: "general" }, heading: "nav.general", focused: "prefs.defaultFolder" },
    { name: "the host's own folder", request: { tab: "hosts", id: "stg" }, heading: "nav.hosts", focused: "field.remoteFolder" },
  ])("opens $name when the popover's Change folder asked for it", async ({ request, heading: tab, focused }) => {
    window.localStorage.setItem("tarnwick.folderField", JSON.stringify({ ...request, at: Date.now() }));
    await renderPrefs({ hash: `#${request.tab}`, doc: { folders: { stg: "/srv/stg" } }, demo: true });
    await tick();
    expect(heading()).toBe(T[tab]);
    expect(document.activeElement).toHaveAttribute("aria-label", T[focused]);
    if (request.tab === "hosts") {
      expect(document.activeElement).toHaveValue("/srv/stg");
      expect(screen.getByRole("button", { name: `${T["prefs.collapse"]} stg-box` })).toHaveAttribute("aria-expanded", "true");
    }
    expect(window.localStorage.getItem("tarnwick.folderField")).toBeNull();
  });
});

describe("sheets", () => {
  it("the pairing sheet takes the focus itself, so it opens at its top", async () => {
    await renderPrefs({ hash: "#hosts", demo: true });
    fireEvent.click(screen.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }));
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-host=prod]")!).getByRole("button", { name: T["prefs.pairAction"] }));
    await tick();
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
  });
});
