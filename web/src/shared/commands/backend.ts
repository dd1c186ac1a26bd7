// Where the pages' commands go: the native side through the bridge the shell injects, or, in a plain browser,
// the demo stand-in. The choice is made once, when the first command is sent (the shell injects the bridge
// before any page module runs), and every reply is checked against the command's declaration either way.

import type { Invoke } from "../bridge";
import { demoBackend } from "./demo";
import { COMMANDS, type CommandName } from "./table";

export type Mode = "app" | "demo";

export interface Backend {
  readonly mode: Mode;
  /** Settles with the reply as it came, or rejects with the bare error value (a code, a text). */
  send(name: CommandName, args: Record<string, unknown>): Promise<unknown>;
}

function injectedBridge(): { invoke?: Invoke } | null {
  const bridge = typeof window === "undefined" ? undefined : window.__TARNWICK__;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

function nativeBackend(bridge: { invoke?: Invoke }): Backend {
  return {
    mode: "app",
    send(name, args) {
      try {
        return Promise.resolve(bridge.invoke!(name, args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}

let chosen: Backend | null = null;

/** Looks for the shell's bridge and takes the backend that fits (tests call it again after changing it). */
export function chooseBackend(): Backend {
  const bridge = injectedBridge();
  chosen = bridge ? nativeBackend(bridge) : demoBackend;
  return chosen;
}

export function backend(): Backend {
  return chosen ?? chooseBackend();
}

/** Sends `name` and checks its reply; a reply of the wrong shape rejects with a ReplyError. */
export async function send(name: CommandName, args: Record<string, unknown>): Promise<unknown> {
  const reply = await backend().send(name, args);
  return COMMANDS[name].reply(reply, "reply", name);
}
