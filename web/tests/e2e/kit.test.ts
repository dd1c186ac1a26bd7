// The kit and the popover widgets in Chromium, on a demo page built here and served under the release policy:
// what needs real layout, real focus and real motion, plus screenshots of the kit in both themes.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import viteConfig from "../../vite.config";
import { ARTIFACTS, launch, shoot, watch, type Chromium, type TestContext, type Watched } from "./browser";
import { startServer, type PageServer } from "./server";

const DEMO = fileURLToPath(new URL("./kit-demo", import.meta.url));

let out: string;
let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "tarnwick-kit-"));
  await build({
    configFile: false,
    root: DEMO,
    base: "/",
    logLevel: "warn",
    resolve: viteConfig.resolve,
    define: viteConfig.define,
    build: { outDir: out, emptyOutDir: true, modulePreload: { polyfill: false } },
  });
  [browser, server] = await Promise.all([launch(), startServer(out)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
  if (out) rmSync(out, { recursive: true, force: true });
});

type Motion = "reduce" | "no-preference";

async function openDemo(options: { theme?: "light" | "dark"; motion?: Motion } = {}): Promise<Watched & { context: TestContext }> {
  const context = await browser.newContext({
    viewport: { width: 760, height: 900 },
    locale: "en-US",
    reducedMotion: options.motion ?? "no-preference",
  });
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/index.html?theme=${options.theme ?? "light"}`);
  await watched.page.waitForSelector(".demo");
  await watched.page.evaluate(() => document.fonts.ready);
  return { ...watched, context };
}

async function expectClean(watched: Watched): Promise<void> {
  expect(watched.problems).toEqual([]);
  expect(await watched.violations()).toEqual([]);
}

const box = async (locator: Locator) => {
  const b = await locator.boundingBox();
  if (!b) throw new Error("not laid out");
  return b;
};
const css = (locator: Locator, property: string) =>
  locator.evaluate((element, p) => getComputedStyle(element).getPropertyValue(p), property);
const pageEscapes = (page: Page) => page.evaluate(() => (window as unknown as { pageEscapes: { count: number } }).pageEscapes.count);
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? "");

describe("the kit in Chromium", () => {
  it.each(["light", "dark"] as const)("renders cleanly in the %s theme (screenshot kept)", async (theme) => {
    const demo = await openDemo({ theme, motion: "reduce" });
    try {
      await expect.poll(() => demo.page.evaluate(() => document.head.querySelectorAll("style[id^='tw-']").length)).toBe(8);
      await demo.page.screenshot({ path: join(ARTIFACTS, `kit-${theme}.png`), fullPage: true });
      await demo.page.getByTestId("picker-up").getByRole("button").first().click();
      await shoot(demo.page, `kit-${theme}-picker`);
      await demo.page.keyboard.press("Escape");
      await demo.page.getByTestId("open-preview").click();
      await demo.page.getByTestId("stage").screenshot({ path: join(ARTIFACTS, `kit-${theme}-preview.png`) });
      await expectClean(demo);
    } finally {
      await demo.context.close();
    }
  });

  it("lays out the controls at their sizes", async () => {
    const demo = await openDemo();
    try {
      const { page } = demo;
      expect((await box(page.getByTestId("btn-sm"))).height).toBe(22);
      expect((await box(page.getByTestId("btn-md"))).height).toBe(28);
      expect((await box(page.getByTestId("btn-lg"))).height).toBe(36);
      const block = await box(page.getByTestId("btn-block"));
      const section = await box(page.getByTestId("btn-block").locator(".."));
      expect(block.width).toBeCloseTo(section.width - 24, 0);

      const md = page.getByTestId("keys-md").locator("kbd");
      expect(await md.allTextContents()).toEqual(["Ctrl", "Shift", "7"]);
      expect((await box(md.nth(1))).height).toBe(18);
      expect((await box(md.nth(1))).width).toBeGreaterThanOrEqual(18);
      expect((await box(page.getByTestId("keys-lg").locator("kbd").nth(1))).height).toBe(24);

      const dots = await Promise.all(["sm", "md", "lg"].map((s) => box(page.locator(`.tw-dot--${s}`).first())));
      expect(dots.map((d) => d.width)).toEqual([6, 8, 10]);

      const track = page.getByTestId("switch-own").locator(".tw-switch__track");
      expect(await box(track)).toMatchObject({ width: 34, height: 20 });
      expect((await box(page.getByTestId("field-name").locator(".tw-field__box"))).height).toBe(28);
    } finally {
      await demo.context.close();
    }
  });

  it("takes its colours from the theme", async () => {
    const colours = async (theme: "light" | "dark") => {
      const demo = await openDemo({ theme });
      try {
        return {
          primary: await css(demo.page.getByTestId("btn-md"), "background-color"),
          online: await css(demo.page.getByTestId("dot-online"), "background-color"),
          unknown: await css(demo.page.getByTestId("dot-unknown"), "background-color"),
          invalid: await css(demo.page.getByTestId("field-invalid").locator(".tw-field__help"), "color"),
        };
      } finally {
        await demo.context.close();
      }
    };
    expect(await colours("light")).toEqual({
      primary: "rgb(45, 108, 246)",
      online: "rgb(40, 167, 69)",
      unknown: "rgba(0, 0, 0, 0.14)",
      invalid: "rgb(229, 72, 77)",
    });
    expect(await colours("dark")).toEqual({
      primary: "rgb(76, 141, 255)",
      online: "rgb(50, 215, 75)",
      unknown: "rgba(255, 255, 255, 0.18)",
      invalid: "rgb(255, 105, 97)",
    });
  });

  it("moves a switch's knob 14 px, shows the focus ring of a field, and keeps a disabled switch still", async () => {
    const demo = await openDemo({ motion: "reduce" });
    try {
      const { page } = demo;
      const own = page.getByTestId("switch-own");
      const knob = own.locator(".tw-switch__knob");
      const before = await box(knob);
      expect(before.x - (await box(own.locator(".tw-switch__track"))).x).toBe(2);
      await own.click();
      expect((await box(knob)).x - before.x).toBe(14);
      expect(await own.locator("input").isChecked()).toBe(true);

      const disabled = page.locator(".tw-switch--disabled");
      await disabled.click({ force: true });
      expect(await disabled.locator("input").isChecked()).toBe(true);

      const input = page.getByTestId("field-name").locator("input");
      await input.focus();
      expect(await css(page.getByTestId("field-name").locator(".tw-field__box"), "box-shadow")).toContain("rgb(45, 108, 246)");

      // Tab from the last field lands on the first switch, whose track shows the focus ring.
      await page.getByTestId("field-invalid").locator("input").focus();
      await page.keyboard.press("Tab");
      const sound = page.getByTestId("switch-sound");
      expect(await sound.locator("input").evaluate((e) => e === document.activeElement)).toBe(true);
      expect(await css(sound.locator(".tw-switch__track"), "box-shadow")).toContain("rgba(45, 108, 246, 0.4)");
    } finally {
      await demo.context.close();
    }
  });

  it("records Ctrl+Shift+7 as the digit, not the character Shift makes of it", async () => {
    const demo = await openDemo();
    try {
      const { page } = demo;
      await page.getByRole("button", { name: "Record" }).click();
      await page.keyboard.press("Shift");
      await expect.poll(() => page.getByText("Press a shortcut…").count()).toBe(1);
      await page.keyboard.press("Control+Shift+Digit7");
      expect(await page.getByTestId("recorded").textContent()).toBe('["cmd","shift","7"]');
      await page.getByRole("button", { name: "Record" }).click();
      await page.keyboard.press("Alt+KeyK");
      expect(await page.getByTestId("recorded").textContent()).toBe('["opt","K"]');
      await page.getByRole("button", { name: "Record" }).click();
      await page.keyboard.press("Escape");
      expect(await page.getByTestId("recorded").textContent()).toBe('["opt","K"]');
      expect(await pageEscapes(page)).toBe(0);
      await expectClean(demo);
    } finally {
      await demo.context.close();
    }
  });
});

describe("focus in Chromium", () => {
  it("keeps one host row in the tab order and moves between rows with the arrows", async () => {
    const demo = await openDemo();
    try {
      const { page } = demo;
      const list = page.getByRole("listbox", { name: "Hosts" }).first();
      const filter = page.getByPlaceholder("Filter hosts…");
      await filter.focus();
      await page.keyboard.press("Tab");
      expect(await focusedText(page)).toBe("prod-box10.4.0.10");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      expect(await focusedText(page)).toBe("host-3dev@10.4.0.12");
      await page.keyboard.press("End");
      expect(await focusedText(page)).toBe("host-710.4.0.16");
      await page.keyboard.press("Enter");
      expect(await page.getByTestId("last-pick").textContent()).toBe("host-7");
      // Leaving and coming back lands on the row that was active, past no other row.
      await page.keyboard.press("Shift+Tab");
      expect(await page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Filter hosts…");
      await page.keyboard.press("Tab");
      expect(await focusedText(page)).toBe("host-710.4.0.16");
      await page.keyboard.press("Tab");
      expect(await list.evaluate((l) => l.contains(document.activeElement))).toBe(false);
    } finally {
      await demo.context.close();
    }
  });

  it("lets Tab reach only the open card's details", async () => {
    const demo = await openDemo({ motion: "reduce" });
    try {
      const { page } = demo;
      const section = page.getByTestId("expandable");
      const rows = section.getByRole("option");
      await rows.nth(1).click();
      expect(await rows.nth(1).getAttribute("aria-expanded")).toBe("true");
      const seen: string[] = [];
      await rows.nth(0).focus();
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press("Tab");
        seen.push(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? ""));
      }
      expect(seen.slice(0, 2)).toEqual(["Folder for host-2", "Add host-2"]);
      expect(seen).not.toContain("Folder for host-3");
      expect(seen).not.toContain("Folder for host-1");
    } finally {
      await demo.context.close();
    }
  });

  it("gives the preview's close button the focus, and its Escape never reaches the page", async () => {
    const demo = await openDemo();
    try {
      const { page } = demo;
      await page.getByTestId("open-preview").click();
      const dialog = page.getByRole("dialog", { name: "Image preview" });
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Close preview");
      const stage = await box(page.getByTestId("stage"));
      expect(await box(dialog)).toEqual(stage);
      await page.getByAltText("Preview").click();
      expect(await dialog.count()).toBe(1);
      await page.keyboard.press("Escape");
      expect(await dialog.count()).toBe(0);
      expect(await pageEscapes(page)).toBe(0);
      await page.keyboard.press("Escape");
      expect(await pageEscapes(page)).toBe(1);
    } finally {
      await demo.context.close();
    }
  });
});

describe("the host picker in Chromium", () => {
  it("opens below its button, or above it inside pv-upward near the bottom of the window", async () => {
    const demo = await openDemo({ motion: "reduce" });
    try {
      const { page } = demo;
      const down = page.getByTestId("picker-down");
      await down.getByRole("button").click();
      const downButton = await box(down.getByRole("button"));
      const downMenu = await box(down.getByRole("listbox"));
      expect(downMenu.y - (downButton.y + downButton.height)).toBeCloseTo(4, 0);
      await page.keyboard.press("Escape");

      const up = page.getByTestId("picker-up");
      await up.evaluate((element) => element.scrollIntoView({ block: "end" }));
      await up.getByRole("button").click();
      const button = await box(up.getByRole("button"));
      const menu = await box(up.getByRole("listbox"));
      expect(button.y + button.height).toBeGreaterThan(900 - 60);
      expect(button.y - (menu.y + menu.height)).toBeCloseTo(4, 0);
      expect(menu.y).toBeGreaterThanOrEqual(0);
      expect(menu.height).toBeLessThanOrEqual(240);
      expect(menu.width).toBeCloseTo(button.width, 0);
    } finally {
      await demo.context.close();
    }
  });

  it("scrolls the active row into view, keeps the search row on top, and picks with Enter", async () => {
    const demo = await openDemo({ motion: "reduce" });
    try {
      const { page } = demo;
      const up = page.getByTestId("picker-up");
      await up.evaluate((element) => element.scrollIntoView({ block: "end" }));
      await up.getByRole("button").click();
      expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Filter hosts…");
      for (let i = 0; i < 11; i++) await page.keyboard.press("ArrowDown");
      const menu = up.getByRole("listbox");
      const active = up.locator(".pv-hostselect__row.is-active");
      expect(await active.locator(".pv-hostselect__name").textContent()).toBe("pick-12");
      const m = await box(menu);
      const a = await box(active);
      expect(a.y).toBeGreaterThanOrEqual(m.y);
      expect(a.y + a.height).toBeLessThanOrEqual(m.y + m.height + 0.5);
      const search = await box(up.locator(".pv-hostselect__search"));
      expect(search.y).toBeCloseTo(m.y, 0);
      expect(await menu.evaluate((e) => e.scrollTop)).toBeGreaterThan(0);
      await page.keyboard.press("Enter");
      expect(await page.getByTestId("picked").textContent()).toBe("pick-12");
      expect(await up.getByRole("listbox").count()).toBe(0);
      expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup"))).toBe("listbox");
    } finally {
      await demo.context.close();
    }
  });

  it("closes on Escape without the page seeing it, and on a press outside", async () => {
    const demo = await openDemo();
    try {
      const { page } = demo;
      const down = page.getByTestId("picker-down");
      await down.getByRole("button").click();
      expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("listbox");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Escape");
      expect(await down.getByRole("listbox").count()).toBe(0);
      expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup"))).toBe("listbox");
      expect(await pageEscapes(page)).toBe(0);

      await down.getByRole("button").click();
      await page.mouse.click(700, 20);
      expect(await down.getByRole("listbox").count()).toBe(0);
    } finally {
      await demo.context.close();
    }
  });
});

describe("motion in Chromium", () => {
  const running = (page: Page, selector: string) =>
    page.$$eval(selector, (elements) => elements.flatMap((e) => e.getAnimations()).map((a) => (a as CSSAnimation).animationName));

  it("animates the mark while beaming and at landing", async () => {
    const demo = await openDemo({ motion: "no-preference" });
    try {
      const { page } = demo;
      expect(await running(page, ".bm-uploading .bm-ring")).toEqual(["bm-ring"]);
      expect(await running(page, ".bm-uploading .bm-el")).toEqual(["bm-pulse", "bm-pulse", "bm-pulse", "bm-pulse"]);
      // The landing's pop runs once, 0.6 s from the page's start, and may be over before this look.
      expect(await css(page.locator(".bm-landing .bm-node"), "animation-name")).toBe("bm-pop");
      expect(await running(page, "svg.bm:not(.bm-uploading):not(.bm-landing) *")).toEqual([]);
      expect(await running(page, "[data-testid='dot-pulse']")).toEqual(["tw-dot-pulse"]);
      expect(await css(page.getByTestId("spinner"), "animation-duration")).toBe("0.7s");
    } finally {
      await demo.context.close();
    }
  });

  it("stops the ring, the pop and the dot's pulse with reduced motion, and only slows the spinner", async () => {
    const demo = await openDemo({ motion: "reduce" });
    try {
      const { page } = demo;
      expect(await running(page, ".bm-uploading .bm-ring")).toEqual([]);
      expect(await running(page, ".bm-landing .bm-ring, .bm-landing .bm-node")).toEqual([]);
      expect(await css(page.locator(".bm-landing .bm-node"), "animation-name")).toBe("none");
      expect(await running(page, ".bm-uploading .bm-el")).toHaveLength(4);
      expect(await running(page, "[data-testid='dot-pulse']")).toEqual([]);
      expect(await css(page.getByTestId("spinner"), "animation-duration")).toBe("1.4s");
      expect(await css(page.locator(".bm-uploading .bm-ring"), "opacity")).toBe("0");
    } finally {
      await demo.context.close();
    }
  });
});
