// A fake of the shell's bridge for the built pages in Chromium, installed before any page script runs. It
// records every call in the page and answers from a table the test sets; a reply held back waits in the page
// until the test gives it, so the order of replies is the test's.

import type { Page } from "playwright-core";
import type { TestContext } from "./browser";

/** A value to answer with, an error code to reject with, or "hold" to answer later. */
export type Reply = { value: unknown } | { error: unknown } | "hold";
export type Replies = Record<string, Reply>;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

interface Fake {
  calls: Call[];
  replies: Replies;
  held: Record<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>;
}

declare global {
  interface Window {
    __fake: Fake;
  }
}

export async function installFakeBridge(context: TestContext, replies: Replies): Promise<void> {
  await context.addInitScript((initial: Replies) => {
    const fake: Fake = { calls: [], replies: initial, held: {} };
    window.__fake = fake;
    (window as unknown as { __TARNWICK__: unknown }).__TARNWICK__ = {
      invoke: (name: string, args?: Record<string, unknown>) => {
        fake.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
        const reply = fake.replies[name] ?? { value: null };
        if (reply === "hold") {
          return new Promise((resolve, reject) => (fake.held[name] ??= []).push({ resolve, reject }));
        }
        return "error" in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value);
      },
    };
  }, replies);
}

export const callsOf = (page: Page, name?: string): Promise<Call[]> =>
  page.evaluate((n) => window.__fake.calls.filter((c) => n === undefined || c.name === n), name);

export const clearCalls = (page: Page): Promise<void> => page.evaluate(() => void (window.__fake.calls.length = 0));

export const setReply = (page: Page, name: string, reply: Reply): Promise<void> =>
  page.evaluate(([n, r]) => void (window.__fake.replies[n as string] = r as Reply), [name, reply] as const);

/** Gives the oldest held call of `name` its answer. */
export async function answer(page: Page, name: string, reply: { value: unknown } | { error: unknown }): Promise<void> {
  await page.waitForFunction((n) => (window.__fake.held[n]?.length ?? 0) > 0, name);
  await page.evaluate(
    ([n, r]) => {
      const next = window.__fake.held[n as string].shift()!;
      const given = r as { value?: unknown; error?: unknown };
      if ("error" in given) next.reject(given.error);
      else next.resolve(given.value);
    },
    [name, reply] as const,
  );
}

/** A real PNG drawn by the browser: a screenshot-like picture of the given size, as a data URL. */
export async function pngDataUrl(page: Page, width: number, height: number): Promise<string> {
  return page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d")!;
      const sky = g.createLinearGradient(0, 0, w, h);
      sky.addColorStop(0, "#1e293b");
      sky.addColorStop(1, "#3b82f6");
      g.fillStyle = sky;
      g.fillRect(0, 0, w, h);
      g.fillStyle = "#f8fafc";
      g.fillRect(w * 0.08, h * 0.12, w * 0.84, h * 0.1);
      g.fillStyle = "#94a3b8";
      for (let i = 0; i < 5; i++) g.fillRect(w * 0.08, h * (0.32 + i * 0.11), w * (0.3 + 0.1 * (i % 3)), h * 0.05);
      g.fillStyle = "#22c55e";
      g.fillRect(w * 0.62, h * 0.34, w * 0.3, h * 0.5);
      return canvas.toDataURL("image/png");
    },
    [width, height] as const,
  );
}

/** The script the native side evaluates in the HUD for one phase: the object compact, keys in this order. */
export function hudScript(phase: string, host: string, error: string | null = null): string {
  return `window.hudUpdate && window.hudUpdate(${JSON.stringify({ error, host, phase })})`;
}

/** The script the native side evaluates in the popover when the global shortcut beams. */
export const BEAM_TRIGGER = "window.twBeam && window.twBeam()";
