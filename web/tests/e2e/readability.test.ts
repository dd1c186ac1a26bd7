// Reading the pages in Chromium, as a user does, in both themes and in the longer languages: the contrast of
// secondary and tertiary text measured from the real computed colours, controls that stay readable in dark
// mode, labels and titles that are not cut, sheets that read like sheets, and focus rings that keep corners.
// Each view that changed is also shot in light and dark, in English, Japanese and German.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, shoot, watch, type Chromium, type TestContext, type Watched } from "./browser";
import { hudScript, installFakeBridge, type Replies } from "./popoverBridge";
import { startServer, type PageServer } from "./server";

const KEY = "tarnwick.config.v1";
const DIST = inject("dist");
const THEMES = ["light", "dark"] as const;
const LANGUAGES = ["en", "ja", "de"] as const;
type Theme = (typeof THEMES)[number];

const LONG_ADDRESS = "build-runner-07.eu-central.internal.example.com";
const MANUAL = {
  id: "gpu-ffm",
  name: "gpu-cluster-frankfurt-01",
  user: "deploy",
  address: LONG_ADDRESS,
  online: true,
  manual: true,
};

const PROD = { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true };

/** The native side of app mode, holding `doc` as its stored document. */
function native(doc: Record<string, unknown>, settings: Record<string, unknown>, more: Replies = {}): Replies {
  return {
    get_config: { value: { ...doc, settings } },
    list_hosts: { value: [PROD] },
    test_host: { value: { ok: true, detail: "Reachable", reason: null } },
    update_available: { value: { available: false, version: "0.1.5" } },
    app_version: { value: "0.1.5" },
    clipboard_image: { value: { present: true, width: 1280, height: 720, thumb: null } },
    ...more,
  };
}

let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

interface Visit {
  context: TestContext;
  watched: Watched;
  page: Page;
}

