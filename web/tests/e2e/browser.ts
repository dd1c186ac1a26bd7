// Debian's Chromium driven by playwright-core, and the checks every page visit shares.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

// Screenshots land in the repository's git-ignored tests/artifacts, for a person to look at.
export const ARTIFACTS = fileURLToPath(new URL("../../../tests/artifacts/web", import.meta.url));
mkdirSync(ARTIFACTS, { recursive: true });

// An action or a wait of Playwright that cannot finish fails at this limit with its account of what it waited
// for, instead of being cut off by the test's own limit of 30 s without a word on where it stood.
const ACTION_TIMEOUT = 20_000;

export async function launch(): Promise<Browser> {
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
  // browser.newPage() goes through newContext too.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(ACTION_TIMEOUT);
    return context;
  };
  return browser;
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

export async function watch(context: BrowserContext): Promise<Watched> {
  const page = await context.newPage();
  const problems: string[] = [];
  await page.addInitScript(RECORD_VIOLATIONS);
  page.on("console", (message) => {
    // Chromium asks every origin for a favicon; the pages name none, and the program's web view asks for none.
    if (message.type() === "error" && !message.location().url.endsWith("/favicon.ico")) {
      problems.push(`console: ${message.text()} (${message.location().url})`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`failed: ${request.url()}`));
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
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
