// The Preferences page built and served under the release policy, in Chromium: every tab in both themes, and
// in app mode against a native side answered by the test (hosts, diagnostics, clean-up, pairing, shortcut,
// updates).

import jsQR from "jsqr";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { en } from "../../src/shared/i18n/en";
import { launch, shoot, shownOnce, watch, type Chromium, type ContextOptions, type TestContext, type Watched } from "./browser";
import { startServer, type PageServer } from "./server";

const KEY = "tarnwick.config.v1";
const T = en as Record<string, string>;
const TABS = ["general", "hosts", "hotkey", "recent", "about"] as const;
const DIST = inject("dist");

let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

const tr = (key: string, params: Record<string, unknown> = {}) =>
  Object.entries(params).reduce((text, [k, v]) => text.split(`{${k}}`).join(String(v)), T[key]);

async function newContext(options: ContextOptions = {}): Promise<TestContext> {
  return browser.newContext({ viewport: { width: 720, height: 552 }, locale: "en-US", ...options });
}

async function open(context: TestContext, hash = ""): Promise<Watched> {
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/preferences.html${hash}`);
  await watched.page.waitForSelector(".pf-pane");
  await watched.page.evaluate(() => document.fonts.ready);
  return watched;
}

async function expectClean(watched: Watched): Promise<void> {
  expect(watched.problems).toEqual([]);
  expect(await watched.violations()).toEqual([]);
}

const heading = (page: Page) => page.locator(".pf-heading").textContent();
/**
 * Lets every finite animation and transition end: a host's drawer stands open. A press on a button in a drawer
 * that is still opening focuses it, which scrolls the drawer's clip, and the release lands on another element.
 */
const settle = (page: Page) =>
  page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)),
  );
const hostRow = (page: Page, id: string) => page.locator(`[data-host="${id}"]`);

// ---- the native side, answered from the test ----

type Handler = (args: Record<string, unknown>) => unknown;

interface Native {
  config: Record<string, unknown> | null;
  calls: { name: string; args: Record<string, unknown>; painted: boolean }[];
  handlers: Record<string, Handler>;
}

/** A rejection with the command's bare error value, as the shell sends it. */
class Refusal {
  constructor(readonly value: unknown) {}
}

const SSH_HOSTS = [
  { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true },
  { id: "stg", name: "staging", user: "deploy", address: "10.0.2.14", online: true },
  { id: "lab", name: "lab", user: "ops", address: "lab.lan", online: true },
];

async function withNative(context: TestContext, native: Native): Promise<void> {
  await context.exposeBinding("__native", async (_source, name: string, args: Record<string, unknown>, painted: boolean) => {
    native.calls.push({ name, args, painted });
    const handler = native.handlers[name];
    try {
      if (handler) return { ok: true, value: (await handler(args)) ?? null };
      switch (name) {
        case "list_hosts":
          return { ok: true, value: SSH_HOSTS };
        case "get_config":
          return { ok: true, value: native.config };
        case "set_config":
          native.config = args.value as Record<string, unknown>;
          return { ok: true, value: null };
        case "update_available":
          return { ok: true, value: { available: false, version: null } };
        case "test_host":
          return { ok: true, value: { ok: true, detail: "ok", reason: null } };
        case "app_version":
          return { ok: true, value: "0.1.5" };
        default:
          return { ok: true, value: null };
      }
    } catch (error) {
      return { ok: false, value: error instanceof Refusal ? error.value : String(error) };
    }
  });
  await context.addInitScript(() => {
    type Reply = { ok: boolean; value: unknown };
    const call = (window as unknown as { __native: (n: string, a: unknown, p: boolean) => Promise<Reply> }).__native;
    (window as unknown as { __TARNWICK__: unknown }).__TARNWICK__ = {
      invoke: async (name: string, args?: unknown) => {
        // Whether the page had content on screen when it called, for the window's show-when-painted rule.
        const painted = document.querySelector(".pf-app") !== null;
        const reply = await call(name, args ?? {}, painted);
        if (!reply.ok) throw reply.value;
        return reply.value;
      },
    };
  });
}

function nativeWith(config: Record<string, unknown> | null, handlers: Record<string, Handler> = {}): Native {
  return { config, calls: [], handlers };
}

const callsOf = (native: Native, name: string) => native.calls.filter((c) => c.name === name).map((c) => c.args);

const BASE_DOC = { addedIds: ["prod", "stg"], defaultId: "prod", recent: [], hotkey: ["cmd", "shift", "7"] };

// ---- QR code: what is on screen, read back ----

/** Reads the QR code as Chromium painted it: an element screenshot, decoded by jsQR. */
async function readQr(page: Page): Promise<ReturnType<typeof jsQR>> {
  const png = await page.locator(".pf-qr").screenshot();
  const { data, width, height } = await page.evaluate(async (base64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${base64}`;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d")!;
    ctx.drawImage(img, 0, 0);
    const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return { data: Array.from(pixels.data), width: pixels.width, height: pixels.height };
  }, png.toString("base64"));
  return jsQR(Uint8ClampedArray.from(data), width, height);
}

