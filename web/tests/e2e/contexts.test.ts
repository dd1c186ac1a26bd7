// The suite's recycled browser contexts (browser.ts): a test that gets a kept context back after another test
// changed everything it can sees what a context never used before shows it.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, inject, it } from "vitest";
import { launch, watch, type Chromium, type TestContext } from "./browser";
import { startServer, type PageServer } from "./server";

const DIST = inject("dist");
let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

/** What the blank document a test's page starts on lets the test do: content set on it loads a drawing. */
async function blank(page: Page) {
  await page.setContent(`<img src="${server.origin}/assets/tarnwick-mark.svg">`);
  return page.evaluate(async () => ({
    url: window.location.href,
    origin: window.origin,
    history: window.history.length,
    drawing: await document.images[0].decode().then(
      () => "loads",
      () => "refused",
    ),
  }));
}

/** Everything of a context and its page that a test could see and that another test could have left. */
async function state(context: TestContext, page: Page) {
  const inPage = await page.evaluate(async () => {
    const query = (name: string) => window.matchMedia(name).matches;
    const permission = (name: string) =>
      navigator.permissions.query({ name: name as PermissionName }).then((status) => status.state);
    return {
      localStorage: Object.keys(window.localStorage),
      sessionStorage: Object.keys(window.sessionStorage),
      cookie: document.cookie,
      databases: (await indexedDB.databases()).map((d) => d.name),
      caches: await caches.keys(),
      serviceWorkers: (await navigator.serviceWorker.getRegistrations()).length,
      history: window.history.length,
      load: (performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming).type,
      globals: ["__early", "__native", "__violations"].filter((name) => name in window),
      viewport: [window.innerWidth, window.innerHeight, window.screen.width, window.screen.height],
      dark: query("(prefers-color-scheme: dark)"),
      reduced: query("(prefers-reduced-motion: reduce)"),
      hovered: document.querySelectorAll(":hover").length,
      focused: document.hasFocus(),
      clipboard: await permission("clipboard-read"),
    };
  });
  return { ...inPage, pages: context.pages().length };
}

/** What a test that has just got `context` sees: its first page, blank, then at `url`. */
async function seen(context: TestContext, url: string) {
  const page = (await watch(context)).page;
  const first = await blank(page);
  await page.goto(url);
  return { page, seen: { blank: first, ...(await state(context, page)) } };
}

it("gives a test back a used context as a new one, its second page sharing its storage", async () => {
  const url = `${server.origin}/hud.html`;

  // A test that changes all it can: options, scripts, a binding, storage of every kind, history, permissions,
  // the pointer, and a second page.
  const used = await browser.newContext({ locale: "fr-FR", viewport: { width: 400, height: 300 }, colorScheme: "dark", reducedMotion: "reduce" });
  await used.addInitScript(() => ((window as unknown as { __early: number }).__early = 1));
  await used.exposeBinding("__native", () => null);
  await used.grantPermissions(["clipboard-read"], { origin: server.origin });
  const page = (await watch(used)).page;
  await page.goto(url);
  await page.goto(`${url}?again`);
  await page.evaluate(async () => {
    window.localStorage.setItem("left", "1");
    window.sessionStorage.setItem("left", "1");
    document.cookie = "left=1";
    await new Promise((resolve) => (indexedDB.open("left").onsuccess = resolve));
    await caches.open("left");
    window.history.pushState(null, "", "#left");
  });
  await page.mouse.move(20, 20);
  const second = await used.newPage();
  await second.goto(url);
  expect(await second.evaluate(() => window.localStorage.getItem("left"))).toBe("1");
  expect(used.pages()).toHaveLength(2);
  const changed = await state(used, page);
  // A blank document reached by a navigation is not the one a new page starts on.
  await page.goto("about:blank");
  const dirty = { blank: await blank(page), ...changed };
  await used.close();

  // The same kept context, lent again.
  const again = await browser.newContext({ locale: "fr-FR" });
  const recycled = await seen(again, url);
  expect(recycled.page).toBe(page);
  await again.close();
  const after = recycled.seen;

  // A context Chromium has just made.
  const fresh = await browser.newContext({ locale: "de-DE" });
  const reference = (await seen(fresh, url)).seen;
  await fresh.close();

  // Everything the used context changed was seen to change, so the comparison below means something.
  for (const key of Object.keys(reference) as (keyof typeof reference)[]) {
    if (["load", "serviceWorkers", "focused"].includes(key)) continue;
    expect.soft(dirty[key], key).not.toEqual(reference[key]);
  }
  expect(after).toEqual(reference);
});
