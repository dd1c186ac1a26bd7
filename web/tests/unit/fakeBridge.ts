// A stand-in for the shell's injected bridge: records every call and answers from a table of handlers.
// A handler may return a value, a promise, or throw; a throw rejects the call with the thrown value, as the
// shell rejects with the bare error code.

export interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}

export type Handlers = Record<string, (args: Record<string, unknown> | undefined) => unknown>;

export function installBridge(handlers: Handlers = {}): Call[] {
  const calls: Call[] = [];
  window.__TARNWICK__ = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      const handler = handlers[name];
      return handler ? handler(args) : null;
    },
  };
  return calls;
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
