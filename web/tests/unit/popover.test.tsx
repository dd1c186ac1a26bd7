import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as history from "../../src/popover/history";
import { ConfigStore, type HistoryEntry } from "../../src/shared/config";
import { DEMO_HOSTS } from "../../src/shared/demo";
import {
  deferred,
  IMAGE,
  named,
  PREVIEW,
  renderPopover,
  restoreHosts,
  sshHost,
  stored,
  THUMB,
  tick,
} from "./popover.harness";

beforeEach(() => {
  // jsdom draws no images; the scaling itself is checked in Chromium. Here a scaled thumbnail is recognisable.
  // A spy in place of a module mock: the config's restoreMocks takes it off after each test, while a mock of
  // the module would stay registered for the files that share this worker's modules.
  vi.spyOn(history, "downscaleThumb").mockImplementation(async (url) => (url ? `small:${url}` : null));
});

afterEach(() => {
  cleanup();
  restoreHosts();
});

const beamButton = () => screen.getByRole("button", { name: "Beam screenshot" });
const entry = (i: number, hostId = "prod"): HistoryEntry => ({
  id: `r${i}`,
  hostId,
  hostName: `${hostId}-box`,
  path: `/tmp/tarnwick/tarnwick-${i}.png`,
  at: Date.parse("2025-06-14T14:00:00Z") - i * 60_000,
  thumb: null,
});
const RESULT = {
  path: "/tmp/tarnwick/tarnwick-1718377200000.png",
  sentence: "Use this screenshot: /tmp/tarnwick/tarnwick-1718377200000.png",
  preview: PREVIEW,
};

