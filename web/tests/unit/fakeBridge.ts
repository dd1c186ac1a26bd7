// A stand-in for the shell's injected bridge: records every call and answers from a table of handlers.
// A handler may return a value, a promise, or throw; a throw rejects the call with the thrown value, as the
// shell rejects with the bare error code.

export interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}

export type Handlers = Record<string, (args: Record<string, unknown> | undefined) => unknown>;

import { chooseBackend } from "../../src/shared/commands";

/** Installs the bridge and chooses the native backend, as a page inside the shell does at boot. */
export function installBridge(handlers: Handlers = {}): Call[] {
  const calls: Call[] = [];
  window.__TARNWICK__ = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      const handler = handlers[name];
      return handler ? handler(args) : null;
    },
  };
  chooseBackend();
  return calls;
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