// ---- tests ----

describe("every tab, light and dark", () => {
  it.each(["light", "dark"] as const)("%s", async (scheme) => {
    const context = await newContext({ colorScheme: scheme });
    try {
      const watched = await open(context);
      const { page } = watched;
      expect(await page.evaluate(() => document.documentElement.classList.contains("theme-dark"))).toBe(scheme === "dark");
      for (const tab of TABS) {
        await page.getByRole("button", { name: T[`nav.${tab}`], exact: true }).click();
        await page.locator(`.pf-pane[data-tab="${tab}"]`).waitFor();
        if (tab !== "about") expect(await heading(page)).toBe(T[`nav.${tab}`]);
        // The hosts' first checks (demo: 1.3 s) settle before the picture is taken.
        if (tab === "hosts") await page.getByRole("button", { name: T["prefs.checkAllAria"] }).and(page.locator(":enabled")).waitFor();
        await shoot(page, `preferences-${tab}-${scheme}`);
      }

      // The sheets, over the Hosts tab and About.
      await page.getByRole("button", { name: T["nav.hosts"], exact: true }).click();
      await page.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }).click();
      await settle(page);
      await hostRow(page, "prod").getByRole("button", { name: T["prefs.diagnostics"] }).click();
      await page.getByRole("dialog").locator('[data-overall]:not([data-overall="running"])').waitFor();
      await shoot(page, `preferences-diagnostics-${scheme}`);
      await page.keyboard.press("Escape");
      await hostRow(page, "prod").getByRole("button", { name: T["prefs.pairAction"] }).click();
      await shoot(page, `preferences-pairing-${scheme}`);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: T["prefs.addManually"] }).click();
      await shoot(page, `preferences-add-host-${scheme}`);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: T["nav.about"], exact: true }).click();
      await page.getByRole("button", { name: T["prefs.diagnosticLogs"] }).click();
      await shoot(page, `preferences-logs-${scheme}`);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });
});

