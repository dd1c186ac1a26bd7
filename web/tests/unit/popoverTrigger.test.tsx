import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ConfigStore } from "../../src/shared/config";
import { deferred, IMAGE, named, renderPopover, restoreHosts, stored, tick } from "./popover.harness";

afterEach(() => {
  cleanup();
  restoreHosts();
});

const RESULT = { path: "/tmp/tarnwick/a.png", sentence: "Use this screenshot: /tmp/tarnwick/a.png", preview: null };
const showOnBeam = (on: boolean) => ({ settings: { ...ConfigStore.DEFAULTS.settings, showOnBeam: on } });
/** The shell's script, as the global shortcut evaluates it in the popover. */
const press = async () => {
  let result: unknown = "not run";
  await act(async () => {
    result = window.twBeam && window.twBeam();
  });
  await tick();
  return result;
};
const commands = (calls: { name: string }[]) =>
  calls.map((c) => c.name).filter((n) => n !== "update_available" && n !== "test_host");

describe("the shortcut's beam trigger", () => {
  it("beams with the HUD while the popover stays hidden, and is ready again 760 ms after the landing", async () => {
    const calls = await renderPopover({ handlers: { beam: () => RESULT } });
    calls.length = 0;
    expect(await press()).toBe(true); // taken: the shell offers the press no more
    // The clipboard is read again once the beam is over: it now holds the sentence.
    expect(commands(calls)).toEqual(["clipboard_image", "beam", "clipboard_image"]);
    expect(named(calls, "beam")[0].args).toEqual({ alias: "prod", folder: "/tmp/tarnwick", hud: true });
    expect(screen.getByText("Beamed to prod-box")).toBeInTheDocument();
    await tick(760);
    expect(screen.getByRole("button", { name: "Beam screenshot" })).toBeInTheDocument();
    expect(document.querySelector(".pv-done")).toBeNull();
    expect(stored().recent).toHaveLength(1);
  });

  it("shows the popover and beams without the HUD when the user chose to see it", async () => {
    const calls = await renderPopover({ doc: showOnBeam(true), handlers: { beam: () => RESULT } });
    calls.length = 0;
    await press();
    expect(commands(calls)).toEqual(["clipboard_image", "show_popover", "beam", "clipboard_image"]);
    expect(named(calls, "beam")[0].args).toMatchObject({ hud: false });
    await tick(760);
    expect(document.querySelector(".pv-done")).not.toBeNull();
  });

  it("reads the setting afresh at each press", async () => {
    const calls = await renderPopover({ handlers: { beam: () => RESULT } });
    await press();
    await tick(760);
    const doc = stored();
    window.localStorage.setItem("tarnwick.config.v1", JSON.stringify({ ...doc, ...showOnBeam(true) }));
    await press();
    expect(named(calls, "beam").map((c) => c.args?.hud)).toEqual([true, false]);
  });

  it.each([
    { name: "no image on the clipboard", reply: () => ({ present: false, width: 0, height: 0, thumb: null }), sent: ["clipboard_image", "show_popover"] },
    { name: "a failed clipboard read", reply: () => Promise.reject("timeout"), sent: ["clipboard_image"] },
    { name: "a reply of the wrong shape", reply: () => null, sent: ["clipboard_image"] },
  ])("beams nothing with $name", async ({ reply, sent }) => {
    const calls = await renderPopover({ handlers: { clipboard_image: reply } });
    calls.length = 0;
    await press();
    expect(commands(calls)).toEqual(sent);
  });

  it("shows the popover when there is no host to beam to", async () => {
    const calls = await renderPopover({ doc: { addedIds: [], defaultId: null } });
    calls.length = 0;
    await press();
    expect(commands(calls)).toEqual(["show_popover"]);
    expect(screen.getByText("No host yet")).toBeInTheDocument();
  });

  it("during an upload shows the popover, and the running beam ends in done", async () => {
    const beams = deferred();
    const calls = await renderPopover({ handlers: { beam: beams.handler } });
    await press();
    calls.length = 0;
    await press();
    expect(commands(calls)).toEqual(["show_popover"]);
    beams.pending[0].resolve(RESULT);
    await tick(760);
    expect(document.querySelector(".pv-done")).not.toBeNull();
    expect(beams.pending).toHaveLength(1);
  });

  it("during the landing shows the popover, and the beam ends in done", async () => {
    const calls = await renderPopover({ handlers: { beam: () => RESULT } });
    await press();
    await tick(400);
    calls.length = 0;
    await press();
    expect(commands(calls)).toEqual(["show_popover"]);
    await tick(360);
    expect(document.querySelector(".pv-done")).not.toBeNull();
  });

  it.each([
    { name: "the result", first: () => RESULT as unknown },
    { name: "an error card", first: () => Promise.reject("auth") },
  ])("from $name starts over with a new beam", async ({ first }) => {
    let reply = first;
    const calls = await renderPopover({ doc: showOnBeam(true), handlers: { beam: () => reply() } });
    fireEvent.click(screen.getByRole("button", { name: "Beam screenshot" }));
    await tick(760);
    reply = () => new Promise(() => {});
    await press();
    expect(named(calls, "beam")).toHaveLength(2);
    expect(screen.getByText("Beaming to prod-box…")).toBeInTheDocument();
    expect(document.querySelector(".pv-error, .pv-done")).toBeNull();
  });

  it("starts one beam for two presses while the clipboard is being read", async () => {
    const reads = deferred();
    const calls = await renderPopover({ handlers: { beam: () => new Promise(() => {}) } });
    const { handler, pending } = reads;
    // From now on each read waits for the test.
    window.__TARNWICK__!.invoke = ((invoke) => (name: string, args?: Record<string, unknown>) =>
      name === "clipboard_image" ? (calls.push({ name, args }), handler(args)) : invoke(name, args))(
      window.__TARNWICK__!.invoke!,
    );
    await press();
    await press();
    pending.forEach((p) => p.resolve(IMAGE));
    await tick();
    expect(named(calls, "beam")).toHaveLength(1);
  });

  it("in demo mode beams at once", async () => {
    await renderPopover({ demo: true });
    await press();
    expect(screen.getByText("Beaming to prod-box…")).toBeInTheDocument();
  });

  it("answers that it took the press whatever it did with it", async () => {
    await renderPopover({ handlers: { clipboard_image: () => Promise.reject("timeout") } });
    expect(await press()).toBe(true);
    cleanup();
    await renderPopover({ doc: { addedIds: [], defaultId: null } });
    expect(await press()).toBe(true);
  });

  it("leaves a press to the next page once the page is being left", async () => {
    const calls = await renderPopover();
    calls.length = 0;
    act(() => {
      window.dispatchEvent(new Event("beforeunload"));
    });
    expect(await press()).toBe(false);
    expect(commands(calls)).toEqual([]);
  });

  it("exists only while the view does", async () => {
    await renderPopover();
    expect(typeof window.twBeam).toBe("function");
    cleanup();
    expect(window.twBeam).toBeUndefined();
  });
});
