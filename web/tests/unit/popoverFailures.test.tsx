// What a failed beam tells the user: a failure on this computer is not blamed on the host, a connection that
// failed says how, the clipboard row says what the clipboard holds now, and "Try again" looks before it beams.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred, IMAGE, named, renderPopover, restoreHosts, stored, tick } from "./popover.harness";

afterEach(() => {
  cleanup();
  restoreHosts();
});

const NO_IMAGE = { present: false, width: 0, height: 0, thumb: null };
const RESULT = { path: "/tmp/tarnwick/a.png", sentence: "Use this screenshot: /tmp/tarnwick/a.png", preview: null };
const beamButton = () => screen.getByRole("button", { name: "Beam screenshot" });
const card = () => document.querySelector<HTMLElement>(".pv-error");
const clipRow = () => document.querySelector<HTMLElement>(".pv-clip")!;

describe("a failure on this computer", () => {
  it("gets its own card and leaves the host's reachability alone", async () => {
    await renderPopover({
      handlers: { beam: () => Promise.reject("local"), test_host: () => ({ ok: true, detail: "Reachable", reason: null }) },
    });
    const before = stored().reach?.prod;
    fireEvent.click(beamButton());
    await tick();
    expect(card()).toHaveAttribute("data-code", "local");
    expect(card()).toHaveTextContent("Problem on this computer.");
    expect(card()).toHaveTextContent("The clipboard or local disk failed, not prod-box.");
    expect(card()).not.toHaveTextContent("didn’t answer");
    expect(within(card()!).getAllByRole("button").map((b) => b.textContent)).toEqual(["Try again"]);
    expect(stored().reach?.prod).toEqual(before);
  });

  it("reads the clipboard again, and says so when the image is gone", async () => {
    let clipboard: unknown = IMAGE;
    const calls = await renderPopover({
      handlers: { clipboard_image: () => clipboard, beam: () => Promise.reject("local") },
    });
    expect(clipRow()).toHaveTextContent("Screenshot on clipboard");
    clipboard = NO_IMAGE; // the beam found no image: the user had copied text meanwhile
    const reads = named(calls, "clipboard_image").length;
    fireEvent.click(beamButton());
    await tick();
    expect(named(calls, "clipboard_image").length).toBe(reads + 1);
    expect(clipRow()).toHaveTextContent("No screenshot on clipboard");
    expect(clipRow()).not.toHaveTextContent("Ready");
    expect(card()).toHaveAttribute("data-code", "noimage");
    expect(card()).toHaveTextContent("No screenshot on the clipboard.");
  });

  it("reads the clipboard again after a landing, and on every focus", async () => {
    const calls = await renderPopover({ handlers: { beam: () => RESULT } });
    const reads = () => named(calls, "clipboard_image").length;
    const start = reads();
    fireEvent.click(beamButton());
    await tick();
    expect(reads()).toBe(start + 1);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await tick();
    expect(reads()).toBe(start + 2);
  });
});

describe("Try again", () => {
  it("checks the clipboard first: without an image it beams nothing and asks for one", async () => {
    let clipboard: unknown = IMAGE;
    const calls = await renderPopover({
      handlers: { clipboard_image: () => clipboard, beam: () => Promise.reject("auth") },
    });
    fireEvent.click(beamButton());
    await tick();
    clipboard = NO_IMAGE;
    fireEvent.click(within(card()!).getByRole("button", { name: "Try again" }));
    await tick();
    expect(named(calls, "beam")).toHaveLength(1);
    expect(card()).toBeNull();
    expect(clipRow()).toHaveTextContent("No screenshot on clipboard");
    expect(screen.getByText("Copy a screenshot to beam it")).toBeInTheDocument();
  });

  it("beams again when the clipboard still holds an image", async () => {
    let reply: () => unknown = () => Promise.reject("local");
    const calls = await renderPopover({ handlers: { beam: () => reply() } });
    fireEvent.click(beamButton());
    await tick();
    reply = () => RESULT;
    const reads = named(calls, "clipboard_image").length;
    fireEvent.click(within(card()!).getByRole("button", { name: "Try again" }));
    await tick();
    expect(named(calls, "clipboard_image").length).toBeGreaterThan(reads);
    expect(named(calls, "beam")).toHaveLength(2);
    expect(screen.getByText("Beamed to prod-box")).toBeInTheDocument();
  });
});

