// The popover in Chromium when its local storage cannot hold the document the native side has: it shows that
// document (the hosts, not "No host yet") and its next save carries it, never the defaults.

import { afterAll, beforeAll, expect, inject, it } from "vitest";
import { launch, type Chromium } from "./browser";
import { callsOf, installFakeBridge } from "./popoverBridge";
import { startServer, type PageServer } from "./server";

const DIST = inject("dist");
const HOSTS = [
  { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true },
  { id: "stg", name: "staging", user: "deploy", address: "10.0.2.14", online: true },
];

let browser: Chromium;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launch(), startServer(DIST)]);
});
afterAll(async () => {
  await Promise.all([browser?.close(), server?.close()]);
});

it("shows the native side's hosts when the document is too big for local storage, and saves on top of it", async () => {
  // Past the browser's local storage quota for one origin (10 MiB of UTF-16).
  const padding = "x".repeat(6 * 1024 * 1024);
  const native = { addedIds: ["prod", "stg"], defaultId: "stg", recent: [], notes: padding };
  const context = await browser.newContext({ viewport: { width: 366, height: 540 }, locale: "en-US" });
  await installFakeBridge(context, {
    list_hosts: { value: HOSTS },
    get_config: { value: native },
    clipboard_image: { value: { present: false, width: 0, height: 0, thumb: null } },
    update_available: { value: { available: false, version: "0.1.5" } },
    test_host: { value: { ok: true, detail: "", reason: null } },
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  await page.waitForSelector(".tw-wrap .pv-card, .tw-wrap .ob-card");

  // Local storage really refused it.
  expect(await page.evaluate(() => window.localStorage.getItem("tarnwick.config.v1"))).toBeNull();
  // The popover view (not the first run), with the stored default host and no "No host yet" card.
  expect(await page.locator(".ob-card").count()).toBe(0);
  await expect.poll(() => page.locator("body").innerText()).toContain("staging");
  expect(await page.locator("body").innerText()).not.toContain("No host yet");

  // The reachability probe of the current host saves the document: it is the native one, with its reach.
  await expect.poll(async () => (await callsOf(page, "set_config")).length).toBeGreaterThan(0);
  const sent = (await callsOf(page, "set_config")).at(-1)!.args.value as Record<string, unknown>;
  expect(sent.addedIds).toEqual(["prod", "stg"]);
  expect(sent.defaultId).toBe("stg");
  expect((sent.notes as string).length).toBe(padding.length);
  expect(sent.reach).toMatchObject({ stg: { ok: true } });
  await context.close();
});
