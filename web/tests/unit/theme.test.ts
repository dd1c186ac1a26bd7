import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, installTheme } from "../../src/shared/theme";

const KEY = "tarnwick.config.v1";

// A controllable "(prefers-color-scheme: dark)".
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    set(next: boolean) {
      query.matches = next;
      listeners.forEach((fn) => fn());
    },
  };
}

const isDark = () => document.documentElement.classList.contains("theme-dark");
const store = (appearance: unknown) =>
  window.localStorage.setItem(KEY, JSON.stringify({ settings: { appearance } }));

afterEach(() => vi.unstubAllGlobals());

describe("applyTheme", () => {
  it.each([
    { appearance: "dark", system: false, dark: true },
    { appearance: "light", system: true, dark: false },
    { appearance: "system", system: true, dark: true },
    { appearance: "system", system: false, dark: false },
    { appearance: "sepia", system: true, dark: true },
    { appearance: 7, system: false, dark: false },
    { appearance: undefined, system: true, dark: true },
  ])("$appearance on a system that is dark: $system -> dark: $dark", ({ appearance, system, dark }) => {
    fakeSystem(system);
    store(appearance);
    applyTheme();
    expect(isDark()).toBe(dark);
  });

  it("counts a page without media queries as light", () => {
    vi.stubGlobal("matchMedia", undefined);
    applyTheme();
    expect(isDark()).toBe(false);
  });
});

describe("installTheme", () => {
  it("follows the system, this page's saves and other pages' changes", () => {
    const system = fakeSystem(false);
    installTheme();
    expect(isDark()).toBe(false);

    system.set(true);
    expect(isDark()).toBe(true);

    store("light");
    window.dispatchEvent(new CustomEvent("tw:config", { detail: {} }));
    expect(isDark()).toBe(false);

    store("dark");
    window.dispatchEvent(new StorageEvent("storage", { key: "something-else" }));
    expect(isDark()).toBe(false);
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(isDark()).toBe(true);
  });
});
