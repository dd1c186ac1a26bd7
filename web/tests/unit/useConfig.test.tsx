import { act, render, renderHook } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { ConfigStore, type ConfigChange, type ConfigDocument } from "../../src/shared/config";
import { useConfig } from "../../src/shared/useConfig";

const KEY = "tarnwick.config.v1";
const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "null") as ConfigDocument;

describe("useConfig", () => {
  it("starts from the stored document", () => {
    window.localStorage.setItem(KEY, JSON.stringify({ defaultId: "stg" }));
    const { result } = renderHook(() => useConfig());
    expect(result.current[0].defaultId).toBe("stg");
  });

  it("keeps both of two updates issued before a re-render", () => {
    // Two results arriving back to back, before React renders again.
    function TwoResults() {
      const [, update] = useConfig();
      useEffect(() => {
        update((doc) => ({ ...doc, reach: { ...doc.reach, a: { ok: true, at: 1 } } }));
        update((doc) => ({ ...doc, reach: { ...doc.reach, b: { ok: false, at: 2 } } }));
      }, [update]);
      return null;
    }
    render(<TwoResults />);
    expect(stored().reach).toEqual({ a: { ok: true, at: 1 }, b: { ok: false, at: 2 } });
  });

  it("merges a patch at the top level only", () => {
    const { result } = renderHook(() => useConfig());
    act(() => result.current[1]({ settings: { ...result.current[0].settings, sound: true }, defaultId: "dev" }));
    expect(result.current[0].settings.sound).toBe(true);
    expect(result.current[0].defaultId).toBe("dev");
    act(() => result.current[1]({ folders: { dev: "/x" } }));
    expect(result.current[0].folders).toEqual({ dev: "/x" });
    expect(result.current[0].settings.sound).toBe(true);
    expect(stored().folders).toEqual({ dev: "/x" });
  });

  it("saves through the store's current save", () => {
    const plain = ConfigStore.save;
    const wrapped = vi.fn(plain);
    ConfigStore.save = wrapped;
    try {
      const { result } = renderHook(() => useConfig());
      act(() => result.current[1]({ defaultId: null }));
      expect(wrapped).toHaveBeenCalledWith(expect.objectContaining({ defaultId: null }));
    } finally {
      ConfigStore.save = plain;
    }
  });

  it("keeps the identity of update across renders", () => {
    const { result, rerender } = renderHook(() => useConfig());
    const first = result.current[1];
    act(() => first({ defaultId: "stg" }));
    rerender();
    expect(result.current[1]).toBe(first);
  });

  it("follows another page's change of its key and ignores other keys", () => {
    const { result } = renderHook(() => useConfig());
    window.localStorage.setItem(KEY, JSON.stringify({ defaultId: "db" }));
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "other" }));
    });
    expect(result.current[0].defaultId).toBe("prod");
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    });
    expect(result.current[0].defaultId).toBe("db");
  });

  // Another page's write lands in local storage before its "storage" event reaches this page; a write made in
  // this page's own window outside the hook never sends one here. An update in between must keep it.
  it.each([
    ["a change function", (update: (c: ConfigChange) => void) => update((doc) => ({ ...doc, reach: { prod: { ok: true, at: 1 } } }))],
    ["a patch", (update: (c: ConfigChange) => void) => update({ reach: { prod: { ok: true, at: 1 } } })],
  ])("keeps a write it has not been told of when it updates with %s", (_form, change) => {
    const { result } = renderHook(() => useConfig());
    expect(result.current[0].settings.locale).toBe("system");
    const other = ConfigStore.load();
    window.localStorage.setItem(KEY, JSON.stringify({ ...other, settings: { ...other.settings, locale: "fr" }, defaultId: "db" }));

    act(() => change(result.current[1]));
    expect(stored()).toMatchObject({ defaultId: "db", settings: { locale: "fr" }, reach: { prod: { ok: true, at: 1 } } });
    expect(result.current[0]).toMatchObject({ defaultId: "db", settings: { locale: "fr" } });
  });

  it("catches up with a write made after its first render but before it listened", () => {
    let shown: ConfigDocument | null = null;
    function Reader() {
      [shown] = useConfig();
      return null;
    }
    // Renders after Reader has read the document and before any effect runs, as another page may write then.
    function OtherPage() {
      window.localStorage.setItem(KEY, JSON.stringify({ defaultId: "db" }));
      return null;
    }
    render(
      <>
        <Reader />
        <OtherPage />
      </>,
    );
    expect(shown!.defaultId).toBe("db");
  });

  it("takes a published document, completing one that lacks settings", () => {
    const { result } = renderHook(() => useConfig());
    act(() => {
      window.dispatchEvent(new CustomEvent("tw:config", { detail: { addedIds: ["q"] } }));
    });
    expect(result.current[0].addedIds).toEqual(["q"]);
    expect(result.current[0].settings.folder).toBe("/tmp/tarnwick");
  });

  it("stops listening once the component is gone", () => {
    const remove = vi.spyOn(window, "removeEventListener");
    const { unmount } = renderHook(() => useConfig());
    unmount();
    const removed = remove.mock.calls.map(([type]) => type);
    expect(removed).toEqual(expect.arrayContaining(["tw:config", "storage"]));
  });
});
