// The shell injects `window.__TARNWICK__.invoke` into every page before any module runs; a page that finds it
// runs in app mode, a page without it (a plain browser) in demo mode. Pages never call it themselves: they go
// through the command module (./commands), which checks every reply.

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    __TARNWICK__?: { invoke?: Invoke };
    t: (key: string, params?: Record<string, unknown>) => string;
    i18nLocale: string;
    applyHotkey: (keys: unknown) => void;
  }
}
