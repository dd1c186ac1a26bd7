import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { basename, relativeTime } from "../../src/kit/format";
import { applyLanguage } from "../../src/shared/i18n";

const NOW = 1_750_000_000_000;
const S = 1000;
const M = 60 * S;
const H = 60 * M;

describe("relativeTime", () => {
  beforeEach(() => {
    vi.spyOn(Date, "now").mockReturnValue(NOW);
    applyLanguage("en");
  });

  it.each([
    [0, "just now"],
    [44.4 * S, "just now"],
    [44.5 * S, "1m ago"], // 44.5 s rounds to 45 s first
    [45 * S, "1m ago"],
    [89 * S, "1m ago"],
    [90 * S, "2m ago"],
    [59 * M + 29 * S, "59m ago"],
    [59 * M + 30 * S, "1h ago"],
    [89 * M + 30 * S, "2h ago"],
    [23 * H + 29 * M, "23h ago"],
    [23 * H + 30 * M, "1d ago"],
    [36 * H, "2d ago"],
    [400 * 24 * H, "400d ago"],
    [-5 * M, "just now"], // a time in the future
  ])("%d ms ago reads %s", (age, text) => {
    expect(relativeTime(NOW - age)).toBe(text);
  });

  it.each([undefined, null, Number.NaN])("counts a missing time (%s) as now", (missing) => {
    expect(relativeTime(missing as number | null | undefined)).toBe("just now");
  });

  it("speaks the current language", () => {
    applyLanguage("de");
    expect(relativeTime(NOW - 3 * H)).toBe(window.t("time.hoursAgo", { h: 3 }));
    expect(relativeTime(NOW - 3 * H)).not.toBe("3h ago");
  });

  describe("on a page without translations", () => {
    const t = window.t;
    afterEach(() => {
      window.t = t;
    });
    it("gives the keys", () => {
      (window as { t?: unknown }).t = undefined;
      expect(relativeTime(NOW)).toBe("time.justNow");
      expect(relativeTime(NOW - 5 * M)).toBe("time.minutesAgo");
      expect(relativeTime(NOW - 5 * H)).toBe("time.hoursAgo");
      expect(relativeTime(NOW - 50 * H)).toBe("time.daysAgo");
    });
  });
});

describe("basename", () => {
  it.each([
    ["/tmp/tarnwick/shot.png", "shot.png"],
    ["/tmp/tarnwick/", "/tmp/tarnwick/"],
    ["shot.png", "shot.png"],
    ["/", "/"],
    ["", ""],
    [undefined, ""],
    [null, ""],
  ])("of %s is %s", (path, name) => {
    expect(basename(path)).toBe(name);
  });
});
