import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { de } from "../../src/shared/i18n/de";
import { en } from "../../src/shared/i18n/en";
import { es } from "../../src/shared/i18n/es";
import { fr } from "../../src/shared/i18n/fr";
import { ja } from "../../src/shared/i18n/ja";
import { ko } from "../../src/shared/i18n/ko";
import { pt } from "../../src/shared/i18n/pt";
import { zh } from "../../src/shared/i18n/zh";
import { launch, shoot, watch, type Chromium, type ContextOptions, type TestContext, type Watched } from "./browser";
import { releasePolicy, startServer, type PageServer } from "./server";

const KEY = "tarnwick.config.v1";
const DICTIONARIES = { en, fr, ja, es, de, zh, pt, ko } as const;
const PAGES = [
  { file: "index.html", title: "Tarnwick", name: "popover" },
  { file: "hud.html", title: "Tarnwick", name: "hud" },
  { file: "preferences.html", title: "Tarnwick Preferences", name: "preferences" },
];

const DIST = inject("dist");
let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

async function newContext(options: ContextOptions = {}): Promise<TestContext> {
  return browser.newContext({ viewport: { width: 366, height: 540 }, locale: "en-US", ...options });
}

/** Opens a page and waits until it has rendered and its fonts have settled. */
async function open(context: TestContext, file: string): Promise<Watched> {
  const watched = await watch(context);
  await watched.page.goto(`${server.origin}/${file}`);
  await watched.page.waitForFunction(() => document.getElementById("root")?.firstElementChild);
  await watched.page.evaluate(() => document.fonts.ready);
  return watched;
}

async function expectClean(watched: Watched): Promise<void> {
  expect(watched.problems).toEqual([]);
  expect(await watched.violations()).toEqual([]);
}

const rootState = (page: Page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    dark: document.documentElement.classList.contains("theme-dark"),
  }));

/** Stores a document before the first page of the context boots (and never again). */
async function preset(context: TestContext, doc: unknown): Promise<void> {
  await context.addInitScript(
    ([key, text]) => {
      if (window.localStorage.getItem(key) === null) window.localStorage.setItem(key, text);
    },
    [KEY, JSON.stringify(doc)] as const,
  );
}

