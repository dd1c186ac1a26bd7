import { describe, expect, it, vi } from "vitest";
import { downscaleThumb, fitToStorage, withLandedBeam } from "../../src/popover/history";
import { ConfigStore, type ConfigDocument, type HistoryEntry } from "../../src/shared/config";

const KEY = "tarnwick.config.v1";
const entry = (i: number, thumb: string | null = null): HistoryEntry => ({
  id: `r${i}`,
  hostId: "prod",
  hostName: "prod-box",
  path: `/tmp/tarnwick/${i}.png`,
  at: i,
  thumb,
});
const doc = (recent: HistoryEntry[]): ConfigDocument => ({ ...ConfigStore.load(), recent });

describe("withLandedBeam", () => {
  it("puts the beam first, keeps 24 and says its host answered", () => {
    const before = { ...doc(Array.from({ length: 24 }, (_, i) => entry(i))), reach: { stg: { ok: false, at: 1 } } };
    const after = withLandedBeam(before, entry(99));
    expect(after.recent.map((e) => e.id)).toEqual(["r99", ...before.recent.slice(0, 23).map((e) => e.id)]);
    expect(after.reach).toEqual({ stg: { ok: false, at: 1 }, prod: { ok: true, at: 99 } });
    expect(before.recent).toHaveLength(24);
  });
});

describe("fitToStorage", () => {
  // jsdom refuses writes beyond its per-origin quota, as a web view does.
  const big = (n: number) => `data:image/png;base64,${"A".repeat(n)}`;

  it("stores a document that fits as it is", () => {
    const d = doc([entry(1, big(100)), entry(2, big(100))]);
    expect(fitToStorage(d)).toBe(d);
    expect(JSON.parse(window.localStorage.getItem(KEY)!).recent[0].thumb).toBe(big(100));
  });

  it("drops the oldest thumbnails until the document fits, keeping the newest", () => {
    const recent = Array.from({ length: 24 }, (_, i) => entry(i, big(400_000)));
    const fitted = fitToStorage(doc(recent));
    const kept = fitted.recent.map((e) => e.thumb !== null);
    expect(kept[0]).toBe(true);
    expect(kept.indexOf(false)).toBeGreaterThan(0);
    // Everything after the first dropped thumbnail is dropped too: the oldest go first.
    expect(kept.slice(kept.indexOf(false)).every((k) => !k)).toBe(true);
    expect(fitted.recent.map((e) => e.path)).toEqual(recent.map((e) => e.path));
    expect(window.localStorage.getItem(KEY)).toBe(JSON.stringify(fitted));
  });

  it("gives up without a thumbnail left to drop, and on any other storage failure", () => {
    const tooBig = { ...doc([entry(1)]), folders: { x: "y".repeat(6_000_000) } };
    expect(fitToStorage(tooBig)).toBe(tooBig);

    const d = doc([entry(1, big(10))]);
    const failing = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("no storage", "SecurityError");
    });
    expect(fitToStorage(d)).toBe(d);
    expect(failing).toHaveBeenCalledTimes(1);
  });
});

describe("downscaleThumb", () => {
  it.each([null, undefined, "", "https://example.com/a.png", "javascript:alert(1)"])("gives nothing for %j", async (url) => {
    await expect(downscaleThumb(url)).resolves.toBeNull();
  });
});