/** A page of the program with a stored document (appearance and language in it), in demo or app mode. */
async function visit(
  file: string,
  { theme = "light", locale = "en", viewport = { width: 720, height: 552 }, replies, doc = {} }: {
    theme?: Theme;
    locale?: string;
    viewport?: { width: number; height: number };
    replies?: Replies;
    doc?: Record<string, unknown>;
  } = {},
): Promise<Visit> {
  const context = await browser.newContext({ viewport, locale: "en-US", colorScheme: theme });
  const stored = { settings: { appearance: theme, locale }, ...doc };
  await context.addInitScript(
    ([key, text]) => {
      if (window.localStorage.getItem(key) === null) window.localStorage.setItem(key, text);
    },
    [KEY, JSON.stringify(stored)] as const,
  );
  if (replies) await installFakeBridge(context, replies);
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/${file}`);
  await watched.page.waitForFunction(() => document.getElementById("root")?.firstElementChild);
  await watched.page.evaluate(() => document.fonts.ready);
  return { context, watched, page: watched.page };
}

const settle = (page: Page) =>
  page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)),
  );

async function expectClean(watched: Watched): Promise<void> {
  expect(watched.problems).toEqual([]);
  expect(await watched.violations()).toEqual([]);
}

/**
 * The WCAG contrast of every visible element matched by `selectors`: its computed text colour over its
 * computed backgrounds, composited from the page's backdrop up. Panels are transparent windows; their backdrop
 * is taken as the theme's own window colour.
 */
function contrasts(page: Page, selectors: string[]) {
  return page.evaluate((list) => {
    const parse = (css: string): number[] => {
      const parts = (/rgba?\(([^)]*)\)/.exec(css)?.[1] ?? "0,0,0,0").split(/[\s,/]+/).filter(Boolean).map(Number);
      return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
    };
    const over = (top: number[], below: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3]));
    const luminance = (rgb: number[]) => {
      const [r, g, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const dark = document.documentElement.classList.contains("theme-dark");
    const backdrop = dark ? [28, 28, 30] : [236, 236, 236];
    const results: { selector: string; text: string; ratio: number }[] = [];
    for (const selector of list) {
      for (const element of document.querySelectorAll<HTMLElement>(selector)) {
        if (element.getClientRects().length === 0 || (element.textContent ?? "").trim() === "") continue;
        const chain: HTMLElement[] = [];
        for (let e: HTMLElement | null = element; e; e = e.parentElement) chain.unshift(e);
        let background = backdrop;
        for (const e of chain) background = over(parse(getComputedStyle(e).backgroundColor), background);
        const text = over(parse(getComputedStyle(element).color), background);
        const [a, b] = [luminance(text), luminance(background)].sort((x, y) => y - x);
        results.push({ selector, text: element.textContent!.trim().slice(0, 40), ratio: (a + 0.05) / (b + 0.05) });
      }
    }
    return results;
  }, selectors);
}

const low = (found: { ratio: number }[]) => found.filter((r) => r.ratio < 4.5);

describe("contrast of secondary and tertiary text", () => {
  it.each(THEMES)("Preferences, %s: every secondary and tertiary line is at least 4.5:1", async (theme) => {
    const { context, watched, page } = await visit("preferences.html#general", { theme });
    try {
      const general = await contrasts(page, [".pf-section__title", ".pf-section__foot", ".pf-rowtitle__sub", ".pf-preview__label"]);
      await page.evaluate(() => (window.location.hash = "hosts"));
      await page.waitForSelector("[data-host]");
      const hosts = await contrasts(page, [".pf-rowtitle__sub", ".pf-section__foot", ".pf-poolfoot", ".pf-section__title"]);
      expect(general.length).toBeGreaterThan(3);
      expect(hosts.length).toBeGreaterThan(1);
      expect(low([...general, ...hosts])).toEqual([]);
      await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it.each(THEMES)("HUD and popover, %s", async (theme) => {
    const hud = await visit("hud.html", { theme, viewport: { width: 316, height: 80 } });
    const popover = await visit("index.html", { theme, viewport: { width: 366, height: 540 } });
    try {
      await hud.page.evaluate(hudScript("done", "prod"));
      await hud.page.waitForSelector(".hud__sub");
      await popover.page.waitForSelector(".pv-clip__line");
      const found = [
        ...(await contrasts(hud.page, [".hud__sub"])),
        ...(await contrasts(popover.page, [".pv-clip__line", ".pv-footer__label", ".pv-beam__hint", ".pv-recent__meta"])),
      ];
      expect(found.map((r) => r.selector)).toContain(".hud__sub");
      expect(low(found)).toEqual([]);
    } finally {
      await Promise.all([hud.context.close(), popover.context.close()]);
    }
  });
});

describe("dark mode", () => {
  it("draws the language selector and its list with the dark theme's colours", async () => {
    const { context, page } = await visit("preferences.html#general", { theme: "dark" });
    try {
      const select = page.getByRole("combobox", { name: "Language" });
      const state = await select.evaluate((element) => {
        const style = getComputedStyle(element);
        const option = getComputedStyle(element.querySelector("option")!);
        return {
          scheme: getComputedStyle(document.documentElement).colorScheme,
          color: style.color,
          optionColor: option.color,
          optionBackground: option.backgroundColor,
        };
      });
      expect(state.scheme).toBe("dark");
      // Light text on the list's own dark rows, never on the system's white.
      expect(state.optionBackground).toBe("rgb(50, 50, 52)");
      expect(state.optionColor).toMatch(/^rgba\(255, 255, 255/);
      expect(low(await contrasts(page, [".pf-select"]))).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

describe("text that must not be cut", () => {
  it.each(LANGUAGES)("the popover's clipboard title, %s", async (locale) => {
    const { context, page } = await visit("index.html", { locale, viewport: { width: 366, height: 540 } });
    try {
      const title = page.locator(".pv-clip__title");
      await title.waitFor();
      const shape = await title.evaluate((element) => {
        const range = document.createRange();
        range.selectNodeContents(element);
        // One rectangle per line: the last must hold more than a single character.
        const lines = [...range.getClientRects()];
        const last = lines[lines.length - 1];
        const size = parseFloat(getComputedStyle(element).fontSize);
        return { clipped: element.scrollWidth > element.clientWidth, lastWidth: last.width, size };
      });
      expect(shape.clipped).toBe(false);
      expect(shape.lastWidth).toBeGreaterThan(shape.size * 1.5);
    } finally {
      await context.close();
    }
  });

  it.each(LANGUAGES)("the host drawer's labels beside a long address, and the add-host placeholder, %s", async (locale) => {
    const doc = { manualHosts: [MANUAL], addedIds: ["gpu-ffm", "prod"], defaultId: "gpu-ffm" };
    const { context, page } = await visit("preferences.html#hosts", {
      locale,
      doc,
      replies: native(doc, { locale }),
    });
    try {
      await page.locator('[data-host="gpu-ffm"] .pf-row__main').click();
      const labels = await page.locator('[data-host="gpu-ffm"] .pf-dline .pf-rowtitle__title').evaluateAll((elements) =>
        elements.map((e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth })),
      );
      expect(labels.filter((l) => l.cut)).toEqual([]);
      await page.locator(".pf-textbtn--accent", { hasText: /\S/ }).last().click();
      const address = page.locator(".pf-sheet .pf-form__pair input").nth(1);
      const fits = await address.evaluate((input: HTMLInputElement) => {
        input.value = input.placeholder;
        const ok = input.scrollWidth <= input.clientWidth;
        input.value = "";
        return ok;
      });
      expect(fits).toBe(true);
    } finally {
      await context.close();
    }
  });

  it("the Japanese appearance control holds each label inside its pill", async () => {
    const { context, page } = await visit("preferences.html#general", { locale: "ja" });
    try {
      for (const value of ["light", "dark", "system"]) {
        await page.locator(".pf-seg__opt").nth(["system", "light", "dark"].indexOf(value)).click();
        await settle(page);
        const boxes = await page.evaluate(() => {
          const thumb = document.querySelector(".pf-seg__thumb")!.getBoundingClientRect();
          const label = document.querySelector('.pf-seg__opt[aria-selected="true"]')!;
          const range = document.createRange();
          range.selectNodeContents(label);
          const text = range.getBoundingClientRect();
          return { thumb: [thumb.left, thumb.right], text: [text.left, text.right] };
        });
        expect(boxes.text[0]).toBeGreaterThanOrEqual(boxes.thumb[0] - 0.5);
        expect(boxes.text[1]).toBeLessThanOrEqual(boxes.thumb[1] + 0.5);
      }
    } finally {
      await context.close();
    }
  });

  it("the host picker shows a long name whole and shortens the address instead", async () => {
    const { context, page } = await visit("index.html", {
      viewport: { width: 366, height: 540 },
      doc: { manualHosts: [{ ...MANUAL, name: "gpu-frankfurt-01" }], addedIds: ["gpu-ffm", "prod"], defaultId: "gpu-ffm" },
    });
    try {
      const name = page.locator(".pv-footer .pv-hostselect__name");
      await name.waitFor();
      expect(await name.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
    } finally {
      await context.close();
    }
  });

  it("the HUD's local-failure title fits in every language", async () => {
    const { context, page } = await visit("hud.html", { viewport: { width: 316, height: 80 } });
    try {
      const cut: string[] = [];
      for (const locale of ["en", "fr", "ja", "es", "de", "zh", "pt", "ko"]) {
        // Another page changed the language: the HUD follows the stored document's "storage" event.
        await page.evaluate(
          ([key, code]) => {
            window.localStorage.setItem(key, JSON.stringify({ settings: { locale: code } }));
            window.dispatchEvent(new StorageEvent("storage", { key }));
          },
          [KEY, locale] as const,
        );
        await page.evaluate(hudScript("failed", "prod", "local"));
        await page.evaluate(hudScript("failed", "prod", "local"));
        const title = page.locator(".hud__title");
        const clipped = await title.evaluate((e) => [...e.children].some((part) => part.scrollWidth > part.clientWidth));
        if (clipped) cut.push(`${locale}: ${await title.textContent()}`);
      }
      expect(cut).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("the HUD shortens a long host name and keeps the verb", async () => {
    const { context, page } = await visit("hud.html", {
      viewport: { width: 316, height: 80 },
      doc: { manualHosts: [MANUAL] },
    });
    try {
      await page.evaluate(hudScript("failed", `deploy@${LONG_ADDRESS}`, "auth"));
      const title = page.locator(".hud__title");
      await title.waitFor();
      await settle(page);
      const shape = await title.evaluate((element) => {
        const [host, verb] = [element.querySelector(".tw-hostphrase__host")!, element.querySelector(".tw-hostphrase__fixed")!];
        const box = element.getBoundingClientRect();
        return {
          host: host.textContent,
          hostCut: host.scrollWidth > host.clientWidth,
          verb: verb.textContent,
          verbInside: verb.getBoundingClientRect().right <= box.right + 0.5 && verb.scrollWidth <= verb.clientWidth,
        };
      });
      expect(shape).toEqual({ host: MANUAL.name, hostCut: true, verb: " refused the key.", verbInside: true });
      await shoot(page, "readability-hud-long-host");
    } finally {
      await context.close();
    }
  });
});

describe("sheets and focus", () => {
  const LOG = Array.from({ length: 120 }, (_, i) => `2025-06-14 15:${String(i % 60).padStart(2, "0")}:00.000 INFO  line ${i}`).join("\n");

  it("the log sheet is left-aligned, monospaced and scrolled to the newest line", async () => {
    const { context, page } = await visit("preferences.html#about", {
      replies: {
        get_config: { value: { addedIds: [], settings: {} } },
        list_hosts: { value: [] },
        read_logs: { value: LOG },
        update_available: { value: { available: false, version: "0.1.5" } },
        app_version: { value: "0.1.5" },
      },
    });
    try {
      await page.getByRole("button", { name: "Diagnostic logs" }).click();
      const logs = page.locator(".pf-logs");
      await logs.getByText("line 119").waitFor();
      const state = await logs.evaluate((element) => {
        const style = getComputedStyle(element);
        const sheet = getComputedStyle(element.closest(".pf-sheet")!);
        return {
          align: style.textAlign,
          sheetAlign: sheet.textAlign,
          mono: /mono/i.test(style.fontFamily),
          atEnd: Math.abs(element.scrollHeight - element.clientHeight - element.scrollTop) <= 1,
          scrolls: element.scrollHeight > element.clientHeight,
        };
      });
      expect(state).toEqual({ align: "left", sheetAlign: "left", mono: true, atEnd: true, scrolls: true });
    } finally {
      await context.close();
    }
  });

  it("the pairing sheet opens at its top", async () => {
    const { context, page } = await visit("preferences.html#hosts", { viewport: { width: 720, height: 480 } });
    try {
      const row = page.locator("[data-host]").first();
      await row.locator(".pf-row__main").click();
      await settle(page); // the drawer is open: a press in it while it opens may land elsewhere
      await row.locator(".pf-actions button").last().click();
      const body = page.locator(".pf-sheet__body");
      await page.locator(".pf-qr svg").waitFor();
      const state = await body.evaluate((element) => {
        const qr = element.querySelector(".pf-qr")!.getBoundingClientRect();
        const head = element.closest(".pf-sheet")!.querySelector(".pf-sheet__head")!.getBoundingClientRect();
        return { scrollTop: element.scrollTop, qrBelowHeader: qr.top >= head.bottom };
      });
      expect(state).toEqual({ scrollTop: 0, qrBelowHeader: true });
    } finally {
      await context.close();
    }
  });

  it("a keyboard focus ring keeps the corners of buttons and sheets", async () => {
    const { context, page } = await visit("preferences.html#hosts");
    try {
      const radius = (selector: string) => page.locator(selector).first().evaluate((e) => getComputedStyle(e).borderRadius);
      const button = ".pf-nav-item";
      const before = await radius(button);
      // From the search field, Tab reaches the first tab of the sidebar: a keyboard focus.
      await page.locator(".pf-search input").focus();
      await page.keyboard.press("Tab");
      expect(await page.locator(button).first().evaluate((e) => e.matches(":focus-visible"))).toBe(true);
      expect(await radius(button)).toBe(before);

      const row = page.locator("[data-host]").first();
      await row.locator(".pf-row__main").click();
      await settle(page); // the drawer is open: a press in it while it opens may land elsewhere
      await row.locator(".pf-actions button").last().click();
      const sheet = page.locator(".pf-sheet");
      await sheet.waitFor();
      expect(await sheet.evaluate((e) => e === document.activeElement)).toBe(true);
      expect(await radius(".pf-sheet")).toBe("12px");
    } finally {
      await context.close();
    }
  });
});

describe("screenshots of the changed views", () => {
  const combos = THEMES.flatMap((theme) => LANGUAGES.map((locale) => ({ theme, locale })));

  it.each(combos)("$theme, $locale", async ({ theme, locale }) => {
    const doc = { manualHosts: [MANUAL], addedIds: ["gpu-ffm", "prod"], defaultId: "gpu-ffm" };
    const popover = await visit("index.html", {
      theme,
      locale,
      viewport: { width: 366, height: 540 },
      doc,
      replies: native(doc, { appearance: theme, locale }, {
        test_host: { value: { ok: false, detail: "ssh: Could not resolve hostname", reason: "name" } },
        beam: { error: "timeout" },
      }),
    });
    const prefs = await visit("preferences.html#hosts", {
      theme,
      locale,
      doc,
      replies: native(doc, { appearance: theme, locale }, {
        test_host: { value: { ok: false, detail: "Permission denied (publickey).", reason: "auth" } },
      }),
    });
    const hud = await visit("hud.html", { theme, locale, viewport: { width: 316, height: 80 }, doc });
    try {
      const { page } = popover;
      await page.locator(".pv-beam button").click();
      await page.locator(".pv-error__detail[data-cause]").waitFor();
      await settle(page);
      await shoot(page, `changed-popover-cause-${theme}-${locale}`);

      await prefs.page.locator('[data-host="gpu-ffm"] .pf-row__main').click();
      await settle(prefs.page);
      await shoot(prefs.page, `changed-prefs-hosts-${theme}-${locale}`);
      await prefs.page.evaluate(() => (window.location.hash = "general"));
      await prefs.page.locator(".pf-seg").waitFor();
      await shoot(prefs.page, `changed-prefs-general-${theme}-${locale}`);
      await prefs.page.evaluate(() => (window.location.hash = "about"));
      await prefs.page.locator(".pf-about").waitFor();
      await shoot(prefs.page, `changed-prefs-about-${theme}-${locale}`);

      await hud.page.evaluate(hudScript("failed", `deploy@${LONG_ADDRESS}`, "local"));
      await hud.page.locator(".hud").waitFor();
      await settle(hud.page);
      await shoot(hud.page, `changed-hud-local-${theme}-${locale}`);

      await expectClean(popover.watched);
      await expectClean(prefs.watched);
    } finally {
      await Promise.all([popover.context.close(), prefs.context.close(), hud.context.close()]);
    }
  });
});
