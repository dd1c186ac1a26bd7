import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HudApp } from "../../src/hud/HudApp";
import { applyLanguage } from "../../src/shared/i18n";
import { flush, installBridge } from "./fakeBridge";

const KEY = "tarnwick.config.v1";
const THUMB = "data:image/png;base64,AAAA";

/** What the shell evaluates, with the object as the native side writes it. */
const push = async (update: unknown) => {
  await act(async () => {
    window.hudUpdate?.(update);
    await flush();
  });
};
const card = () => document.querySelector<HTMLElement>(".hud");
const thumb = () => document.querySelector<HTMLImageElement>(".hud__thumb");

afterEach(() => {
  cleanup();
  applyLanguage("en");
});

describe("the HUD page", () => {
  it("draws nothing before the first update, says it took one, and removes its hook when it goes away", () => {
    const { container, unmount } = render(<HudApp />);
    expect(container.querySelector(".hud-stage")).toBeEmptyDOMElement();
    // The shell shows the panel only on this answer: a page without its hook would show an empty card.
    let taken: unknown;
    act(() => {
      taken = window.hudUpdate?.({ error: null, host: "prod", phase: "done" });
    });
    expect(taken).toBe(true);
    expect(card()).not.toBeNull();
    unmount();
    expect(window.hudUpdate).toBeUndefined();
  });

  it("has its hook once the page's script has run, so an update after the load is never dropped", async () => {
    const root = document.createElement("div");
    root.id = "root";
    document.body.append(root);
    try {
      await import("../../src/hud/main");
      // Nothing else may run between the script and this check: React left to itself mounts in a later task.
      expect(typeof window.hudUpdate).toBe("function");
      await push({ error: null, host: "prod", phase: "uploading" });
      expect(card()?.getAttribute("data-phase")).toBe("uploading");
    } finally {
      await act(async () => root.remove());
      delete window.hudUpdate;
    }
  });

  it.each([
    { update: { error: null, host: "prod", phase: "uploading" }, title: "Beaming to prod…", sub: null, mark: null },
    { update: { error: null, host: "prod", phase: "done" }, title: "Beamed to prod", sub: "Copied to clipboard", mark: "done" },
    {
      update: { error: "auth", host: "prod", phase: "failed" },
      title: "prod refused the key.",
      sub: "Permission denied (publickey)",
      mark: "failed",
    },
    {
      update: { error: "timeout", host: "me@10.0.0.5", phase: "failed" },
      title: "Couldn’t reach me@10.0.0.5.",
      sub: "The SSH connection failed.",
      mark: "failed",
    },
    {
      update: { error: "update", host: "prod", phase: "failed" },
      title: "Couldn’t reach prod.",
      sub: "The SSH connection failed.",
      mark: "failed",
    },
    {
      update: { error: "invalid", host: "prod", phase: "failed" },
      title: "Host address or folder isn’t valid.",
      sub: "Nothing was sent to prod.",
      mark: "failed",
    },
    {
      update: { error: "local", host: "prod", phase: "failed" },
      title: "Problem on this computer.",
      sub: "The clipboard or local disk failed, not prod.",
      mark: "failed",
    },
    { update: { error: null, host: "prod", phase: "other" }, title: "Beaming to prod…", sub: null, mark: null },
  ])("$update.phase $update.error: $title", async ({ update, title, sub, mark }) => {
    render(<HudApp />);
    await push(update);
    const hud = card()!;
    expect(hud).toHaveAttribute("data-phase", update.phase);
    expect(hud).toHaveAttribute("role", "status");
    expect(hud).toHaveAttribute("aria-live", "polite");
    expect(hud).toHaveAttribute("data-clickable");
    expect(hud.querySelector(".hud__title")).toHaveTextContent(title);
    const subLine = hud.querySelector(".hud__sub");
    if (sub === null) expect(subLine).toBeNull();
    else expect(subLine).toHaveTextContent(sub);
    expect(hud.querySelector(".hud__mark--done") !== null).toBe(mark === "done");
    expect(hud.querySelector(".hud__mark--failed") !== null).toBe(mark === "failed");
    expect(hud.querySelector(".hud__lane")).toHaveAttribute("aria-hidden", "true");
  });

  it("names the folder the beam went to in a failed write", async () => {
    window.localStorage.setItem(
      KEY,
      JSON.stringify({
        folders: { prod: "/srv/shots/", m: "/home/me/in" },
        manualHosts: [{ id: "m", name: "Mine", user: "me", address: "10.0.0.5", online: true, manual: true }],
      }),
    );
    render(<HudApp />);
    await push({ error: "perm", host: "prod", phase: "failed" });
    expect(card()!.querySelector(".hud__sub")).toHaveTextContent("mkdir /srv/shots: permission denied");
    await push({ error: "perm", host: "me@10.0.0.5", phase: "failed" });
    expect(card()!.querySelector(".hud__sub")).toHaveTextContent("mkdir /home/me/in: permission denied");
  });

  it("calls a host added by hand by its name, not its user@address", async () => {
    window.localStorage.setItem(
      KEY,
      JSON.stringify({
        manualHosts: [{ id: "m", name: "Build box", user: "me", address: "10.0.0.5", online: true, manual: true }],
      }),
    );
    render(<HudApp />);
    await push({ error: null, host: "me@10.0.0.5", phase: "uploading" });
    expect(card()!.querySelector(".hud__title")).toHaveTextContent("Beaming to Build box…");
    await push({ error: "auth", host: "me@10.0.0.5", phase: "failed" });
    expect(card()!.querySelector(".hud__title")).toHaveTextContent("Build box refused the key.");
    // A target that matches no stored host is shown as it came.
    await push({ error: null, host: "you@10.0.0.9", phase: "done" });
    expect(card()!.querySelector(".hud__title")).toHaveTextContent("Beamed to you@10.0.0.9");
  });

  it.each([
    { phase: "uploading", error: null, before: "Beaming to ", after: "…" },
    { phase: "done", error: null, before: "Beamed to ", after: "" },
    { phase: "failed", error: "auth", before: "", after: " refused the key." },
  ])("keeps the words of $phase whole and lets only the host name shorten", async ({ phase, error, before, after }) => {
    const host = "gpu-cluster-frankfurt-01.internal.example.com";
    render(<HudApp />);
    await push({ error, host, phase });
    const title = card()!.querySelector(".hud__title")!;
    const parts = [...title.children].map((part) => [part.className, part.textContent]);
    expect(parts).toEqual(
      [
        before && ["tw-hostphrase__fixed", before],
        ["tw-hostphrase__host", host],
        after && ["tw-hostphrase__fixed", after],
      ].filter(Boolean),
    );
  });

  it("fetches the thumbnail for an upload and keeps it for the outcome", async () => {
    const calls = installBridge({ clipboard_preview: () => THUMB });
    render(<HudApp />);
    await push({ error: null, host: "prod", phase: "uploading" });
    expect(thumb()).toHaveAttribute("src", THUMB);
    expect(thumb()).toHaveAttribute("alt", "");
    await push({ error: null, host: "prod", phase: "done" });
    expect(thumb()).toHaveAttribute("src", THUMB);
    await push({ error: "auth", host: "prod", phase: "failed" });
    expect(thumb()).toHaveAttribute("src", THUMB);
    expect(calls.filter((c) => c.name === "clipboard_preview")).toHaveLength(1);
  });

  it("clears the thumbnail at the next upload, and keeps the placeholder when there is no preview", async () => {
    let reply: unknown = THUMB;
    installBridge({ clipboard_preview: () => reply });
    render(<HudApp />);
    await push({ error: null, host: "prod", phase: "uploading" });
    expect(thumb()).not.toBeNull();
    reply = null;
    await push({ error: null, host: "stg", phase: "uploading" });
    expect(thumb()).toBeNull();
    reply = Promise.reject("timeout");
    await push({ error: null, host: "stg", phase: "uploading" });
    expect(thumb()).toBeNull();
    expect(card()).not.toBeNull();
  });

  it("sets a late thumbnail whatever the phase is by then", async () => {
    let answer: (value: string) => void = () => {};
    installBridge({ clipboard_preview: () => new Promise((resolve) => (answer = resolve)) });
    render(<HudApp />);
    await push({ error: null, host: "prod", phase: "uploading" });
    await push({ error: null, host: "prod", phase: "done" });
    await act(async () => {
      answer(THUMB);
      await flush();
    });
    expect(thumb()).toHaveAttribute("src", THUMB);
  });

  it("goes blank again for an update that is no object", async () => {
    installBridge({ clipboard_preview: () => THUMB });
    const { container } = render(<HudApp />);
    await push({ error: null, host: "prod", phase: "uploading" });
    await push(null);
    expect(container.querySelector(".hud-stage")).toBeEmptyDOMElement();
  });

  it("hands over to the popover on a click, in app mode only", async () => {
    render(<HudApp />);
    await push({ error: null, host: "prod", phase: "done" });
    fireEvent.click(card()!); // no bridge: nothing, and nothing thrown
    const calls = installBridge({ hud_open: () => Promise.reject("refused") });
    fireEvent.click(screen.getByText("Copied to clipboard"));
    await flush();
    expect(calls.map((c) => c.name)).toEqual(["hud_open"]);
  });

  it("fetches no thumbnail without the bridge", async () => {
    render(<HudApp />);
    await push({ error: null, host: "prod", phase: "uploading" });
    expect(thumb()).toBeNull();
    expect(card()!.querySelector(".hud__title")).toHaveTextContent("Beaming to prod…");
  });

  it("speaks the stored language", async () => {
    applyLanguage("de");
    render(<HudApp />);
    await push({ error: null, host: "prod", phase: "uploading" });
    expect(card()!.querySelector(".hud__title")).toHaveTextContent("Senden an prod…");
  });
});
