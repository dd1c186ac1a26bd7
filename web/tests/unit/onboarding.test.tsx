// The first-run flow as the popover page renders it at a first start: in app mode after a real boot against a
// fake bridge (so the host pool is the `list_hosts` reply and every save reaches `set_config`), and in demo mode
// against the demo backend; fake timers drive the welcome mark, the demo tests and the focus frames.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Onboarding } from "../../src/onboarding";
import { focusPrimary } from "../../src/popover/focus";
import { resetPopoverHeight } from "../../src/popover/syncHeight";
import { bootSync } from "../../src/shared/boot";
import { ConfigStore, type ConfigDocument, type HostRecord } from "../../src/shared/config";
import { DEMO_HOSTS, DemoBackend } from "../../src/shared/demo";
import { installBridge, type Call, type Handlers } from "./fakeBridge";
import { deferred, named, stored, tick } from "./popover.harness";

const HOSTS: HostRecord[] = [
  { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20", online: true },
  { id: "stg", name: "staging", user: "deploy", address: "10.0.2.14", online: true },
];
const plainSave = ConfigStore.save;

afterEach(() => {
  cleanup();
  ConfigStore.save = plainSave;
  DemoBackend.sshConfig = DEMO_HOSTS.slice();
  DemoBackend.detected = DEMO_HOSTS.slice(0, 4);
  vi.useRealTimers();
});

interface Flow {
  calls: Call[];
  onDone: ReturnType<typeof vi.fn>;
}

/** Boots the page as a first start (app mode: `get_config` null) and renders the flow as the popover does. */
async function startFlow({ hosts = HOSTS, handlers = {}, demo = false, doc }: {
  hosts?: HostRecord[];
  handlers?: Handlers;
  demo?: boolean;
  doc?: Partial<ConfigDocument>;
} = {}): Promise<Flow> {
  vi.useFakeTimers();
  resetPopoverHeight();
  window.focusPrimary = focusPrimary;
  if (doc) window.localStorage.setItem(ConfigStore.KEY, JSON.stringify({ ...ConfigStore.load(), ...doc }));
  const calls = demo ? [] : installBridge({ list_hosts: () => hosts, get_config: () => null, ...handlers });
  if (!demo) expect(await bootSync()).toBe(false);
  const onDone = vi.fn();
  render(
    <div className="tw-wrap">
      <Onboarding onDone={onDone} beak={{ style: "notch", size: 8, offset: 31 }} emptyConfig={DemoBackend.sshConfig.length === 0} />
    </div>,
  );
  await tick();
  return { calls, onDone };
}

const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await tick(20);
};
/** A kit field's input by its label text (the label also holds the field's reason, so no exact label match). */
const field = (label: string) => {
  const box = [...document.querySelectorAll(".tw-field")].find((f) => f.querySelector(".tw-field__label")?.textContent === label);
  if (!box) throw new Error(`no field ${label}`);
  return box.querySelector("input")!;
};
const type = async (label: string, value: string) => {
  fireEvent.change(field(label), { target: { value } });
  await tick();
};
const lastSaved = (calls: Call[]) => named(calls, "set_config").at(-1)?.args?.value as ConfigDocument;
const dots = () => [...document.querySelectorAll(".ob-header .ob-dot, .ob-welcome .ob-dot")].map((d) => d.classList.contains("ob-dot--active"));

