import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, shoot, watch, type Chromium, type TestContext, type Watched } from "./browser";
import { callsOf, hudScript, installFakeBridge, pngDataUrl, type Replies } from "./popoverBridge";
import { startServer, type PageServer } from "./server";

const KEY = "tarnwick.config.v1";
const DIST = inject("dist");
let browser: Chromium;
let server: PageServer;
let thumb: string;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
  const scratch = await browser.newContext();
  thumb = await pngDataUrl(await scratch.newPage(), 160, 90);
  await scratch.close();
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

interface HudOptions {
  replies?: Replies;
  doc?: unknown;
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
}

/** The HUD window (360 × 120) in app mode, with the fake bridge. */
async function openHud(options: HudOptions = {}): Promise<{ context: TestContext; watched: Watched; page: Page }> {
  const context = await browser.newContext({
    viewport: { width: 360, height: 120 },
    locale: "en-US",
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
  });
  await installFakeBridge(context, { clipboard_preview: { value: thumb }, ...options.replies });
  if (options.doc) {
    await context.addInitScript(([key, text]) => window.localStorage.setItem(key, text), [KEY, JSON.stringify(options.doc)] as const);
  }
  // The shell may push an update before the page has mounted: the script then finds no hook and does nothing.
  await context.addInitScript(hudScript("uploading", "too-early"));
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/hud.html`);
  await watched.page.waitForFunction(() => typeof window.hudUpdate === "function");
  await watched.page.evaluate(() => document.fonts.ready);
  return { context, watched, page: watched.page };
}

const card = (page: Page) => page.locator(".hud");
const settle = (page: Page) =>
  page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)));

describe("the HUD page", () => {
  it("draws nothing until the first update, then each phase the shell pushes", async () => {
    const { context, watched, page } = await openHud();
    try {
      expect(await page.locator(".hud-stage").innerHTML()).toBe("");

      await page.evaluate(hudScript("uploading", "prod"));
      await expect.poll(() => page.locator(".hud__thumb").getAttribute("src")).toBe(thumb);
      expect(await card(page).getAttribute("data-phase")).toBe("uploading");
      expect(await page.locator(".hud__title").textContent()).toBe("Beaming to prod…");
      expect(await page.locator(".hud__sub").count()).toBe(0);
      await settle(page);
      await shoot(page, "hud-uploading");

      await page.evaluate(hudScript("done", "prod"));
      expect(await page.locator(".hud__title").textContent()).toBe("Beamed to prod");
      expect(await page.locator(".hud__sub").textContent()).toBe("Copied to clipboard");
      // The thumbnail of the upload stays, fetched once.
      expect(await page.locator(".hud__thumb").getAttribute("src")).toBe(thumb);
      expect(await callsOf(page, "clipboard_preview")).toHaveLength(1);
      expect(await page.locator(".hud__beam").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe("rgb(40, 167, 69)");
      await shoot(page, "hud-done");

      for (const [code, title, sub] of [
        ["auth", "prod refused the key.", "Permission denied (publickey)"],
        ["perm", "Remote folder isn’t writable.", "mkdir /tmp/tarnwick: permission denied"],
        ["timeout", "Couldn’t reach prod.", "The SSH connection failed."],
        ["local", "Problem on this computer.", "The clipboard or local disk failed, not prod."],
        ["invalid", "Host address or folder isn’t valid.", "Nothing was sent to prod."],
      ]) {
        await page.evaluate(hudScript("failed", "prod", code));
        expect(await page.locator(".hud__title").textContent()).toBe(title);
        expect(await page.locator(".hud__sub").textContent()).toBe(sub);
        expect(await page.locator(".hud__mark--failed").count()).toBe(1);
        await shoot(page, `hud-failed-${code}`);
      }
      expect(watched.problems).toEqual([]);
      expect(await watched.violations()).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("shows a host text with quotes, backslashes and markup as text", async () => {
    const { context, watched, page } = await openHud();
    try {
      const host = `x"y\\z<img src=x onerror="window.__owned=1">`;
      await page.evaluate(hudScript("failed", host, "auth"));
      expect(await page.locator(".hud__title").textContent()).toBe(`${host} refused the key.`);
      expect(await page.locator(".hud img:not(.hud__thumb)").count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
      expect(watched.problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("keeps its last update for the shell to hide, fully shown well before the 1.6 s hide", async () => {
    const { context, page } = await openHud();
    try {
      await page.evaluate(hudScript("uploading", "prod"));
      await page.evaluate(hudScript("done", "prod"));
      // The entrance is over long before the shell hides the panel 1,600 ms after "done"...
      const entrance = await card(page).evaluate((e) =>
        e.getAnimations().map((a) => Number(a.effect?.getComputedTiming().endTime ?? 0)),
      );
      expect(Math.max(0, ...entrance)).toBeLessThan(400);
      // Waited for by a timer of the page, set after "done": it fires after any the page set then for 1.6 s.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1800)));
      // ...and the page never hides itself: the panel keeps showing "done" until the shell orders it out.
      expect(await card(page).getAttribute("data-phase")).toBe("done");
      expect(await card(page).evaluate((e) => getComputedStyle(e).opacity)).toBe("1");

      // The next upload replaces it at once and enters again. The entrance is recorded as it starts: on a
      // loaded machine it may be over before the test could look at the card's running animations.
      await page.evaluate(() => {
        const started: string[] = [];
        (window as unknown as { __started: string[] }).__started = started;
        document.addEventListener("animationstart", (e) => started.push(e.animationName), true);
      });
      await page.evaluate(hudScript("uploading", "stg"));
      expect(await page.locator(".hud__title").textContent()).toBe("Beaming to stg…");
      await page.waitForFunction(() => (window as unknown as { __started: string[] }).__started.includes("hud-enter"));
    } finally {
      await context.close();
    }
  });

  it("hands over to the popover when clicked", async () => {
    const { context, page } = await openHud();
    try {
      await page.evaluate(hudScript("failed", "prod", "timeout"));
      await card(page).click();
      expect((await callsOf(page)).map((c) => c.name)).toEqual(["hud_open"]);
    } finally {
      await context.close();
    }
  });

  it("keeps the placeholder when there is no preview", async () => {
    const { context, page } = await openHud({ replies: { clipboard_preview: { value: null } } });
    try {
      await page.evaluate(hudScript("uploading", "prod"));
      await expect.poll(() => callsOf(page, "clipboard_preview").then((c) => c.length)).toBe(1);
      expect(await page.locator(".hud__thumb").count()).toBe(0);
      expect(await card(page).locator("span").first().evaluate((e) => getComputedStyle(e).width)).toBe("44px");
    } finally {
      await context.close();
    }
  });

  it("with reduced motion shows the card without its slide and pulses the lane", async () => {
    const { context, page } = await openHud({ reducedMotion: "reduce" });
    try {
      await page.evaluate(hudScript("uploading", "prod"));
      const motion = await page.evaluate(() => ({
        card: document.querySelector(".hud")!.getAnimations().length,
        beam: getComputedStyle(document.querySelector(".hud__beam")!).animationName,
        width: getComputedStyle(document.querySelector(".hud__beam")!).width,
        lane: getComputedStyle(document.querySelector(".hud__lane")!).width,
      }));
      expect(motion.card).toBe(0);
      expect(motion.beam).toBe("hud-pulse");
      expect(motion.width).toBe(motion.lane);
    } finally {
      await context.close();
    }
  });

  it("speaks the stored language from the first update, and follows a dark system", async () => {
    const { context, page } = await openHud({ doc: { settings: { locale: "de" } }, colorScheme: "dark" });
    try {
      await page.evaluate(hudScript("done", "prod"));
      expect(await page.locator(".hud__title").textContent()).toBe("An prod gesendet");
      expect(await page.evaluate(() => document.documentElement.classList.contains("theme-dark"))).toBe(true);
      await settle(page);
      await shoot(page, "hud-done-dark-de");
    } finally {
      await context.close();
    }
  });
});
