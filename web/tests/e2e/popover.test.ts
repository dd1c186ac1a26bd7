import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, shoot, watch, type Chromium, type TestContext, type Watched } from "./browser";
import {
  answer,
  BEAM_TRIGGER,
  callsOf,
  clearCalls,
  hudScript,
  installFakeBridge,
  pngDataUrl,
  setReply,
  type Replies,
} from "./popoverBridge";
import { startServer, type PageServer } from "./server";

const KEY = "tarnwick.config.v1";
const DIST = inject("dist");
const HOSTS = [
  { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true },
  { id: "stg", name: "staging", user: "deploy", address: "10.0.2.14", online: true },
];
const PATH = "/tmp/tarnwick/tarnwick-1718377200000.png";
const SENTENCE = `Use this screenshot: ${PATH}`;

let browser: Chromium;
let server: PageServer;
let thumb: string;
let preview: string;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
  const scratch = await browser.newContext();
  const page = await scratch.newPage();
  [thumb, preview] = [await pngDataUrl(page, 160, 90), await pngDataUrl(page, 480, 270)];
  await scratch.close();
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

interface Options {
  config?: unknown;
  replies?: Replies;
  colorScheme?: "light" | "dark";
}

/** The popover window (366 × 540) in app mode; the fake native side holds `config` as its config.json. */
async function openPopover(options: Options = {}): Promise<{ context: TestContext; watched: Watched; page: Page }> {
  const context = await browser.newContext({
    viewport: { width: 366, height: 540 },
    locale: "en-US",
    colorScheme: options.colorScheme ?? "light",
  });
  const config = options.config === undefined ? { addedIds: ["prod", "stg"], defaultId: "prod", recent: [] } : options.config;
  await installFakeBridge(context, {
    list_hosts: { value: HOSTS },
    get_config: { value: config },
    clipboard_image: { value: { present: true, width: 1280, height: 720, thumb } },
    update_available: { value: { available: false, version: "0.1.5" } },
    test_host: { value: { ok: true, detail: "", reason: null } },
    ...options.replies,
  });
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/index.html`);
  await watched.page.waitForSelector(".tw-wrap .pv-card, .tw-wrap .ob-card");
  await watched.page.evaluate(() => document.fonts.ready);
  return { context, watched, page: watched.page };
}

/** Lets the card's entrance and any finite transition end, so a screenshot shows the settled state. */
const settle = (page: Page) =>
  page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)),
  );
const stored = (page: Page) => page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY);
const beamButton = (page: Page) => page.getByRole("button", { name: "Beam screenshot" });

async function expectClean(watched: Watched): Promise<void> {
  expect(watched.problems).toEqual([]);
  expect(await watched.violations()).toEqual([]);
}

describe("the popover", () => {
  it("beams from the button through every phase, shows what was copied and keeps a small thumbnail", async () => {
    const { context, watched, page } = await openPopover({ replies: { beam: "hold" } });
    try {
      await page.getByText("PNG · 1280 × 720").waitFor();
      await settle(page);
      await shoot(page, "popover-idle");

      await beamButton(page).click();
      await page.getByText("Beaming to prod-box…").waitFor();
      expect((await callsOf(page, "beam")).map((c) => c.args)).toEqual([
        { alias: "prod", folder: "/tmp/tarnwick", hud: false },
      ]);
      await shoot(page, "popover-uploading");

      await answer(page, "beam", { value: { path: PATH, sentence: SENTENCE, preview } });
      await page.getByText("Beamed to prod-box").waitFor();
      expect(await page.locator(".pv-clip .pv-thumb__img").getAttribute("src")).toBe(preview);
      await shoot(page, "popover-landing");

      await page.locator(".pv-done").waitFor();
      expect(await page.locator(".pv-done__head").textContent()).toBe("Copied to clipboard");
      expect(await page.locator(".pv-done__text").textContent()).toBe(SENTENCE);
      expect(await page.locator(".pv-done .tw-accent-strong").allTextContents()).toEqual([PATH]);
      await shoot(page, "popover-done");

      // The history keeps a thumbnail of at most 160 pixels, not the 480-pixel preview.
      const doc = await stored(page);
      expect(doc.recent).toHaveLength(1);
      expect(doc.recent[0]).toMatchObject({ hostId: "prod", hostName: "prod-box", path: PATH });
      const size = await page.evaluate(async (src: string) => {
        const image = new Image();
        image.src = src;
        await image.decode();
        return [image.naturalWidth, image.naturalHeight];
      }, doc.recent[0].thumb);
      expect(size).toEqual([160, 90]);
      expect(doc.reach.prod.ok).toBe(true);
      // And the native side got the document.
      expect((await callsOf(page, "set_config")).at(-1)!.args.value).toMatchObject({ recent: [{ path: PATH }] });

      await beamButton(page).waitFor();
      expect(await page.locator(".pv-done").count()).toBe(0);
      await shoot(page, "popover-idle-after");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("shows each error card with its ways out, and the diagnostics", async () => {
    const { context, watched, page } = await openPopover({
      config: { addedIds: ["prod"], defaultId: "prod", recent: [], folders: { prod: "/srv/shots/" } },
      replies: {
        beam: { error: "auth" },
        diagnose: {
          value: [
            { label: "SSH reachable", status: "fail", detail: "Operation timed out after 10s" },
            { label: "Authentication", status: "skip", detail: "Skipped" },
            { label: "Remote folder writable", status: "skip", detail: "Skipped" },
            { label: "Round-trip latency", status: "skip", detail: "Skipped" },
          ],
        },
      },
    });
    try {
      await beamButton(page).click();
      const cards: [string, string, string[]][] = [
        ["auth", "prod-box refused the key.", ["Try again", "Run diagnostics"]],
        ["perm", "Remote folder isn’t writable.", ["Try again", "Change folder", "Run diagnostics"]],
        ["timeout", "Couldn’t reach prod-box.", ["Try again", "Run diagnostics"]],
        ["invalid", "Host address or folder isn’t valid.", ["Change folder"]],
      ];
      for (const [i, [code, title, buttons]] of cards.entries()) {
        if (i > 0) {
          await setReply(page, "beam", { error: code });
          await page.getByRole("button", { name: "Try again" }).click();
        }
        await page.locator(`.pv-error[data-code="${code}"]`).waitFor();
        expect(await page.locator(".pv-error__title").textContent()).toBe(title);
        expect(await page.locator(".pv-error").getByRole("button").allTextContents()).toEqual(buttons);
        if (buttons.includes("Try again")) {
          await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Try again");
        }
        await settle(page);
        await shoot(page, `popover-failed-${code}`);
        if (code === "perm") expect(await page.locator(".pv-error__detail").textContent()).toBe("mkdir /srv/shots: permission denied");
        if (code === "timeout") {
          await page.getByRole("button", { name: "Run diagnostics" }).click();
          await page.locator(".pv-diag__row").first().waitFor();
          expect((await callsOf(page, "diagnose")).map((c) => c.args)).toEqual([{ alias: "prod", folder: "/srv/shots" }]);
          await shoot(page, "popover-diagnostics");
        }
      }
      // Only the real time-out marked the host unreachable; the later refusal left that as it was.
      expect((await stored(page)).reach.prod.ok).toBe(false);
      await clearCalls(page);
      await page.getByRole("button", { name: "Change folder" }).click();
      expect((await callsOf(page)).map((c) => [c.name, c.args])).toEqual([["open_preferences", { tab: "hosts" }]]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("beams with the HUD when the shortcut's script runs, and shows itself when asked to", async () => {
    const { context, page } = await openPopover({ replies: { beam: { value: { path: PATH, sentence: SENTENCE, preview: null } } } });
    try {
      await page.getByText("PNG · 1280 × 720").waitFor();
      await clearCalls(page);
      expect(await page.evaluate(BEAM_TRIGGER)).toBe(true); // taken
      await expect.poll(() => callsOf(page, "beam").then((c) => c.length)).toBe(1);
      expect((await callsOf(page, "beam"))[0].args).toEqual({ alias: "prod", folder: "/tmp/tarnwick", hud: true });
      expect(await callsOf(page, "show_popover")).toEqual([]);
      // With the HUD the view is ready again 760 ms after the landing, without the result box.
      await beamButton(page).waitFor();
      expect(await page.locator(".pv-done").count()).toBe(0);

      await page.evaluate((key) => {
        const doc = JSON.parse(window.localStorage.getItem(key)!);
        window.localStorage.setItem(key, JSON.stringify({ ...doc, settings: { ...doc.settings, showOnBeam: true } }));
      }, KEY);
      await clearCalls(page);
      await page.evaluate(BEAM_TRIGGER);
      await page.locator(".pv-done").waitFor();
      const asked = (await callsOf(page)).map((c) => c.name);
      expect(asked.filter((n) => n !== "set_config" && n !== "resize_popover")).toEqual([
        "clipboard_image",
        "show_popover",
        "beam",
        // Read again once the beam is over: the clipboard now holds the sentence.
        "clipboard_image",
      ]);
    } finally {
      await context.close();
    }
  });

  it("shows the result of a beam behind the HUD when the HUD is clicked just after it", async () => {
    const { context, watched, page } = await openPopover({
      replies: { beam: { value: { path: PATH, sentence: SENTENCE, preview } } },
    });
    // Real window focus, as the program's windows have it: the popover hears "focus" only when it is shown.
    const focusFollowsWindows = async (p: Page) =>
      (await context.newCDPSession(p)).send("Emulation.setFocusEmulationEnabled", { enabled: false });
    await focusFollowsWindows(page);
    const hud = await context.newPage();
    await focusFollowsWindows(hud);
    try {
      await page.getByText("PNG · 1280 × 720").waitFor();
      await hud.goto(`${server.origin}/hud.html`);
      await hud.waitForFunction(() => typeof window.hudUpdate === "function");
      await hud.bringToFront(); // the popover is hidden: the shortcut beams with the HUD

      await page.evaluate(BEAM_TRIGGER);
      await expect.poll(() => callsOf(page, "beam").then((c) => c.map((b) => b.args))).toEqual([
        { alias: "prod", folder: "/tmp/tarnwick", hud: true },
      ]);
      await hud.evaluate(hudScript("uploading", "prod"));
      await hud.evaluate(hudScript("done", "prod"));
      await hud.locator('.hud[data-phase="done"]').waitFor();
      // Hidden, the popover goes back to ready for the next shortcut.
      await beamButton(page).waitFor();
      expect(await page.locator(".pv-done").count()).toBe(0);

      // The click on the HUD asks the shell to open the popover, which the shell shows and focuses.
      await hud.locator(".hud").click();
      expect(await callsOf(hud, "hud_open")).toHaveLength(1);
      await page.bringToFront();
      await page.locator(".pv-done").waitFor();
      expect(await page.locator(".pv-done__text").textContent()).toBe(SENTENCE);
      expect(await page.locator(".pv-done .tw-accent-strong").allTextContents()).toEqual([PATH]);
      await settle(page);
      await shoot(page, "popover-after-hud-click");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("tells the shell its height once per change", async () => {
    const { context, page } = await openPopover({ replies: { beam: { error: "perm" } } });
    try {
      await page.getByText("PNG · 1280 × 720").waitFor();
      await settle(page);
      const measured = () => page.evaluate(() => Math.ceil(document.querySelector(".tw-wrap")!.getBoundingClientRect().height));
      const sent = () => callsOf(page, "resize_popover").then((calls) => calls.map((c) => c.args.height as number));
      await expect.poll(async () => (await sent()).at(-1)).toBe(await measured());
      const before = await sent();

      await beamButton(page).click();
      await page.locator(".pv-error").waitFor();
      await expect.poll(async () => (await sent()).at(-1)).toBe(await measured());
      const after = await sent();
      expect(after.length).toBeGreaterThan(before.length);
      expect(after.at(-1)).toBeGreaterThan(before.at(-1)!);
      // Never the same height twice in a row.
      expect(after.every((h, i) => i === 0 || h !== after[i - 1])).toBe(true);
      expect(after.every((h) => h > 0)).toBe(true);
    } finally {
      await context.close();
    }
  });

  it("answers Escape and the Preferences keys, but leaves Escape to an open preview or host menu", async () => {
    const { context, page } = await openPopover();
    try {
      await page.getByText("PNG · 1280 × 720").waitFor();
      await clearCalls(page);
      const sent = async () => (await callsOf(page)).map((c) => [c.name, c.args]).filter(([n]) => n !== "clipboard_preview");

      await page.keyboard.press("Control+Comma");
      await page.keyboard.press("Control+Shift+Comma");
      await page.keyboard.press("Control+Alt+Comma");
      expect(await sent()).toEqual([["open_preferences", {}]]);

      await clearCalls(page);
      await page.getByRole("button", { name: "Enlarge clipboard preview" }).click();
      await page.getByRole("dialog").waitFor();
      await page.keyboard.press("Escape");
      expect(await page.getByRole("dialog").count()).toBe(0);

      await page.locator(".pv-hostselect__button").click();
      await page.getByRole("listbox").waitFor();
      await page.keyboard.press("Escape");
      expect(await page.getByRole("listbox").count()).toBe(0);
      expect(await sent()).toEqual([]);

      await page.keyboard.press("Escape");
      expect(await sent()).toEqual([["hide_popover", {}]]);
    } finally {
      await context.close();
    }
  });

  it("shows the update badge and opens About from it", async () => {
    const { context, page } = await openPopover({ replies: { update_available: { value: { available: true, version: "0.2.0" } } } });
    try {
      await page.locator(".pv-gear__dot").waitFor();
      await clearCalls(page);
      await page.getByTitle("Update available").click();
      expect((await callsOf(page)).map((c) => [c.name, c.args])).toEqual([["open_preferences", { tab: "about" }]]);
    } finally {
      await context.close();
    }
  });

  it("follows a dark system", async () => {
    const { context, watched, page } = await openPopover({
      colorScheme: "dark",
      replies: { beam: { value: { path: PATH, sentence: SENTENCE, preview } } },
      config: {
        addedIds: ["prod", "stg"],
        defaultId: "prod",
        recent: [{ id: "r1", hostId: "stg", hostName: "staging", path: "/tmp/tarnwick/older.png", at: Date.now() - 120_000, thumb }],
      },
    });
    try {
      await page.getByText("PNG · 1280 × 720").waitFor();
      expect(await page.locator(".pv-card").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe("rgb(38, 38, 40)");
      await settle(page);
      await shoot(page, "popover-dark-idle");
      await beamButton(page).click();
      await page.locator(".pv-done").waitFor();
      await settle(page);
      await shoot(page, "popover-dark-done");
      await page.locator(".pv-hostselect__button").click();
      await shoot(page, "popover-dark-picker");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("hands the window to the first-run flow on a first start, then shows the view", async () => {
    const { context, watched, page } = await openPopover({ config: null });
    try {
      await page.getByText("Welcome to Tarnwick").waitFor();
      expect(await page.evaluate(() => typeof window.twBeam)).toBe("undefined");
      await page.getByRole("button", { name: "Skip setup" }).click();
      await page.getByText("No host yet").waitFor();
      expect((await callsOf(page, "set_config")).at(-1)!.args.value).toMatchObject({ setupComplete: true, addedIds: [] });

      // Every host gone: the shortcut shows the popover so the card can be seen.
      await clearCalls(page);
      await page.evaluate(BEAM_TRIGGER);
      expect((await callsOf(page)).map((c) => c.name)).toEqual(["show_popover"]);
      await settle(page);
      await shoot(page, "popover-no-host");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });
});