describe("app mode with hosts in the SSH configuration", () => {
  it("welcomes, lists the hosts, tests the picked one by its alias and stores it as the first and default host", async () => {
    const test = deferred();
    const { calls, onDone } = await startFlow({ handlers: { test_host: test.handler } });
    expect(screen.getByText("Welcome to Tarnwick")).toBeInTheDocument();
    expect(dots()).toEqual([true, false, false]);
    expect(document.activeElement).toHaveTextContent("Get started");

    await click("Get started");
    expect(screen.getByText("Choose a host")).toBeInTheDocument();
    expect(screen.getByText("~/.ssh/config")).toHaveClass("tw-mono");
    expect(dots()).toEqual([false, true, false]);
    // The first host takes the focus, so Enter picks it at once.
    expect(document.activeElement).toHaveTextContent("prod-box");

    fireEvent.click(screen.getByRole("option", { name: /staging/ }));
    await tick(20);
    expect(screen.getByText("Almost done")).toBeInTheDocument();
    expect(dots()).toEqual([false, false, true]);
    expect(screen.getByRole("button", { name: "Change host (staging)" })).toHaveTextContent("/tmp/tarnwick");
    expect(document.activeElement).toHaveTextContent("Test");

    await click("Test");
    expect(named(calls, "test_host").map((c) => c.args)).toEqual([{ target: "stg" }]);
    expect(screen.getByText("Connecting to staging…")).toBeInTheDocument();
    expect(document.querySelector(".ob-changehost .tw-dot--pending")).not.toBeNull();

    await act(async () => test.pending[0].resolve({ ok: false, detail: "", reason: "unknown" }));
    expect(screen.getByText("staging didn’t answer.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Start anyway/ })).toBeInTheDocument();

    await click("Retry");
    await act(async () => test.pending[1].resolve({ ok: true, detail: "", reason: null }));
    expect(screen.getByText("Reachable · folder is writable")).toBeInTheDocument();
    expect(document.querySelector(".ob-changehost .tw-dot--online")).not.toBeNull();

    fireEvent.click(screen.getByRole("switch"));
    await click(/Start using Tarnwick/);
    expect(onDone).toHaveBeenCalledTimes(1);
    const doc = stored();
    expect(doc).toMatchObject({ addedIds: ["stg"], defaultId: "stg", manualHosts: [], folders: {} });
    expect(doc.settings.launch).toBe(false);
    expect(lastSaved(calls)).toEqual(doc);
    // The native side hears that the first run is over, with the finished document.
    expect(named(calls, "first_run_done").map((c) => c.args?.value)).toEqual([{ ...doc, setupComplete: true }]);
  });

  it("counts a rejected test as a failure and drops a reply about a host the user left", async () => {
    const test = deferred();
    const { calls } = await startFlow({ handlers: { test_host: test.handler } });
    await click("Get started");
    fireEvent.click(screen.getByRole("option", { name: /prod-box/ }));
    await tick(20);
    await click("Test");

    // Back to the list and on to staging while prod is still being tested.
    await click("Change host (prod-box)");
    fireEvent.click(screen.getByRole("option", { name: /staging/ }));
    await tick(20);
    await act(async () => test.pending[0].resolve({ ok: true, detail: "", reason: null }));
    expect(screen.getByText("Test the connection")).toBeInTheDocument();

    await click("Test");
    await act(async () => test.pending[1].reject("timeout"));
    expect(screen.getByText("staging didn’t answer.")).toBeInTheDocument();
    expect(named(calls, "test_host").map((c) => c.args?.target)).toEqual(["prod", "stg"]);
  });

  it("goes back from the form to the list and from the list to the welcome", async () => {
    await startFlow();
    await click("Get started");
    await click(/Add a host that isn’t listed/);
    expect(screen.getByText("Add a host")).toBeInTheDocument();
    expect(screen.queryByText("No hosts in your SSH config")).toBeNull();
    await click("Back");
    expect(screen.getByText("Choose a host")).toBeInTheDocument();
    await click("Back");
    expect(screen.getByText("Welcome to Tarnwick")).toBeInTheDocument();
  });

  it("saves a new shortcut at once and sends it to the native side", async () => {
    const { calls } = await startFlow();
    await click("Get started");
    fireEvent.click(screen.getByRole("option", { name: /prod-box/ }));
    await tick(20);
    await click("Record");
    fireEvent.keyDown(window, { key: "k", code: "KeyK", ctrlKey: true, altKey: true });
    await tick();
    expect(stored().hotkey).toEqual(["cmd", "opt", "K"]);
    expect(lastSaved(calls).hotkey).toEqual(["cmd", "opt", "K"]);
    expect(named(calls, "set_hotkey").at(-1)?.args).toEqual({ accelerator: "Cmd+Alt+K" });
    // Not set up yet: no host is added until the flow finishes.
    expect(stored().addedIds).toEqual([]);
  });

  it.each([
    ["the welcome", [], "Skip setup"],
    ["the host list", ["Get started"], "Skip — choose later"],
  ])("skipping at %s ends the flow with no host added", async (_where, steps, skip) => {
    const { calls, onDone } = await startFlow();
    for (const step of steps) await click(step);
    expect(named(calls, "first_run_done")).toEqual([]);
    await click(skip);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(stored()).toMatchObject({ addedIds: [], defaultId: null });
    expect(named(calls, "first_run_done").map((c) => c.args?.value)).toEqual([
      expect.objectContaining({ addedIds: [], defaultId: null, setupComplete: true }),
    ]);
  });

  it("says once on the welcome where the settings that could not be read were kept", async () => {
    const copy = "/home/u/.config/com.tarnwick.app/config.json.unreadable-2026-12-17-083540";
    const { calls } = await startFlow({ handlers: { config_notice: () => ({ unreadableCopy: copy }) } });
    expect(named(calls, "config_notice")).toHaveLength(1);
    const notice = screen.getByRole("status");
    expect(notice).toHaveTextContent(
      `Your previous settings could not be read, so Tarnwick starts afresh. The old file was kept as ${copy}.`,
    );
    expect(notice.querySelector(".tw-mono")).toHaveTextContent(copy);
    await click("Get started");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows no notice when the native side has nothing to say", async () => {
    const { calls } = await startFlow();
    expect(named(calls, "config_notice")).toHaveLength(1);
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("app mode with an empty SSH configuration", () => {
  it("opens the form with its notice, tests user@address and stores the hand-added host with its folder", async () => {
    const test = deferred();
    const { calls, onDone } = await startFlow({ hosts: [], handlers: { test_host: test.handler } });
    await click("Get started");
    expect(screen.getByText("No hosts in your SSH config")).toBeInTheDocument();
    expect(screen.getByText("Add a host")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Add host/ })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Test connection" })).toBeDisabled();
    expect(document.activeElement).toBe(field("Name"));

    await type("Name", "Prod Box #1");
    await type("User", " dev ");
    await type("Address", "10.4.0.12 ");
    await type("Remote folder", "/srv/shots");
    await click("Test connection");
    expect(screen.getByText("Testing…")).toBeInTheDocument();
    expect(named(calls, "test_host").map((c) => c.args)).toEqual([{ target: "dev@10.4.0.12" }]);
    await act(async () => test.pending[0].resolve({ ok: false, detail: "", reason: "unknown" }));
    expect(screen.getByText("Couldn’t connect")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Add anyway/ })).toBeEnabled();

    // A new address makes the old result meaningless.
    await type("Address", "10.4.0.13");
    expect(screen.getByText("Optional")).toBeInTheDocument();
    await click("Test connection");
    await act(async () => test.pending[1].resolve({ ok: true, detail: "", reason: null }));
    expect(screen.getByText("Reachable")).toBeInTheDocument();

    fireEvent.keyDown(field("Remote folder"), { key: "Enter" });
    await tick(20);
    expect(screen.getByText("Almost done")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Change host (Prod Box #1)" })).toHaveTextContent("/srv/shots");
    await click("Test");
    expect(named(calls, "test_host").at(-1)?.args).toEqual({ target: "dev@10.4.0.13" });

    await click(/Start using Tarnwick/);
    expect(onDone).toHaveBeenCalledTimes(1);
    const record = { id: "prod-box-1", name: "Prod Box #1", user: "dev", address: "10.4.0.13", folder: "/srv/shots", online: true, manual: true };
    expect(stored()).toMatchObject({
      addedIds: ["prod-box-1"],
      defaultId: "prod-box-1",
      manualHosts: [record],
      folders: { "prod-box-1": "/srv/shots" },
    });
  });

  it("the form's back returns to the welcome", async () => {
    await startFlow({ hosts: [] });
    await click("Get started");
    await click("Back");
    expect(screen.getByText("Welcome to Tarnwick")).toBeInTheDocument();
  });

  it("refuses what the native side would refuse, with a reason at the field", async () => {
    const { calls } = await startFlow({ hosts: [] });
    await click("Get started");
    await type("Name", "box");
    await type("User", "dev");
    const add = () => screen.getByRole("button", { name: /Add host/ });
    const reasonOf = (label: string) => field(label).closest(".tw-field")?.querySelector(".tw-field__help")?.textContent ?? null;

    for (const [address, reason] of [
      ["host:2222", "No “:” — ports and IPv6 addresses can’t be used."],
      ["fe80::1", "No “:” — ports and IPv6 addresses can’t be used."],
      ["my host", "No spaces allowed."],
      ["-oProxyCommand=x", "Can’t start with “-”."],
    ]) {
      await type("Address", address);
      expect(field("Address")).toHaveAttribute("aria-invalid", "true");
      expect(reasonOf("Address")).toBe(reason);
      expect(add()).toBeDisabled();
      expect(screen.getByRole("button", { name: "Test connection" })).toBeDisabled();
    }
    await type("Address", "10.4.0.12");
    expect(field("Address")).not.toHaveAttribute("aria-invalid");
    expect(add()).toBeEnabled();

    await type("User", "-l");
    expect(reasonOf("User")).toBe("Can’t start with “-”.");
    expect(add()).toBeDisabled();
    await type("User", "dev");

    for (const [folder, reason] of [
      ["tmp/shots", "Use a full path starting with “/”."],
      ["/tmp/it's", "No quotes allowed."],
      ["/tmp/my shots", "No spaces allowed."],
    ]) {
      await type("Remote folder", folder);
      expect(reasonOf("Remote folder")).toBe(reason);
      expect(add()).toBeDisabled();
    }
    // Enter does not get round the button either.
    fireEvent.keyDown(field("Remote folder"), { key: "Enter" });
    await tick(20);
    expect(screen.getByText("Add a host")).toBeInTheDocument();

    // Left blank, the folder is the default one.
    await type("Remote folder", "  ");
    await click(/Add host/);
    await click(/Start using Tarnwick/);
    expect(stored().manualHosts).toEqual([
      { id: "box", name: "box", user: "dev", address: "10.4.0.12", folder: "/tmp/tarnwick", online: true, manual: true },
    ]);
    expect(stored().folders).toEqual({});
    expect(named(calls, "test_host")).toEqual([]);
  });
});

describe("demo mode", () => {
  it("lists the detected demo hosts and tests them with the demo backend", async () => {
    await startFlow({ demo: true });
    await click("Get started");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "prod-box10.0.1.20",
      "staging10.0.2.14",
      "dev-box192.168.1.40",
      "edge-euedge-eu.internal",
    ]);
    fireEvent.click(screen.getByRole("option", { name: /edge-eu/ }));
    await tick(20);
    await click("Test");
    await tick(1200);
    expect(screen.getByText("Connecting to edge-eu…")).toBeInTheDocument();
    await tick(100);
    expect(screen.getByText("edge-eu didn’t answer.")).toBeInTheDocument();
    await click("Retry");
    await click("Change host (edge-eu)");
    fireEvent.click(screen.getByRole("option", { name: /dev-box/ }));
    await tick(20);
    await click("Test");
    await tick(1300);
    expect(screen.getByText("Reachable · folder is writable")).toBeInTheDocument();
  });

  it("adds a host by hand whose demo test failed as offline, beside the demo hosts", async () => {
    const { onDone } = await startFlow({ demo: true, doc: { addedIds: ["prod"], defaultId: "prod" } });
    await click("Get started");
    await click(/Add a host that isn’t listed/);
    await type("Name", "staging");
    await type("User", "dev");
    await type("Address", "lab.example");
    await click("Test connection");
    await tick(1200);
    expect(screen.getByText("Couldn’t connect")).toBeInTheDocument();
    await click(/Add anyway/);
    expect(screen.getByRole("button", { name: /Start using Tarnwick/ })).toBeInTheDocument();
    await click(/Start using Tarnwick/);
    expect(onDone).toHaveBeenCalledTimes(1);
    // "staging" is the name of a demo host, but the demo host's id is "stg": the plain id is free.
    expect(stored()).toMatchObject({ addedIds: ["prod", "staging"], defaultId: "staging" });
    expect(stored().manualHosts).toEqual([
      { id: "staging", name: "staging", user: "dev", address: "lab.example", folder: "/tmp/tarnwick", online: false, manual: true },
    ]);
  });

  it("lands the welcome mark and then rests it", async () => {
    await startFlow({ demo: true });
    const mark = () => document.querySelector(".ob-welcome svg")!.getAttribute("class");
    expect(mark()).toBe("bm bm-uploading");
    await tick(1350);
    expect(mark()).toBe("bm bm-landing");
    await tick(700);
    expect(mark()).toBe("bm");
  });
});
