// A new user in the built popover page in Chromium: empty storage, no config.json (`get_config` null), through
// the first-run flow to the popover view, once with a host of the SSH configuration and once with a host
// entered by hand; every step is kept as a screenshot in light and dark.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, shoot, watch, type Chromium, type TestContext, type Watched } from "./browser";
import { answer, callsOf, installFakeBridge, type Replies } from "./popoverBridge";
import { startServer, type PageServer } from "./server";

const KEY = "tarnwick.config.v1";
const DIST = inject("dist");
const HOSTS = [
  { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true },
  { id: "stg", name: "staging", user: "deploy", address: "10.0.2.14", online: true },
  { id: "gpu", name: "gpu-trainer", user: "ml", address: "10.0.7.3", online: true },
];
const SCHEMES = ["light", "dark"] as const;

let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

/** The popover window at a first start: nothing stored in the page, nothing on the native side. */
async function openFirstRun(
  colorScheme: "light" | "dark",
  replies: Replies,
  { locale = "en-US", viewport = { width: 366, height: 560 } } = {},
): Promise<{ context: TestContext; watched: Watched; page: Page }> {
  const context = await browser.newContext({ viewport, locale, colorScheme });
  await installFakeBridge(context, {
    get_config: { value: null },
    clipboard_image: { value: { present: true, width: 1280, height: 720, thumb: null } },
    update_available: { value: { available: false, version: "0.1.5" } },
    ...replies,
  });
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/index.html`);
  await watched.page.waitForSelector(".tw-wrap .ob-card");
  await watched.page.evaluate(() => document.fonts.ready);
  return { context, watched, page: watched.page };
}

/** Lets the step's entrance and any finite transition end, so a screenshot shows the settled state. */
const settle = (page: Page) =>
  page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)),
  );

/** The welcome once its mark has beamed in and come to rest. */
async function shootWelcome(page: Page, name: string): Promise<void> {
  await page.waitForSelector(".ob-welcome svg.bm:not(.bm-uploading):not(.bm-landing)");
  await settle(page);
  await shoot(page, name);
}

async function expectClean(watched: Watched): Promise<void> {
  expect(watched.problems).toEqual([]);
  expect(await watched.violations()).toEqual([]);
}

/** The popover window is as tall as the flow's content after every step. */
async function expectHeightSynced(page: Page): Promise<void> {
  const wrap = await page.evaluate(() => Math.ceil(document.querySelector(".tw-wrap")!.getBoundingClientRect().height));
  expect((await callsOf(page, "resize_popover")).at(-1)?.args).toEqual({ height: wrap });
}

describe("a new user", () => {
  it.each(SCHEMES)("picks a host of the SSH configuration and beams to it (%s)", async (scheme) => {
    const { context, watched, page } = await openFirstRun(scheme, {
      list_hosts: { value: HOSTS },
      test_host: "hold",
      beam: "hold",
    });
    try {
      expect(await page.evaluate(() => typeof window.twBeam)).toBe("undefined");
      await shootWelcome(page, `onboarding-${scheme}-welcome`);

      await page.getByRole("button", { name: "Get started" }).click();
      await page.getByText("Where should beams go?").waitFor();
      expect(await page.locator(".obA-host").allTextContents()).toEqual(["prod-box10.0.1.20", "staging10.0.2.14", "gpu-trainer10.0.7.3"]);
      // The first host has the focus: the keyboard alone gets through the list.
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("prod-box10.0.1.20");
      await settle(page);
      await expectHeightSynced(page);
      await shoot(page, `onboarding-${scheme}-choose`);

      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.getByText("Almost done").waitFor();
      await settle(page);
      await expectHeightSynced(page);
      await shoot(page, `onboarding-${scheme}-almost-done`);

      // The Test button has the focus.
      await page.keyboard.press("Enter");
      await page.getByText("Connecting to staging…").waitFor();
      expect((await callsOf(page, "test_host")).map((c) => c.args)).toEqual([{ target: "stg" }]);
      await shoot(page, `onboarding-${scheme}-testing`);
      await answer(page, "test_host", { value: { ok: false, detail: "", reason: "unknown" } });
      await page.getByText("staging didn’t answer.").waitFor();
      await settle(page);
      await shoot(page, `onboarding-${scheme}-test-failed`);
      await page.getByRole("button", { name: "Retry" }).click();
      await answer(page, "test_host", { value: { ok: true, detail: "", reason: null } });
      await page.getByText("Reachable · folder is writable").waitFor();
      await settle(page);
      await shoot(page, `onboarding-${scheme}-test-ok`);

      await page.getByRole("button", { name: "Start using Tarnwick" }).click();
      await page.locator(".pv-card").waitFor();
      const saved = (await callsOf(page, "set_config")).at(-1)!.args.value as Record<string, unknown>;
      expect(saved).toMatchObject({ addedIds: ["stg"], defaultId: "stg", setupComplete: true, manualHosts: [] });
      expect(await page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY)).toEqual(saved);

      await page.getByRole("button", { name: "Beam screenshot" }).click();
      await page.getByText("Beaming to staging…").waitFor();
      expect((await callsOf(page, "beam")).map((c) => c.args)).toEqual([{ alias: "stg", folder: "/tmp/tarnwick", hud: false }]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("shows a refused shortcut at once, with what is in force instead", async () => {
    const { context, watched, page } = await openFirstRun("light", {
      list_hosts: { value: HOSTS },
      set_hotkey: { error: { error: 'the shortcut "Cmd+Alt+T" is taken: another program holds these keys', inForce: "CmdOrCtrl+Shift+7" } },
    });
    try {
      await page.getByRole("button", { name: "Get started" }).click();
      await page.getByText("Where should beams go?").waitFor();
      await page.keyboard.press("Enter");
      await page.getByText("Almost done").waitFor();
      await page.getByRole("button", { name: "Record" }).click();
      await page.keyboard.press("Control+Alt+KeyT");
      const refusal = page.locator("[data-refusal]");
      await refusal.waitFor();
      expect(await refusal.textContent()).toContain("another program holds these keys");
      expect(await refusal.locator("kbd").allTextContents()).toEqual(["Ctrl", "Alt", "T", "Ctrl", "Shift", "7"]);
      // What is stored is the shortcut in force, not the refused one.
      await expect.poll(async () => ((await callsOf(page, "set_config")).at(-1)?.args.value as { hotkey?: unknown })?.hotkey).toEqual(["cmd", "shift", "7"]);
      await settle(page);
      await shoot(page, "onboarding-hotkey-refused");
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  // The two sizes the suite gives the popover's window.
  it.each([
    { width: 366, height: 560 },
    { width: 366, height: 540 },
  ])("reads the shortcut's label whole in Japanese ($width×$height)", async (viewport) => {
    const { context, watched, page } = await openFirstRun("light", { list_hosts: { value: HOSTS } }, { locale: "ja-JP", viewport });
    try {
      await page.locator(".ob-welcome .tw-btn").first().click();
      await page.locator(".obA-host").first().waitFor();
      await page.keyboard.press("Enter");
      const label = page.locator(".ob-options__label");
      await label.waitFor();
      await settle(page);
      expect(await label.textContent()).toBe("グローバルショートカット");
      const layout = await label.evaluate((element) => {
        const range = document.createRange();
        range.selectNodeContents(element);
        const card = element.closest(".ob-options")!.getBoundingClientRect();
        const keys = element.parentElement!.querySelector(".tw-push")!.getBoundingClientRect();
        return {
          lines: range.getClientRects().length,
          keysInside: keys.left >= card.left && keys.right <= card.right && keys.bottom <= card.bottom,
        };
      });
      expect(layout).toEqual({ lines: 1, keysInside: true });
      await shoot(page, `onboarding-ja-almost-done-${viewport.width}x${viewport.height}`);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it.each(SCHEMES)("with an empty SSH configuration adds a host by hand and beams to it (%s)", async (scheme) => {
    const { context, watched, page } = await openFirstRun(scheme, {
      list_hosts: { value: [] },
      test_host: "hold",
      beam: "hold",
    });
    try {
      await shootWelcome(page, `onboarding-${scheme}-empty-welcome`);
      await page.getByRole("button", { name: "Get started" }).click();
      await page.getByText("No hosts in your SSH config").waitFor();
      await settle(page);
      await shoot(page, `onboarding-${scheme}-add-form`);

      // Typing starts in the name field.
      await page.keyboard.type("Lab box");
      await page.getByPlaceholder("dev", { exact: true }).fill("me");
      await page.getByPlaceholder("10.4.0.12").fill("lab.lan:2222");
      await page.getByText("No “:” — ports and IPv6 addresses can’t be used.").waitFor();
      await page.locator(".tw-field").filter({ hasText: "Remote folder" }).locator("input").fill("shots");
      await page.getByText("Use a full path starting with “/”.").waitFor();
      expect(await page.getByRole("button", { name: "Add host" }).isDisabled()).toBe(true);
      expect(await page.getByRole("button", { name: "Test connection" }).isDisabled()).toBe(true);
      await settle(page);
      await shoot(page, `onboarding-${scheme}-add-form-refused`);

      await page.getByPlaceholder("10.4.0.12").fill("lab.lan");
      await page.locator(".tw-field").filter({ hasText: "Remote folder" }).locator("input").fill("/srv/shots");
      await page.getByRole("button", { name: "Test connection" }).click();
      await page.getByText("Testing…").waitFor();
      expect((await callsOf(page, "test_host")).map((c) => c.args)).toEqual([{ target: "me@lab.lan" }]);
      await answer(page, "test_host", { value: { ok: true, detail: "", reason: null } });
      await page.getByText("Reachable", { exact: true }).waitFor();
      await shoot(page, `onboarding-${scheme}-add-form-tested`);

      // Enter in a field adds the host.
      await page.getByPlaceholder("10.4.0.12").press("Enter");
      await page.getByText("Almost done").waitFor();
      expect(await page.locator(".ob-changehost").textContent()).toContain("/srv/shots");
      await settle(page);
      await expectHeightSynced(page);
      await shoot(page, `onboarding-${scheme}-add-almost-done`);

      await page.getByRole("button", { name: "Start using Tarnwick" }).click();
      await page.locator(".pv-card").waitFor();
      const saved = (await callsOf(page, "set_config")).at(-1)!.args.value as Record<string, unknown>;
      expect(saved).toMatchObject({
        addedIds: ["lab-box"],
        defaultId: "lab-box",
        setupComplete: true,
        manualHosts: [{ id: "lab-box", name: "Lab box", user: "me", address: "lab.lan", folder: "/srv/shots", online: true, manual: true }],
        folders: { "lab-box": "/srv/shots" },
      });

      await page.getByRole("button", { name: "Beam screenshot" }).click();
      await page.getByText("Beaming to Lab box…").waitFor();
      expect((await callsOf(page, "beam")).map((c) => c.args)).toEqual([{ alias: "me@lab.lan", folder: "/srv/shots", hud: false }]);
      await settle(page);
      await shoot(page, `onboarding-${scheme}-popover-after`);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });
});