describe("a connection that failed", () => {
  it.each([
    { reason: "name", detail: "Host name not found" },
    { reason: "refused", detail: "Connection refused" },
    { reason: "route", detail: "No route to host" },
    { reason: "timeout", detail: "No answer within 5 s" },
  ])("says what failed: $reason", async ({ reason, detail }) => {
    const probe = deferred();
    await renderPopover({ handlers: { beam: () => Promise.reject("timeout") } });
    // From now on the connection test is answered by hand.
    const bridge = window.__TARNWICK__!;
    const answer = bridge.invoke!.bind(bridge);
    bridge.invoke = async (name: string, args?: Record<string, unknown>) =>
      name === "test_host" ? probe.handler(args) : answer(name, args);
    fireEvent.click(beamButton());
    await tick();
    expect(card()).toHaveTextContent("Couldn’t reach prod-box.");
    expect(card()).toHaveTextContent("Finding out what failed…");
    expect(probe.pending.map((p) => p.args)).toEqual([{ target: "prod" }]);
    probe.pending[0].resolve({ ok: false, detail: "ssh: …", reason });
    await tick();
    expect(card()!.querySelector(".pv-error__detail")).toHaveTextContent(detail);
    expect(card()).not.toHaveTextContent("timed out after 10s");
    expect(stored().reach?.prod).toEqual({ ok: false, at: Date.now() });
  });

  it("keeps the plain message when the test reaches the host after all", async () => {
    await renderPopover({
      handlers: { beam: () => Promise.reject("timeout"), test_host: () => ({ ok: true, detail: "Reachable", reason: null }) },
    });
    fireEvent.click(beamButton());
    await tick();
    expect(card()!.querySelector(".pv-error__detail")).toHaveTextContent("The SSH connection failed.");
  });
});

describe("Change folder", () => {
  it.each([
    { name: "the host's own folder", folders: { prod: "/srv/shots" }, tab: "hosts", request: { tab: "hosts", id: "prod" } },
    { name: "the default folder", folders: {}, tab: "general", request: { tab: "general" } },
  ])("opens $name", async ({ folders, tab, request }) => {
    const calls = await renderPopover({
      doc: { folders: folders as Record<string, string> },
      handlers: { beam: () => Promise.reject("perm") },
    });
    fireEvent.click(beamButton());
    await tick();
    fireEvent.click(within(card()!).getByRole("button", { name: "Change folder" }));
    await tick();
    expect(named(calls, "open_preferences").map((c) => c.args)).toEqual([{ tab }]);
    expect(JSON.parse(window.localStorage.getItem("tarnwick.folderField") ?? "null")).toMatchObject(request);
  });
});

describe("the popover shown right after a beam behind the HUD", () => {
  it("shows that beam's result", async () => {
    await renderPopover({ handlers: { beam: () => RESULT } });
    await act(async () => {
      window.twBeam?.();
    });
    await tick(760);
    expect(document.querySelector(".pv-done")).toBeNull(); // hidden and ready for the next shortcut
    await tick(400); // the user clicks the HUD, which shows the popover
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await tick();
    expect(document.querySelector(".pv-done")).toHaveTextContent("/tmp/tarnwick/a.png");
    await tick(2500);
    expect(document.querySelector(".pv-done")).toBeNull();
  });

  it("does not bring back an old result", async () => {
    await renderPopover({ handlers: { beam: () => RESULT } });
    await act(async () => {
      window.twBeam?.();
    });
    await tick(760 + 6000);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await tick();
    expect(document.querySelector(".pv-done")).toBeNull();
  });
});
