// Debian's Chromium driven by playwright-core, and the checks every page visit shares.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  chromium,
  type BrowserContext,
  type CDPSession,
  type ConsoleMessage,
  type Disposable,
  type Page,
  type Request,
  type Response,
} from "playwright-core";

// Screenshots land in the repository's git-ignored tests/artifacts, for a person to look at.
export const ARTIFACTS = fileURLToPath(new URL("../../../tests/artifacts/web", import.meta.url));
mkdirSync(ARTIFACTS, { recursive: true });

// An action or a wait of Playwright that cannot finish fails at this limit with its account of what it waited
// for, instead of being cut off by the test's own limit of 30 s without a word on where it stood.
const ACTION_TIMEOUT = 20_000;

/** A browser context's options that the suite uses. */
export interface ContextOptions {
  viewport?: { width: number; height: number };
  locale?: string;
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
}

/** What a test does with its browser context: the part of Playwright's BrowserContext the suite uses. */
export interface TestContext {
  newPage(): Promise<Page>;
  pages(): Page[];
  addInitScript: BrowserContext["addInitScript"];
  exposeBinding: BrowserContext["exposeBinding"];
  grantPermissions: BrowserContext["grantPermissions"];
  newCDPSession(page: Page): Promise<CDPSession>;
  /** Hands the context back; everything the test changed in it is undone. */
  close(): Promise<void>;
  /** Runs `undo` when the test hands the context back (watch() detaches its listeners with it). */
  onClose(undo: () => unknown): void;
}

/** The browser of one test file: a new context for every test, in fact one of a few kept for the file. */
export interface Chromium {
  newContext(options?: ContextOptions): Promise<TestContext>;
  close(): Promise<void>;
}

export async function launch(): Promise<Chromium> {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const kept: Kept[] = [];
  return {
    async newContext(options = {}) {
      const locale = options.locale ?? "en-US";
      let entry = kept.find((k) => k.locale === locale && !k.lent);
      if (!entry) {
        const context = await browser.newContext({ locale });
        context.setDefaultTimeout(ACTION_TIMEOUT);
        const origins = new Set<string>();
        context.on("request", (request) => {
          const { protocol, origin } = new URL(request.url());
          if (protocol === "http:" || protocol === "https:") origins.add(origin);
        });
        entry = { locale, context, origins, lent: false };
        kept.push(entry);
      }
      return lend(entry, options);
    },
    close: () => browser.close(),
  };
}

/*
 * Recycled contexts. Starting a context costs Chromium about 4 processor-seconds on a loaded two-core machine
 * (a new renderer, its compositor, its storage), a new page in a kept context about 2.7, and a real document
 * load in a kept page about 0.6. With some 150 contexts in the suite that was most of its 510 processor-
 * seconds (280 with kept contexts), so each file keeps one context (and its page) per locale, and a test gets
 * one of them back looking as a new context would. (Chromium refuses a page a locale other than its
 * context's: "Another locale override is already in effect".)
 * - its viewport, colour scheme and reduced motion are set on the page, never inherited from the last test;
 * - the init scripts and bindings it adds, the listeners of watch() and any granted permission are removed
 *   when it hands the context back, and the pages it opened are closed;
 * - the kept page has left the test's document for the blank one it was opened with (backToFirstDocument),
 *   so the next test's first goto is a real document load (never a same-document hash change), with the
 *   history of a new page behind it;
 * - the storage of every origin the context reached is emptied: local and session storage, IndexedDB,
 *   cache storage, service workers and cookies.
 * A page on which the test opened a CDP session of its own is closed instead of kept: what the test changed
 * through it is out of sight here.
 * Tests of a file run one after another; a test holding several contexts at once gets as many kept ones.
 * contexts.test.ts holds what a test sees in a lent context against what it sees in a new one.
 */
interface Kept {
  locale: string;
  context: BrowserContext;
  page?: { page: Page; cdp: CDPSession };
  /** Origins whose storage the context may hold. */
  origins: Set<string>;
  lent: boolean;
}

const DEFAULT_VIEWPORT = { width: 1280, height: 720 };

async function lend(entry: Kept, options: ContextOptions): Promise<TestContext> {
  entry.lent = true;
  const { context } = entry;
  const undo: (() => unknown)[] = [];
  const disposables: Disposable[] = [];
  let tainted = false;
  let granted = false;
  let keptHandedOut = false;

  const emulate = async (page: Page) => {
    await page.setViewportSize(options.viewport ?? DEFAULT_VIEWPORT);
    await page.emulateMedia({
      colorScheme: options.colorScheme ?? "light",
      reducedMotion: options.reducedMotion ?? "no-preference",
    });
  };

  return {
    async newPage() {
      let page: Page;
      if (!keptHandedOut && entry.page && !entry.page.page.isClosed()) {
        page = entry.page.page;
        keptHandedOut = true;
      } else {
        page = await context.newPage();
        if (!keptHandedOut) {
          entry.page = { page, cdp: await context.newCDPSession(page) };
          keptHandedOut = true;
        }
      }
      await emulate(page);
      return page;
    },
    // The context's own list, so that a page the test's pages open counts too; the kept page only once lent.
    pages: () => context.pages().filter((page) => keptHandedOut || page !== entry.page?.page),
    addInitScript: (async (script: Parameters<BrowserContext["addInitScript"]>[0], arg?: unknown) => {
      const disposable = await context.addInitScript(script, arg);
      disposables.push(disposable);
      return disposable;
    }) as BrowserContext["addInitScript"],
    exposeBinding: async (...args: Parameters<BrowserContext["exposeBinding"]>) => {
      const disposable = await context.exposeBinding(...args);
      disposables.push(disposable);
      return disposable;
    },
    grantPermissions: async (...args: Parameters<BrowserContext["grantPermissions"]>) => {
      granted = true;
      await context.grantPermissions(...args);
    },
    async newCDPSession(page) {
      if (page === entry.page?.page) tainted = true;
      return context.newCDPSession(page);
    },
    onClose: (fn) => void undo.push(fn),
    async close() {
      for (const fn of undo.reverse()) await fn();
      const keptPage = entry.page;
      const others = context.pages().filter((page) => page !== keptPage?.page);
      await Promise.all(others.map((page) => page.close()));
      // A new context's first page is the one in front.
      if (others.length > 0 && keptPage && !keptPage.page.isClosed()) await keptPage.page.bringToFront();
      if (keptPage && !tainted && !keptPage.page.isClosed()) {
        // Session storage belongs to the tab, which the next test keeps; Chromium clears it only from a document
        // of its origin, so it goes before the document does. (The pages open one origin in a test.)
        if (/^https?:/.test(keptPage.page.url())) await keptPage.page.evaluate(() => window.sessionStorage.clear());
        if (!(await backToFirstDocument(keptPage))) tainted = true;
        else await keptPage.page.mouse.move(0, 0);
      }
      if (keptPage && (tainted || keptPage.page.isClosed())) {
        await keptPage.page.close();
        entry.page = undefined;
      }
      for (const disposable of disposables.reverse()) await disposable.dispose();
      if (granted) await context.clearPermissions();
      await context.clearCookies();
      await emptyStorage(entry);
      entry.lent = false;
    },
  };
}

