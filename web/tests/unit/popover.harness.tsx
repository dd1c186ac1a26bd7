// The popover view against a fake bridge, with fake timers: the page's clocks (landing, done, focus, copy
// mark) are driven by the test, and the bridge's replies are resolved by hand where the order matters.

import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { PopoverView } from "../../src/popover/PopoverView";
import { resetPopoverHeight } from "../../src/popover/syncHeight";
import { ConfigStore, type ConfigDocument, type HostRecord } from "../../src/shared/config";
import { DEMO_HOSTS, DemoBackend } from "../../src/shared/demo";
import { installBridge, type Call, type Handlers } from "./fakeBridge";

export const KEY = "tarnwick.config.v1";
export const THUMB = "data:image/png;base64,dGh1bWI=";
export const PREVIEW = "data:image/png;base64,cHJldmlldw==";
export const IMAGE = { present: true, width: 800, height: 600, thumb: THUMB };

export const sshHost = (id: string, name = `${id}-box`): HostRecord => ({
  id,
  name,
  user: "dev",
  address: `${id}.lan`,
  online: true,
});

export interface Pending {
  args: Record<string, unknown> | undefined;
  resolve: (value: unknown) => void;
  reject: (code: unknown) => void;
}

/** A handler whose replies the test gives later, in any order. */
export function deferred(): { handler: (args: Record<string, unknown> | undefined) => Promise<unknown>; pending: Pending[] } {
  const pending: Pending[] = [];
  return {
    pending,
    handler: (args) => new Promise((resolve, reject) => pending.push({ args, resolve, reject })),
  };
}

/** Lets `ms` of page time pass, with every reply and re-render that falls due in it. */
export async function tick(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "null") as ConfigDocument;
export const named = (calls: Call[], name: string) => calls.filter((c) => c.name === name);

export interface Setup {
  doc?: Partial<ConfigDocument>;
  hosts?: HostRecord[];
  handlers?: Handlers;
  /** Demo mode: no bridge at all. */
  demo?: boolean;
}

const BASE: Handlers = {
  clipboard_image: () => IMAGE,
  update_available: () => ({ available: false, version: "" }),
  test_host: () => ({ ok: true, detail: "", reason: null }),
};

/** Stores the document, installs the bridge and renders the view inside the page's wrapper. */
export async function renderPopover({ doc = {}, hosts, handlers = {}, demo = false }: Setup = {}): Promise<Call[]> {
  vi.useFakeTimers({ now: new Date("2025-06-14T15:00:00Z") });
  resetPopoverHeight();
  DemoBackend.sshConfig = hosts ?? [sshHost("prod"), sshHost("stg"), sshHost("dev")];
  const full = { ...ConfigStore.load(), addedIds: ["prod", "stg"], defaultId: "prod", recent: [], ...doc };
  window.localStorage.setItem(KEY, JSON.stringify(full));
  const calls = demo ? [] : installBridge({ ...BASE, ...handlers });
  render(
    <div className="tw-wrap">
      <PopoverView />
    </div>,
  );
  await tick();
  return calls;
}

export function restoreHosts(): void {
  DemoBackend.sshConfig = DEMO_HOSTS.slice();
  vi.useRealTimers();
}