describe("the built pages", () => {
  it.each(PAGES)("$file has the page shape and no inline code", ({ file, title }) => {
    const html = readFileSync(join(DIST, file), "utf8");
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">/i);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain(`<title>${title}</title>`);
    expect(html).toContain('<div id="root"></div>');
    expect(html.match(/<script\b[^>]*>/g)).toEqual([expect.stringMatching(/type="module".*src="\/assets\/[^"]+\.js"/)]);
    expect(html).not.toMatch(/<script\b[^>]*>[^<]+<\/script>/);
    expect(html).not.toMatch(/<style\b/);
    expect(html).not.toMatch(/\sstyle=/);
    expect(html).toMatch(/<link rel="stylesheet"[^>]*href="\/assets\/[^"]+\.css"/);
  });

  it("is served under the native side's release policy", () => {
    expect(releasePolicy()).toMatch(/^default-src 'self'; script-src 'self'; .*frame-ancestors 'none'$/);
  });
});

describe("demo mode", () => {
  it.each(PAGES)("$file loads without an error or a policy violation", async ({ file, title, name }) => {
    const context = await newContext();
    try {
      const watched = await open(context, file);
      const { page } = watched;
      expect(await page.title()).toBe(title);
      const style = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return { accent: root.getPropertyValue("--accent").trim(), font: getComputedStyle(document.body).fontFamily };
      });
      expect(style.accent).toBe("#2d6cf6");
      expect(style.font).toMatch(/^Geist,/);
      if (name !== "hud") {
        // The text is set in Geist, served from the page's own origin.
        expect(await page.evaluate(() => document.fonts.check("13px Geist"))).toBe(true);
        const faces = await page.evaluate(() =>
          [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`),
        );
        expect(faces).toContain("Geist 400");
      }
      await expectClean(watched);
      await shoot(page, `demo-${name}`);
    } finally {
      await context.close();
    }
  });

  it("adds every demo host at boot", async () => {
    const context = await newContext();
    try {
      const { page } = await open(context, "index.html");
      const doc = await page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY);
      expect(doc.addedIds).toHaveLength(10);
      expect(doc.recent.map((r: { id: string }) => r.id)).toEqual(["r-seed-1", "r-seed-2"]);
    } finally {
      await context.close();
    }
  });

  it("serves the two drawings, shown at the sizes the pages use", async () => {
    const context = await newContext({ viewport: { width: 480, height: 290 } });
    try {
      const watched = await watch(context);
      const { page } = watched;
      const icon = `${server.origin}/assets/tarnwick-icon.svg`;
      const mark = `${server.origin}/assets/tarnwick-mark.svg`;
      await page.setContent(
        `<body style="margin:16px;display:flex;gap:16px;align-items:center;font:12px sans-serif">
           <img src="${icon}" width="256" height="256"><img src="${icon}" width="72" height="72">
           <img src="${icon}" width="22" height="22"><img src="${mark}" width="18" height="18">
           <img src="${mark}" width="48" height="48"></body>`,
      );
      const sizes = await page.evaluate(() =>
        Promise.all(
          [...document.images].map((img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight])),
        ),
      );
      expect(sizes).toEqual([[1024, 1024], [1024, 1024], [1024, 1024], [24, 24], [24, 24]]);
      expect(watched.problems).toEqual([]);
      await shoot(page, "drawings");
    } finally {
      await context.close();
    }
  });
});

const storedDoc = (page: Page) => page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY);

/** Resolves once Preferences has stored the result of the check of every added host that it runs on opening. */
const hostChecksStored = (page: Page) =>
  page.waitForFunction((key) => {
    const doc = JSON.parse(window.localStorage.getItem(key)!);
    return doc.addedIds.every((id: string) => doc.reach?.[id]);
  }, KEY);

describe("pages in step", () => {
  it("follow each other's changes through storage events", async () => {
    const context = await newContext();
    try {
      const popover = await open(context, "index.html");
      const preferences = await open(context, "preferences.html");
      const hud = await open(context, "hud.html");
      // Two pages storing at the same moment is a race that local storage leaves to the last writer; the
      // writes below wait until Preferences has stored what it stores on its own.
      await hostChecksStored(preferences.page);

      // Preferences saves a new language and appearance; the others only learn of it through "storage".
      await preferences.page.evaluate((key) => {
        const doc = JSON.parse(window.localStorage.getItem(key)!);
        doc.settings = { ...doc.settings, locale: "fr", appearance: "dark" };
        window.localStorage.setItem(key, JSON.stringify(doc));
      }, KEY);
      for (const other of [popover, hud]) {
        await other.page.waitForFunction(() => document.documentElement.lang === "fr");
        expect(await rootState(other.page)).toEqual({ lang: "fr", dark: true });
      }
      await popover.page.getByRole("button", { name: fr["pop.beam"] }).waitFor();

      // And back the other way.
      await popover.page.evaluate((key) => {
        const doc = JSON.parse(window.localStorage.getItem(key)!);
        doc.settings = { ...doc.settings, locale: "ja", appearance: "light" };
        window.localStorage.setItem(key, JSON.stringify(doc));
      }, KEY);
      await preferences.page.getByRole("button", { name: ja["nav.general"] }).waitFor();
      expect(await rootState(preferences.page)).toEqual({ lang: "ja", dark: false });

      for (const watched of [popover, preferences, hud]) await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("keep a change they have not heard of yet when they store their own", async () => {
    const context = await newContext();
    try {
      const preferences = await open(context, "preferences.html");
      const { page } = preferences;
      // Its own writes (the host checks it runs on opening) are done, so the switch below is the one that follows.
      await hostChecksStored(page);
      // What another page stored before its "storage" event arrives; written in this page's own window,
      // it sends that event nowhere here.
      await page.evaluate((key) => {
        const doc = JSON.parse(window.localStorage.getItem(key)!);
        doc.settings = { ...doc.settings, locale: "fr", appearance: "dark" };
        window.localStorage.setItem(key, JSON.stringify(doc));
      }, KEY);
      await page.locator("label.tw-switch", { has: page.getByRole("switch", { name: en["ob.launchAtLogin"] }) }).click();

      expect((await storedDoc(page)).settings).toMatchObject({ launch: false, locale: "fr", appearance: "dark" });
      // The page shows the document it stored, the other page's change with it.
      await page.getByRole("button", { name: fr["nav.general"] }).waitFor();
      expect(await rootState(page)).toEqual({ lang: "fr", dark: true });
      await expectClean(preferences);
    } finally {
      await context.close();
    }
  });
});

describe("dark mode", () => {
  it.each(PAGES)("$file follows a dark system", async ({ file, name }) => {
    const context = await newContext({ colorScheme: "dark" });
    try {
      const watched = await open(context, file);
      const tokens = await watched.page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return ["--dot-online", "--accent", "--surface-content"].map((t) => root.getPropertyValue(t).trim());
      });
      expect((await rootState(watched.page)).dark).toBe(true);
      // A token the dark theme does not redefine follows the dark value of the token it is built on.
      expect(tokens).toEqual(["#32d74b", "#4c8dff", "#2c2c2e"]);
      await expectClean(watched);
      await shoot(watched.page, `dark-${name}`);
    } finally {
      await context.close();
    }
  });

  it("switches at once when the system does, unless the user chose an appearance", async () => {
    const context = await newContext({ colorScheme: "light" });
    try {
      const popover = await open(context, "index.html");
      expect((await rootState(popover.page)).dark).toBe(false);
      await popover.page.emulateMedia({ colorScheme: "dark" });
      await popover.page.waitForFunction(() => document.documentElement.classList.contains("theme-dark"));

      await popover.page.evaluate((key) => {
        const doc = JSON.parse(window.localStorage.getItem(key)!);
        doc.settings.appearance = "light";
        window.localStorage.setItem(key, JSON.stringify(doc));
      }, KEY);
      const preferences = await open(context, "preferences.html");
      await preferences.page.emulateMedia({ colorScheme: "dark" });
      // Give the media change the same chance it had above before looking.
      await preferences.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
      expect((await rootState(preferences.page)).dark).toBe(false);
    } finally {
      await context.close();
    }
  });
});

describe("languages", () => {
  it.each(Object.keys(DICTIONARIES) as (keyof typeof DICTIONARIES)[])("%s renders", async (code) => {
    const context = await newContext();
    try {
      await preset(context, { settings: { locale: code } });
      const dictionary = DICTIONARIES[code] as Record<string, string>;
      const popover = await open(context, "index.html");
      await popover.page.getByRole("button", { name: dictionary["pop.beam"] }).waitFor();
      expect((await rootState(popover.page)).lang).toBe(code);
      await shoot(popover.page, `lang-${code}-popover`);

      const preferences = await open(context, "preferences.html");
      await preferences.page.getByRole("button", { name: dictionary["nav.hosts"] }).waitFor();
      await shoot(preferences.page, `lang-${code}-preferences`);
      for (const watched of [popover, preferences]) await expectClean(watched);
    } finally {
      await context.close();
    }
  });

  it("follows the system's language while the setting is \"system\"", async () => {
    const context = await newContext({ locale: "pt-BR" });
    try {
      const popover = await open(context, "index.html");
      expect((await rootState(popover.page)).lang).toBe("pt");
      await popover.page.getByRole("button", { name: pt["pop.beam"] }).waitFor();
    } finally {
      await context.close();
    }
  });
});

describe("app mode", () => {
  interface Native {
    config: unknown;
    calls: { page: string; name: string; args: Record<string, unknown> }[];
  }

  // The shell's bridge, answered from this test: the native side holds `config` as its config.json.
  async function withNative(context: TestContext, native: Native): Promise<void> {
    await context.exposeBinding("__native", ({ page }, name: string, args: Record<string, unknown>) => {
      native.calls.push({ page: new URL(page.url()).pathname, name, args });
      switch (name) {
        case "list_hosts":
          return { ok: true, value: [{ id: "a", name: "a", user: "me", address: "a.lan", online: true }] };
        case "get_config":
          return { ok: true, value: native.config };
        case "set_config":
          native.config = args.value;
          return { ok: true, value: null };
        default:
          return { ok: true, value: null };
      }
    });
    await context.addInitScript(() => {
      type Reply = { ok: boolean; value: unknown };
      const call = (window as unknown as { __native: (n: string, a: unknown) => Promise<Reply> }).__native;
      (window as unknown as { __TARNWICK__: unknown }).__TARNWICK__ = {
        invoke: async (name: string, args?: unknown) => {
          const reply = await call(name, args ?? {});
          if (!reply.ok) throw reply.value;
          return reply.value;
        },
      };
    });
  }

  it("boots from the native document, and the onboarding reset brings the first run", async () => {
    const native: Native = {
      config: { addedIds: ["a", "gone"], defaultId: "a", settings: { locale: "de" }, hotkey: ["ctrl", "opt", "b"] },
      calls: [],
    };
    const context = await newContext();
    try {
      await withNative(context, native);
      const popover = await open(context, "index.html");
      const preferences = await open(context, "preferences.html");
      await preferences.page.waitForFunction(() => document.documentElement.lang === "de");

      const stored = await popover.page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY);
      expect(stored.addedIds).toEqual(["a"]);
      expect(native.calls.filter((c) => c.name === "set_hotkey").map((c) => c.args)).toEqual([
        { accelerator: "Ctrl+Alt+B" },
        { accelerator: "Ctrl+Alt+B" },
      ]);
      await expect.poll(() => native.calls.some((c) => c.name === "preferences_ready")).toBe(true);

      // The shell deletes config.json, then resets the popover.
      native.config = null;
      native.calls.length = 0;
      await popover.page
        .evaluate("window.localStorage.clear(); window.location.reload();")
        .catch(() => {}); // the reload tears down the context the script ran in
      await popover.page.waitForLoadState("load");
      await popover.page.getByText(en["ob.welcomeTitle"]).waitFor();

      const firstRun = await popover.page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)!), KEY);
      expect(firstRun).toMatchObject({ addedIds: [], defaultId: null, recent: [] });
      expect(firstRun.settings.locale).toBe("system");
      // config.json is first written by the user's next change, not by the reset.
      // (The window's height follows the first-run flow; that is no write of the document.)
      expect(native.calls.map((c) => c.name).filter((n) => n !== "resize_popover")).toEqual([
        "list_hosts",
        "get_config",
        "set_hotkey",
        "config_notice",
      ]);
      expect(native.config).toBeNull();

      // Preferences was not reloaded; it takes the first-run document from the popover's boot.
      await preferences.page.waitForFunction(() => document.documentElement.lang === "en");
      for (const watched of [popover, preferences]) await expectClean(watched);
    } finally {
      await context.close();
    }
  });
});