describe("app mode", () => {
  it("shows itself once painted, at the tab the address names, and follows the shell's tab script", async () => {
    const native = nativeWith({ ...BASE_DOC, hotkey: ["ctrl", "opt", "b"] });
    const context = await newContext();
    try {
      await withNative(context, native);
      const watched = await open(context, "#hotkey");
      const { page } = watched;
      expect(await heading(page)).toBe(T["nav.hotkey"]);
      await expect.poll(() => callsOf(native, "preferences_ready").length).toBe(1);
      const ready = native.calls.find((c) => c.name === "preferences_ready")!;
      expect(ready.painted).toBe(true);
      expect(native.calls.map((c) => c.name).slice(0, 3)).toEqual(["list_hosts", "get_config", "set_hotkey"]);

      // The script the shell evaluates in an open window.
      await page.evaluate("window.location.hash = 'recent'");
      await expect.poll(() => heading(page)).toBe(T["nav.recent"]);
      await page.evaluate("window.location.hash = 'nonsense'");
      expect(await heading(page)).toBe(T["nav.recent"]);

      // Both strips at the top move the window.
      expect(await page.locator("[data-tarnwick-drag]").count()).toBe(2);
      const strips = await page.locator("[data-tarnwick-drag]").evaluateAll((els) =>
        els.map((el) => Math.round(el.getBoundingClientRect().height)),
      );
      expect(strips).toEqual([38, 38]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("adds hosts from the SSH configuration and by hand, orders, defaults and removes them", async () => {
    const native = nativeWith({ ...BASE_DOC, addedIds: ["prod"] });
    const context = await newContext({ viewport: { width: 720, height: 900 } });
    try {
      await withNative(context, native);
      const watched = await open(context, "#hosts");
      const { page } = watched;

      // From ~/.ssh/config, with a folder of its own.
      await page.getByRole("option", { name: /staging/ }).click();
      await settle(page);
      const form = page.locator('[data-add-form="stg"]');
      await form.getByRole("textbox").fill("/srv/staging");
      await form.getByRole("button", { name: T["prefs.addToTarnwick"] }).click();
      await hostRow(page, "stg").waitFor();
      expect(native.config).toMatchObject({ addedIds: ["prod", "stg"], folders: { stg: "/srv/staging" } });

      // By hand.
      await page.getByRole("button", { name: T["prefs.addManually"] }).click();
      const sheet = page.getByRole("dialog");
      await sheet.getByRole("textbox", { name: T["field.name"], exact: true }).fill("Büro");
      await sheet.getByRole("textbox", { name: T["field.user"] }).fill("jörg");
      await sheet.getByRole("textbox", { name: T["field.address"] }).fill("10.0.0.5");
      await sheet.getByRole("button", { name: T["ob.testConnection"] }).click();
      await sheet.getByText(T["ob.reachable"]).waitFor();
      expect(callsOf(native, "test_host").at(-1)).toEqual({ target: "jörg@10.0.0.5" });
      await sheet.getByRole("textbox", { name: T["field.address"] }).press("Enter");
      await sheet.waitFor({ state: "detached" });
      expect(native.config).toMatchObject({
        addedIds: ["prod", "stg", "b-ro"],
        manualHosts: [{ id: "b-ro", name: "Büro", user: "jörg", address: "10.0.0.5", online: true, manual: true }],
      });
      expect(await page.getByRole("button", { name: `${T["prefs.collapse"]} Büro` }).getAttribute("aria-expanded")).toBe("true");

      // Order, default, removal.
      await page.getByRole("button", { name: tr("prefs.moveUpAria", { host: "Büro" }) }).click();
      expect(native.config!.addedIds).toEqual(["prod", "b-ro", "stg"]);
      await hostRow(page, "b-ro").getByRole("button", { name: T["prefs.setAsDefault"] }).click();
      expect(native.config!.defaultId).toBe("b-ro");
      await page.getByRole("button", { name: tr("prefs.removeAria", { host: "Büro" }) }).first().click();
      await hostRow(page, "b-ro").waitFor({ state: "detached" });
      expect(native.config).toMatchObject({ addedIds: ["prod", "stg"], defaultId: "prod", manualHosts: [] });
      expect(await page.locator(".pf-poolfoot").textContent()).toBe(
        `${tr("prefs.hostsInPre", { count: 3 })} ~/.ssh/config · ${tr("prefs.hostsAdded", { added: 2 })}.`,
      );
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("runs diagnostics, measures and cleans up storage, and opens a terminal", async () => {
    let runs = 0;
    const native = nativeWith(
      { ...BASE_DOC, settings: { folder: "/var/shots/" } },
      {
        diagnose: () => {
          runs += 1;
          return [
            { label: "SSH reachable", status: "ok", detail: "dev@10.0.1.20" },
            { label: "Authentication", status: "ok", detail: "agent" },
            { label: "Remote folder writable", status: "ok", detail: "/var/shots" },
            { label: "Round-trip latency", status: runs === 1 ? "warn" : "ok", detail: "120 ms" },
          ];
        },
        host_storage: () => ({ count: 4, kb: 3072 }),
        host_cleanup: () => 4,
      },
    );
    const context = await newContext({ viewport: { width: 720, height: 900 } });
    try {
      await withNative(context, native);
      const watched = await open(context, "#hosts");
      const { page } = watched;
      await page.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }).click();
      await settle(page);
      const row = hostRow(page, "prod");

      await row.getByRole("button", { name: T["prefs.diagnostics"] }).click();
      const sheet = page.getByRole("dialog");
      await sheet.getByText(T["prefs.diagWarnings"]).waitFor();
      expect(callsOf(native, "diagnose")).toEqual([{ alias: "prod", folder: "/var/shots" }]);
      await sheet.getByRole("button", { name: T["prefs.runAgain"] }).click();
      await sheet.getByText(T["prefs.diagAllPassed"]).waitFor();
      await sheet.getByRole("button", { name: T["prefs.close"] }).last().click();

      await row.getByRole("button", { name: T["prefs.storage"] }).click();
      await row.getByText(tr("prefs.storageLine", { n: 4, size: "3.0 MB" })).waitFor();
      await row.getByRole("button", { name: T["prefs.cleanup"] }).click();
      await row.getByRole("button", { name: tr("prefs.cleanupConfirm", { n: 4 }) }).click();
      await row.getByText(tr("prefs.cleanupDone", { n: 4 })).waitFor();
      expect(callsOf(native, "host_storage")).toEqual([{ target: "prod", folder: "/var/shots" }]);
      expect(callsOf(native, "host_cleanup")).toEqual([{ target: "prod", folder: "/var/shots" }]);

      await row.getByRole("button", { name: T["prefs.openTerminal"] }).click();
      await expect.poll(() => callsOf(native, "open_terminal")).toEqual([{ target: "prod" }]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it.each([
    { name: "an ASCII host", hostId: "prod", label: "prod-box", doc: {}, payload: { alias: "prod-box", folder: "/tmp/tarnwick", hostname: "10.0.1.20", user: "dev" } },
    {
      name: "a host named outside ASCII",
      hostId: "b-ro-t",
      label: "Büro 東京",
      doc: {
        addedIds: ["b-ro-t"],
        manualHosts: [{ id: "b-ro-t", name: "Büro 東京", user: "jörg", address: "büro.lan", online: true, manual: true }],
        folders: { "b-ro-t": "/home/jörg/Bildschirmfotos" },
      },
      payload: { alias: "Büro 東京", folder: "/home/jörg/Bildschirmfotos", hostname: "büro.lan", user: "jörg" },
    },
  ])("pairs $name: the QR code reads back as the pairing text, which is copied and installs the phone's key", async ({ hostId, label, doc, payload }) => {
    const native = nativeWith({ ...BASE_DOC, ...doc });
    const context = await newContext({ viewport: { width: 720, height: 760 } });
    try {
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
      await withNative(context, native);
      const watched = await open(context, "#hosts");
      const { page } = watched;
      await page.getByRole("button", { name: `${T["prefs.expand"]} ${label}` }).click();
      await settle(page);
      await hostRow(page, hostId).getByRole("button", { name: T["prefs.pairAction"] }).click();

      const expected = JSON.stringify({ ...payload, kind: "tarnwick-host", port: 22, v: 1 }, Object.keys({ ...payload, kind: 0, port: 0, v: 0 }).sort());
      const read = await readQr(page);
      expect(read).not.toBeNull();
      expect(read!.data).toBe(expected);
      expect(read!.binaryData).toEqual([...new TextEncoder().encode(expected)]);
      expect(await page.getByRole("img", { name: T["prefs.pairTitle"] }).getAttribute("viewBox")).toMatch(/^0 0 \d+ \d+$/);

      // "Copied" shows for 1.4 s only.
      const copied = await shownOnce(page, "button", T["prefs.pairCopied"]);
      await page.getByRole("button", { name: T["prefs.pairCopy"] }).click();
      await copied();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(expected);

      const install = page.getByRole("button", { name: tr("prefs.pairAuthInstall", { host: label }) });
      const keyField = page.getByRole("textbox", { name: T["prefs.pairAuthTitle"] });
      await keyField.fill(`ssh-ed25519 ${"A".repeat(59)} phone`);
      expect(await install.isDisabled()).toBe(true);
      const key = `ssh-ed25519 ${"A".repeat(68)} my phone`;
      await keyField.fill(` ${key} `);
      await install.click();
      await page.getByText(T["prefs.pairAuthDone"]).waitFor();
      const target = hostId === "prod" ? "prod" : "jörg@büro.lan";
      expect(callsOf(native, "install_pubkey")).toEqual([{ target, key }]);
      await shoot(page, `preferences-pairing-${hostId === "prod" ? "ascii" : "utf8"}`);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("records a shortcut, and shows a refused one with the default in force", async () => {
    const native = nativeWith(BASE_DOC, {
      set_hotkey: (args) => {
        if (args.accelerator === "Cmd+Alt+T") throw new Refusal("Ctrl+Alt+T is already grabbed by another client");
        return null;
      },
    });
    const context = await newContext();
    try {
      await withNative(context, native);
      const watched = await open(context, "#hotkey");
      const { page } = watched;
      const recorder = page.getByRole("button", { name: T["hotkey.record"] });

      await recorder.click();
      await page.keyboard.press("Control+Alt+KeyK");
      await expect.poll(() => callsOf(native, "set_hotkey").at(-1)).toEqual({ accelerator: "Cmd+Alt+K" });
      expect(native.config!.hotkey).toEqual(["cmd", "opt", "K"]);
      expect(await page.locator("[data-refusal]").count()).toBe(0);

      await recorder.click();
      await page.keyboard.press("Control+Alt+KeyT");
      const refusal = page.locator("[data-refusal]");
      await refusal.waitFor();
      expect(await refusal.textContent()).toContain("Ctrl+Alt+T is already grabbed by another client");
      expect(await refusal.textContent()).toContain(T["prefs.hotkeyInForce"]);
      expect(native.config!.hotkey).toEqual(["cmd", "shift", "7"]);
      await shoot(page, "preferences-hotkey-refused");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("says that no shortcut is in force when the default is refused too, and keeps the user's choice", async () => {
    const native = nativeWith(BASE_DOC, {
      set_hotkey: (args) => {
        throw new Refusal({ error: `the shortcut "${String(args.accelerator)}" is taken`, inForce: null });
      },
    });
    const context = await newContext();
    try {
      await withNative(context, native);
      const watched = await open(context, "#hotkey");
      const { page } = watched;
      await page.getByRole("button", { name: T["hotkey.record"] }).click();
      await page.keyboard.press("Control+Alt+KeyJ");
      const refusal = page.locator("[data-refusal]");
      await refusal.waitFor();
      expect(await refusal.textContent()).toContain('the shortcut "Cmd+Alt+J" is taken');
      expect(await refusal.locator("[data-in-force]").getAttribute("data-in-force")).toBe("none");
      expect(await refusal.textContent()).toContain(T["prefs.hotkeyNoneInForce"]);
      expect(native.config!.hotkey).toEqual(["cmd", "opt", "J"]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("shows the shortcut refused at start-up as soon as the Hotkey tab opens", async () => {
    const native = nativeWith(BASE_DOC, {
      // The boot's own send is refused as well: another program holds the keys.
      set_hotkey: () => {
        throw new Refusal({ error: 'the shortcut "Cmd+Shift+7" is taken', inForce: null });
      },
      hotkey_status: () => ({
        inForce: null,
        refused: { accelerator: "CmdOrCtrl+Shift+7", error: 'the shortcut "CmdOrCtrl+Shift+7" is taken' },
      }),
    });
    const context = await newContext();
    try {
      await withNative(context, native);
      const watched = await open(context, "#hotkey");
      const { page } = watched;
      const refusal = page.locator("[data-refusal]");
      await refusal.waitFor();
      expect(await refusal.textContent()).toContain('the shortcut "CmdOrCtrl+Shift+7" is taken');
      expect(await refusal.locator("kbd").allTextContents()).toEqual(["Ctrl", "Shift", "7"]);
      expect(await refusal.textContent()).toContain(T["prefs.hotkeyNoneInForce"]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("tells the user when no terminal program can be found", async () => {
    const native = nativeWith({ ...BASE_DOC }, {
      open_terminal: () => {
        throw new Refusal("noTerminal");
      },
    });
    const context = await newContext({ viewport: { width: 720, height: 900 } });
    try {
      await withNative(context, native);
      const watched = await open(context, "#hosts");
      const { page } = watched;
      await page.getByRole("button", { name: `${T["prefs.expand"]} prod-box` }).click();
      await settle(page);
      await hostRow(page, "prod").getByRole("button", { name: T["prefs.openTerminal"] }).click();
      await page.locator("[data-terminal-missing]").waitFor();
      expect(await page.locator("[data-terminal-missing]").textContent()).toBe(T["prefs.noTerminal"]);
      expect(callsOf(native, "open_terminal")).toEqual([{ target: "prod" }]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("gives up a refused folder when the field is left, so the folder it shows is the one the next beam uses", async () => {
    const native = nativeWith({ ...BASE_DOC }, {
      clipboard_image: () => ({ present: true, width: 4, height: 2, thumb: null }),
      beam: ({ folder }) => ({ path: `${folder}/tarnwick-1.png`, sentence: `${folder}/tarnwick-1.png`, preview: null }),
    });
    const context = await newContext();
    try {
      await withNative(context, native);
      const watched = await open(context);
      const { page } = watched;
      const field = page.getByRole("textbox", { name: T["prefs.defaultFolder"] });
      await field.click();
      await field.selectText();
      // Typed key by key: "/tmp/nu" passes the check on the way to the blank that fails it.
      await field.pressSequentially("/tmp/nu beams/");
      await page.getByText(T["ob.noSpaces"]).waitFor();
      await field.blur();
      await page.getByText(tr("prefs.folderKept", { typed: "/tmp/nu beams/", folder: "/tmp/tarnwick" })).waitFor();
      expect(await field.inputValue()).toBe("/tmp/tarnwick");
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), KEY);
      expect(stored.settings.folder).toBe("/tmp/tarnwick");
      expect((native.config?.settings as Record<string, unknown>).folder).toBe("/tmp/tarnwick");

      // The popover, in the same web context, beams right after.
      const popover = await context.newPage();
      await popover.goto(`${server.origin}/index.html`);
      const beam = popover.getByRole("button", { name: T["pop.beam"] });
      await expect.poll(() => beam.isEnabled()).toBe(true);
      await beam.click();
      await expect.poll(() => callsOf(native, "beam")).toEqual([{ alias: "prod", folder: "/tmp/tarnwick", hud: false }]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("checks for an update and installs it", async () => {
    const native = nativeWith(BASE_DOC, {
      update_available: () => ({ available: true, version: "0.1.6" }),
      update_check: () => ({ available: true, version: "0.1.6" }),
      // On success the program restarts and never answers.
      update_install: () => new Promise(() => {}),
    });
    const context = await newContext();
    try {
      await withNative(context, native);
      const watched = await open(context, "#about");
      const { page } = watched;
      await page.locator(".pf-nav-dot").waitFor();
      expect(await page.locator(".pf-about__version").textContent()).toBe(tr("prefs.aboutVersion", { v: "0.1.5" }));
      await page.getByRole("button", { name: T["prefs.checkUpdates"] }).click();
      await page.getByText(tr("prefs.updateAvailable", { v: "0.1.6" })).waitFor();
      await page.getByRole("button", { name: T["prefs.updateInstall"] }).click();
      await page.getByText(T["prefs.updateInstalling"]).waitFor();
      expect(callsOf(native, "update_install")).toHaveLength(1);

      // The website opens through the shell, which takes https addresses only.
      await page.getByRole("link", { name: T["prefs.website"] }).click();
      await expect.poll(() => callsOf(native, "open_url")).toEqual([{ url: "https://tarnwick.app" }]);
      expect(context.pages()).toHaveLength(1);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });
});

describe("demo mode", () => {
  it("keeps local storage as the only place it writes", async () => {
    const context = await newContext();
    try {
      const watched = await open(context, "#general");
      const { page } = watched;
      await page.getByRole("tab", { name: T["prefs.appearanceDark"] }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains("theme-dark"));
      const doc = await page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY);
      expect(doc.settings.appearance).toBe("dark");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });
});