describe("the clipboard row", () => {
  it.each([
    {
      name: "while the clipboard is being read",
      reply: () => new Promise(() => {}),
      title: "Checking clipboard…",
      line: "Reading the clipboard",
      beamable: false,
      hint: null,
    },
    {
      name: "with no image",
      reply: () => ({ present: false, width: 0, height: 0, thumb: null }),
      title: "No screenshot on clipboard",
      line: "Copy a screenshot, then beam it",
      beamable: false,
      hint: "Copy a screenshot to beam it",
    },
    {
      name: "when the read fails",
      reply: () => Promise.reject("timeout"),
      title: "No screenshot on clipboard",
      line: "Copy a screenshot, then beam it",
      beamable: false,
      hint: "Copy a screenshot to beam it",
    },
    {
      name: "with a null reply",
      reply: () => null,
      title: "No screenshot on clipboard",
      line: "Copy a screenshot, then beam it",
      beamable: false,
      hint: "Copy a screenshot to beam it",
    },
    {
      name: "with an image",
      reply: () => IMAGE,
      title: "Screenshot on clipboard",
      line: "PNG · 800 × 600",
      beamable: true,
      hint: "or press",
    },
  ])("$name", async ({ reply, title, line, beamable, hint }) => {
    await renderPopover({ handlers: { clipboard_image: reply } });
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(beamButton()).toHaveProperty("disabled", !beamable);
    const hintLine = document.querySelector(".pv-beam__hint");
    if (hint === null) expect(hintLine).toBeNull();
    else expect(hintLine).toHaveTextContent(hint);
    expect(screen.queryByText("Ready") !== null).toBe(beamable);
  });

  it("shows the shortcut's keys under the beam button", async () => {
    await renderPopover({ doc: { hotkey: ["ctrl", "opt", "b"] } });
    const keys = [...document.querySelectorAll(".pv-beam__hint .tw-key")].map((k) => k.textContent);
    expect(keys).toEqual(["Ctrl", "Alt", "B"]);
  });

  it("enlarges the clipboard image with the large preview, or the thumbnail when that fails", async () => {
    let preview: unknown = PREVIEW;
    await renderPopover({ handlers: { clipboard_preview: () => preview } });
    fireEvent.click(screen.getByRole("button", { name: "Enlarge clipboard preview" }));
    await tick();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("img")).toHaveAttribute("src", PREVIEW);
    expect(dialog).toHaveTextContent("800 × 600 · Esc to close");
    fireEvent.click(screen.getByRole("button", { name: "Close preview" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    preview = Promise.reject("timeout");
    fireEvent.click(screen.getByRole("button", { name: "Enlarge clipboard preview" }));
    await tick();
    expect(within(screen.getByRole("dialog")).getByRole("img")).toHaveAttribute("src", THUMB);
  });
});

describe("a beam", () => {
  it("goes uploading, landing, done and back to idle, and is recorded", async () => {
    const beams = deferred();
    const calls = await renderPopover({ handlers: { beam: beams.handler } });
    fireEvent.click(beamButton());
    await tick();
    expect(beams.pending.map((b) => b.args)).toEqual([{ alias: "prod", folder: "/tmp/tarnwick", hud: false }]);
    expect(screen.getByText("Beaming to prod-box…")).toBeInTheDocument();
    expect(document.querySelector(".bm-bar")).not.toHaveClass("done");
    // The row shows the beam's own image meanwhile.
    expect(document.querySelector(".pv-thumb__img")).toHaveAttribute("src", THUMB);

    beams.pending[0].resolve(RESULT);
    await tick();
    expect(screen.getByText("Beamed to prod-box")).toBeInTheDocument();
    expect(document.querySelector(".bm-bar")).toHaveClass("done");
    expect(screen.getByText("Beamed")).toBeInTheDocument();
    expect(screen.getByText("tarnwick-1718377200000.png", { selector: ".pv-clip__line" })).toBeInTheDocument();
    expect(document.querySelector(".pv-thumb__img")).toHaveAttribute("src", PREVIEW);

    const doc = stored();
    expect(doc.recent).toEqual([
      {
        id: `r${Date.now()}`,
        hostId: "prod",
        hostName: "prod-box",
        path: RESULT.path,
        at: Date.now(),
        thumb: `small:${PREVIEW}`,
      },
    ]);
    expect(doc.reach?.prod).toEqual({ ok: true, at: Date.now() });

    await tick(759);
    expect(document.querySelector(".pv-done")).toBeNull();
    await tick(1);
    expect(document.querySelector(".pv-done")).toHaveTextContent(`Copied to clipboard${RESULT.sentence}`);

    const readsBefore = named(calls, "clipboard_image").length;
    await tick(2500);
    expect(beamButton()).toBeInTheDocument();
    expect(document.querySelector(".pv-done")).toBeNull();
    expect(named(calls, "clipboard_image").length).toBe(readsBefore + 1);
  });

  it.each([
    {
      name: "the sentence, with the path highlighted",
      settings: { copySentence: true, sentence: "Use this screenshot: {path}" },
      sentence: "Use this screenshot: /r/a.png",
      head: "Copied to clipboard",
      highlighted: ["/r/a.png"],
    },
    {
      name: "the bare path that was copied for a template without {path}",
      settings: { copySentence: true, sentence: "Look at this" },
      sentence: "/r/a.png",
      head: "Copied to clipboard",
      highlighted: ["/r/a.png"],
    },
    {
      name: "the bare path with the sentence off",
      settings: { copySentence: false, sentence: "Use this screenshot: {path}" },
      sentence: "/r/a.png",
      head: "Uploaded — remote path",
      highlighted: ["/r/a.png"],
    },
    {
      name: "every place the path stands",
      settings: { copySentence: true, sentence: "{path} or {path}" },
      sentence: "/r/a.png or /r/a.png",
      head: "Copied to clipboard",
      highlighted: ["/r/a.png", "/r/a.png"],
    },
  ])("done shows what was copied: $name", async ({ settings, sentence, head, highlighted }) => {
    await renderPopover({
      doc: { settings: { ...ConfigStore.DEFAULTS.settings, ...settings } },
      handlers: { beam: () => ({ path: "/r/a.png", sentence, preview: null }) },
    });
    fireEvent.click(beamButton());
    await tick(760);
    const done = document.querySelector(".pv-done")!;
    expect(done.querySelector(".pv-done__head")).toHaveTextContent(head);
    expect(done.querySelector(".pv-done__text")).toHaveTextContent(sentence);
    expect([...done.querySelectorAll(".tw-accent-strong")].map((e) => e.textContent)).toEqual(highlighted);
  });

  it.each([
    { code: "auth", title: "prod-box refused the key.", buttons: ["Try again", "Run diagnostics"], unreachable: false },
    { code: "perm", title: "Remote folder isn’t writable.", buttons: ["Try again", "Change folder", "Run diagnostics"], unreachable: false },
    { code: "timeout", title: "Couldn’t reach prod-box.", buttons: ["Try again", "Run diagnostics"], unreachable: true },
    { code: "invalid", title: "Host address or folder isn’t valid.", buttons: ["Change folder"], unreachable: false },
    { code: "update", title: "Couldn’t reach prod-box.", buttons: ["Try again", "Run diagnostics"], unreachable: false },
    { code: { error: "odd" }, title: "Couldn’t reach prod-box.", buttons: ["Try again", "Run diagnostics"], unreachable: false },
  ])("failing with $code shows its card", async ({ code, title, buttons, unreachable }) => {
    const calls = await renderPopover({
      doc: { folders: { prod: "/srv/shots/" } },
      handlers: { beam: () => Promise.reject(code) },
    });
    fireEvent.click(beamButton());
    await tick();
    const card = document.querySelector<HTMLElement>(".pv-error")!;
    expect(within(card).getByText(title)).toBeInTheDocument();
    expect(within(card).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    if (code === "perm") expect(card).toHaveTextContent("mkdir /srv/shots: permission denied");
    expect(stored().reach?.prod).toEqual(unreachable ? { ok: false, at: Date.now() } : { ok: true, at: Date.now() });

    // Change folder opens Preferences at the host list.
    if (buttons.includes("Change folder")) {
      fireEvent.click(within(card).getByRole("button", { name: "Change folder" }));
      await tick();
      expect(named(calls, "open_preferences").map((c) => c.args)).toEqual([{ tab: "hosts" }]);
    }
  });

  it("gives the beam button the focus once a late clipboard answer lets it beam", async () => {
    const clipboard = deferred();
    await renderPopover({ handlers: { clipboard_image: clipboard.handler } });
    await tick(60);
    expect(beamButton()).toBeDisabled();
    expect(document.activeElement).not.toBe(beamButton());
    for (const asked of clipboard.pending) asked.resolve(IMAGE);
    await tick();
    expect(beamButton()).toBeEnabled();
    expect(document.activeElement).toBe(beamButton());
  });

  it("tries again from the error card, and puts the focus on Try again", async () => {
    let reply: () => unknown = () => Promise.reject("auth");
    const calls = await renderPopover({ handlers: { beam: () => reply() } });
    fireEvent.click(beamButton());
    await tick(60);
    expect(document.activeElement).toHaveTextContent("Try again");
    reply = () => RESULT;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await tick();
    expect(named(calls, "beam")).toHaveLength(2);
    expect(screen.getByText("Beamed to prod-box")).toBeInTheDocument();
  });

  it("runs the diagnostics of the host in place", async () => {
    const diag = deferred();
    const rows = [
      { label: "SSH reachable", status: "ok", detail: "dev@prod.lan" },
      { label: "Authentication", status: "fail", detail: "Permission denied" },
      { label: "Remote folder writable", status: "skip", detail: "Skipped" },
      { label: "Round-trip latency", status: "warn", detail: "88 ms" },
    ];
    await renderPopover({ handlers: { beam: () => Promise.reject("auth"), diagnose: diag.handler } });
    fireEvent.click(beamButton());
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Run diagnostics" }));
    await tick();
    expect(screen.getByText("Running checks…")).toBeInTheDocument();
    expect(diag.pending[0].args).toEqual({ alias: "prod", folder: "/tmp/tarnwick" });
    diag.pending[0].resolve(rows);
    await tick();
    const shown = [...document.querySelectorAll(".pv-diag__row")];
    expect(shown.map((r) => r.textContent)).toEqual(rows.map((r) => r.label + r.detail));
    expect(shown[2].querySelector(".pv-diag__label")).toHaveClass("tw-fg-tertiary");
  });

  it("shows one failed row when the diagnostics cannot run", async () => {
    await renderPopover({ handlers: { beam: () => Promise.reject("timeout"), diagnose: () => Promise.reject("timeout") } });
    fireEvent.click(beamButton());
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Run diagnostics" }));
    await tick();
    expect([...document.querySelectorAll(".pv-diag__row")].map((r) => r.textContent)).toEqual(["Diagnostics failed"]);
  });

  it("is refused while one runs", async () => {
    const beams = deferred();
    await renderPopover({ handlers: { beam: beams.handler } });
    fireEvent.click(beamButton());
    await tick();
    act(() => {
      window.twBeam?.();
    });
    await tick();
    expect(beams.pending).toHaveLength(1);
  });

  it("keeps the newest 24 beams and shows three of them", async () => {
    const recent = Array.from({ length: 24 }, (_, i) => entry(i));
    await renderPopover({ doc: { recent }, handlers: { beam: () => RESULT } });
    expect(document.querySelectorAll(".pv-recent")).toHaveLength(3);
    expect(screen.getByRole("button", { name: "+21 more in Preferences" })).toBeInTheDocument();
    fireEvent.click(beamButton());
    await tick();
    const doc = stored();
    expect(doc.recent).toHaveLength(24);
    expect(doc.recent[0].path).toBe(RESULT.path);
    expect(doc.recent.at(-1)!.id).toBe("r22");
  });

  it("clears the history at once", async () => {
    await renderPopover({ doc: { recent: [entry(1), entry(2)] } });
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    await tick();
    expect(stored().recent).toEqual([]);
    expect(document.querySelector(".pv-recents")).toBeNull();
  });
});

describe("the host of a beam", () => {
  it.each([
    {
      name: "a host of the SSH configuration is named by its alias",
      hosts: [sshHost("prod")],
      doc: { addedIds: ["prod"], defaultId: "prod" },
      target: "prod",
      folder: "/tmp/tarnwick",
    },
    {
      name: "a host entered by hand is named by user@address",
      hosts: [],
      doc: {
        addedIds: ["box"],
        defaultId: "box",
        manualHosts: [{ id: "box", name: "Box", user: "me", address: "10.0.0.9", online: true, manual: true }],
      },
      target: "me@10.0.0.9",
      folder: "/tmp/tarnwick",
    },
    {
      name: "the host's own folder without its trailing slashes",
      hosts: [sshHost("prod")],
      doc: { addedIds: ["prod"], defaultId: "prod", folders: { prod: "/srv/in///" } },
      target: "prod",
      folder: "/srv/in",
    },
    {
      name: "an emptied folder setting sends the default folder",
      hosts: [sshHost("prod")],
      doc: {
        addedIds: ["prod"],
        defaultId: "prod",
        settings: { ...ConfigStore.DEFAULTS.settings, folder: "" },
      },
      target: "prod",
      folder: "/tmp/tarnwick",
    },
    {
      name: "a default that is not added gives way to the first added host, which the picker shows",
      hosts: [sshHost("prod"), sshHost("stg"), sshHost("dev")],
      // The history puts dev first in the picker's list; the picker must still show the host beams go to.
      doc: { addedIds: ["stg", "dev"], defaultId: "prod", recent: [entry(1, "dev")] },
      target: "stg",
      folder: "/tmp/tarnwick",
    },
  ])("$name", async ({ hosts, doc, target, folder }) => {
    const calls = await renderPopover({
      hosts,
      doc,
      handlers: { beam: () => Promise.reject("timeout"), diagnose: () => [] },
    });
    expect(named(calls, "test_host").map((c) => c.args)).toEqual([{ target }]);
    fireEvent.click(beamButton());
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Run diagnostics" }));
    await tick();
    expect(named(calls, "beam").map((c) => c.args)).toEqual([{ alias: target, folder, hud: false }]);
    expect(named(calls, "diagnose").map((c) => c.args)).toEqual([{ alias: target, folder }]);
    // The picker shows the host that beams go to.
    expect(document.querySelector(".pv-hostselect__button .pv-hostselect__address")?.textContent).toBe(
      target.includes("@") ? target : `dev@${target}.lan`,
    );
  });

  it("records a beam under its own host when the host changes during the upload", async () => {
    const beams = deferred();
    await renderPopover({ handlers: { beam: beams.handler } });
    fireEvent.click(beamButton());
    await tick();
    // The user picks another host while the first upload runs.
    fireEvent.click(document.querySelector(".pv-hostselect__button")!);
    fireEvent.click(screen.getByRole("option", { name: /stg-box/ }));
    await tick();
    expect(stored().defaultId).toBe("stg");
    expect(beamButton()).toBeInTheDocument();

    beams.pending[0].resolve(RESULT);
    await tick(3000);
    expect(screen.queryByText(/Beamed to/)).toBeNull();
    expect(document.querySelector(".pv-done")).toBeNull();
    const doc = stored();
    expect(doc.recent.map((r) => [r.hostId, r.hostName])).toEqual([["prod", "prod-box"]]);
    expect(doc.reach?.prod?.ok).toBe(true);
  });

  it("marks only the beam's own host unreachable when the host changes during the upload", async () => {
    const beams = deferred();
    await renderPopover({ handlers: { beam: beams.handler } });
    fireEvent.click(beamButton());
    await tick();
    fireEvent.click(document.querySelector(".pv-hostselect__button")!);
    fireEvent.click(screen.getByRole("option", { name: /stg-box/ }));
    await tick();
    beams.pending[0].reject("timeout");
    await tick();
    expect(document.querySelector(".pv-error")).toBeNull();
    const reach = stored().reach ?? {};
    expect(reach.prod?.ok).toBe(false);
    expect(reach.stg?.ok).toBe(true); // from the probe of the newly chosen host
  });

  it("shows the No host yet card without an added host", async () => {
    const calls = await renderPopover({ doc: { addedIds: [], defaultId: null } });
    expect(screen.getByText("No host yet")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Beam screenshot" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add a host" }));
    await tick();
    expect(named(calls, "open_preferences").map((c) => c.args)).toEqual([{ tab: "hosts" }]);
    expect(named(calls, "test_host")).toEqual([]);
  });
});

describe("reachability", () => {
  it("probes the host once for two focuses within six seconds, and again later", async () => {
    const calls = await renderPopover();
    expect(named(calls, "test_host")).toHaveLength(1);
    window.dispatchEvent(new Event("focus"));
    await tick(5000);
    window.dispatchEvent(new Event("focus"));
    await tick();
    expect(named(calls, "test_host")).toHaveLength(1);
    await tick(1000);
    window.dispatchEvent(new Event("focus"));
    await tick();
    expect(named(calls, "test_host")).toHaveLength(2);
  });

  it("drops a probe reply that comes after the host changed", async () => {
    const probes = deferred();
    await renderPopover({ handlers: { test_host: probes.handler } });
    fireEvent.click(document.querySelector(".pv-hostselect__button")!);
    fireEvent.click(screen.getByRole("option", { name: /stg-box/ }));
    await tick();
    probes.pending[0].resolve({ ok: false, detail: "", reason: "unknown" }); // prod's answer
    probes.pending[1].resolve({ ok: true, detail: "", reason: null }); // stg's
    await tick();
    expect(stored().reach).toEqual({ stg: { ok: true, at: Date.now() } });
  });
});

describe("the recent list", () => {
  const clipboardWrites = (result: () => Promise<void>) => {
    const writeText = vi.fn((_text: string) => result());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    return writeText;
  };
  const copyButton = (name: string) =>
    screen.getByRole("button", { name: `Copy paste-ready sentence for ${name}` });

  afterEach(() => {
    delete (navigator as { clipboard?: unknown }).clipboard;
  });

  it.each([
    { template: "Use this screenshot: {path}", text: "Use this screenshot: /tmp/tarnwick/tarnwick-1.png" },
    { template: "{path}\n{path}", text: "/tmp/tarnwick/tarnwick-1.png\n/tmp/tarnwick/tarnwick-1.png" },
    { template: "No placeholder", text: "/tmp/tarnwick/tarnwick-1.png" },
  ])("copies $template", async ({ template, text }) => {
    const writeText = clipboardWrites(() => Promise.resolve());
    await renderPopover({ doc: { recent: [entry(1)], settings: { ...ConfigStore.DEFAULTS.settings, sentence: template } } });
    fireEvent.click(copyButton("tarnwick-1.png"));
    await tick();
    expect(writeText).toHaveBeenCalledWith(text);
  });

  it("marks a copy only once the clipboard took it, for 1.4 s, and moves the mark to a later copy", async () => {
    let finish: () => void = () => {};
    clipboardWrites(() => new Promise<void>((resolve) => (finish = resolve)));
    await renderPopover({ doc: { recent: [entry(1), entry(2)] } });
    const first = copyButton("tarnwick-1.png");
    fireEvent.click(first);
    await tick();
    expect(first).not.toHaveAttribute("data-copied");
    finish();
    await tick();
    expect(first).toHaveAttribute("data-copied", "true");

    await tick(1000);
    const second = copyButton("tarnwick-2.png");
    fireEvent.click(second);
    finish();
    await tick();
    expect(first).not.toHaveAttribute("data-copied");
    expect(second).toHaveAttribute("data-copied", "true");
    await tick(1399);
    expect(second).toHaveAttribute("data-copied", "true");
    await tick(1);
    expect(second).not.toHaveAttribute("data-copied");
  });

  it.each([
    { name: "a refused write", clipboard: true },
    { name: "no clipboard interface", clipboard: false },
  ])("shows no mark after $name", async ({ clipboard }) => {
    if (clipboard) clipboardWrites(() => Promise.reject(new DOMException("denied", "NotAllowedError")));
    await renderPopover({ doc: { recent: [entry(1)] } });
    fireEvent.click(copyButton("tarnwick-1.png"));
    await tick();
    expect(copyButton("tarnwick-1.png")).not.toHaveAttribute("data-copied");
  });

  it("enlarges a stored thumbnail with its file name", async () => {
    await renderPopover({ doc: { recent: [{ ...entry(1), thumb: THUMB }] } });
    fireEvent.click(screen.getByRole("button", { name: "Enlarge tarnwick-1.png" }));
    await tick();
    expect(screen.getByRole("dialog")).toHaveTextContent("tarnwick-1.png · Esc to close");
  });
});

describe("the header", () => {
  it.each([
    { available: true, title: "Update available", args: { tab: "about" } },
    { available: false, title: "Preferences", args: {} },
  ])("with an update available: $available", async ({ available, title, args }) => {
    const calls = await renderPopover({ handlers: { update_available: () => ({ available, version: "0.2.0" }) } });
    fireEvent.click(screen.getByTitle(title));
    fireEvent.click(screen.getByTitle("Quit Tarnwick"));
    await tick();
    expect(named(calls, "open_preferences").map((c) => c.args)).toEqual([args]);
    expect(named(calls, "quit_app")).toHaveLength(1);
    expect(document.querySelector(".pv-gear__dot") !== null).toBe(available);
  });
});

describe("the window height", () => {
  it("is sent once per change, never as 0", async () => {
    let height = 0;
    const rect = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return { height: this.classList.contains("tw-wrap") ? height : 0 } as DOMRect;
    });
    try {
      const calls = await renderPopover({ handlers: { beam: () => Promise.reject("auth") } });
      expect(named(calls, "resize_popover")).toEqual([]);
      height = 301.2;
      fireEvent.click(beamButton());
      await tick();
      height = 301.9;
      fireEvent.click(screen.getByRole("button", { name: "Run diagnostics" }));
      await tick();
      height = 420;
      window.dispatchEvent(new Event("focus"));
      await tick();
      expect(named(calls, "resize_popover").map((c) => c.args)).toEqual([{ height: 302 }, { height: 420 }]);
    } finally {
      rect.mockRestore();
    }
  });
});

describe("demo mode", () => {
  it("beams to a demo host after 1.3 s, and fails for an offline one", async () => {
    await renderPopover({ demo: true, hosts: DEMO_HOSTS.slice(), doc: { addedIds: ["prod", "edge"], defaultId: "prod" } });
    expect(screen.getByText("PNG · 2560 × 1440")).toBeInTheDocument();
    fireEvent.click(beamButton());
    await tick(1299);
    expect(screen.getByText("Beaming to prod-box…")).toBeInTheDocument();
    await tick(1);
    expect(stored().recent[0].path).toMatch(/^\/tmp\/tarnwick\/2025-06-14-15\.[1-5]\d\.[0-5]\d\.png$/);
    await tick(760 + 2500);

    fireEvent.click(document.querySelector(".pv-hostselect__button")!);
    fireEvent.click(screen.getByRole("option", { name: /edge-eu/ }));
    await tick();
    fireEvent.click(beamButton());
    await tick(1300);
    expect(screen.getByText("Couldn’t reach edge-eu.")).toBeInTheDocument();
  });
});