/**
 * Takes the page back to the blank document it was opened with, its history then that of a new page. Not to a
 * new about:blank: Chromium lets only the first blank document of a tab load from the loopback address (a
 * page's content set by the test loads the pages' drawings that way); one reached by a navigation may not.
 * A history step back to that document restores it as it was. Says false if the page has no such document.
 */
async function backToFirstDocument({ page, cdp }: { page: Page; cdp: CDPSession }): Promise<boolean> {
  const { currentIndex, entries } = await cdp.send("Page.getNavigationHistory");
  if (entries[0].url !== "about:blank") return false;
  if (currentIndex === 0) {
    await page.reload();
  } else {
    const navigated = page.waitForEvent("framenavigated", { predicate: (frame) => frame === page.mainFrame() });
    await cdp.send("Page.navigateToHistoryEntry", { entryId: entries[0].id });
    await navigated;
    await page.waitForLoadState("load");
  }
  await cdp.send("Page.resetNavigationHistory");
  return true;
}

async function emptyStorage(entry: Kept): Promise<void> {
  const { context } = entry;
  const page = entry.page?.page ?? (await context.newPage());
  const cdp = entry.page?.cdp ?? (await context.newCDPSession(page));
  if (!entry.page) entry.page = { page, cdp };
  for (const origin of entry.origins) await cdp.send("Storage.clearDataForOrigin", { origin, storageTypes: "all" });
  entry.origins.clear();
}

/** Everything that went wrong on a page: console errors, uncaught errors, failed loads, policy violations. */
export interface Watched {
  page: Page;
  problems: string[];
  violations(): Promise<string[]>;
}

// Installed before any page script, so a violation during loading is caught too.
const RECORD_VIOLATIONS = () => {
  const seen: string[] = [];
  (window as unknown as { __violations: string[] }).__violations = seen;
  document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.violatedDirective} ${e.blockedURI}`));
};

export async function watch(context: TestContext): Promise<Watched> {
  const page = await context.newPage();
  const problems: string[] = [];
  const recording = await page.addInitScript(RECORD_VIOLATIONS);
  const onConsole = (message: ConsoleMessage) => {
    // Chromium asks every origin for a favicon; the pages name none, and the program's web view asks for none.
    if (message.type() === "error" && !message.location().url.endsWith("/favicon.ico")) {
      problems.push(`console: ${message.text()} (${message.location().url})`);
    }
  };
  const onPageError = (error: Error) => problems.push(`page error: ${error.message}`);
  const onRequestFailed = (request: Request) => problems.push(`failed: ${request.url()}`);
  const onResponse = (response: Response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
  };
  page.on("console", onConsole);
  page.on("pageerror", onPageError);
  page.on("requestfailed", onRequestFailed);
  page.on("response", onResponse);
  // A recycled page outlives the test: what the test's watch listened to must not reach the next one.
  context.onClose(async () => {
    page.off("console", onConsole);
    page.off("pageerror", onPageError);
    page.off("requestfailed", onRequestFailed);
    page.off("response", onResponse);
    await recording.dispose();
  });
  return {
    page,
    problems,
    violations: () => page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? []),
  };
}

export async function shoot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

/**
 * Starts looking for an element matching `selector` whose text is `text`, and returns a wait that ends once
 * one has been in the page, however briefly. A state that the page ends by a timer (a "Copied" mark) can come
 * and go between two of Playwright's polls on a loaded machine, and a wait for it on screen would never end.
 */
export async function shownOnce(page: Page, selector: string, text: string): Promise<() => Promise<void>> {
  const index = await page.evaluate(
    ([selector, text]) => {
      const shown = ((window as unknown as { __shown?: boolean[] }).__shown ??= []);
      const index = shown.push(false) - 1;
      const present = () => [...document.querySelectorAll(selector)].some((element) => element.textContent === text);
      if (present()) {
        shown[index] = true;
        return index;
      }
      // Mutation records are delivered before the page runs its next task, so no state is missed.
      const observer = new MutationObserver(() => {
        if (!present()) return;
        shown[index] = true;
        observer.disconnect();
      });
      observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      return index;
    },
    [selector, text] as const,
  );
  return async () => {
    await page.waitForFunction((i) => (window as unknown as { __shown: boolean[] }).__shown[i], index);
  };
}
