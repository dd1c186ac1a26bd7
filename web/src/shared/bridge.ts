// The page side of the native bridge. The shell injects `window.__TARNWICK__.invoke` into every page before
// any module runs; a page that finds it runs in app mode, a page without it (a plain browser) in demo mode.

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    __TARNWICK__?: { invoke?: Invoke };
    t: (key: string, params?: Record<string, unknown>) => string;
    i18nLocale: string;
    applyHotkey: (keys: unknown) => void;
  }
}

function nativeInvoke(): Invoke | null {
  const invoke = typeof window === "undefined" ? undefined : window.__TARNWICK__?.invoke;
  return typeof invoke === "function" ? invoke : null;
}

/** True when the page runs inside the shell. */
export function isApp(): boolean {
  return nativeInvoke() !== null;
}

/**
 * Calls a native command. The promise rejects with the command's bare error value (a code such as "timeout",
 * or an error text); without the bridge it rejects with "no bridge".
 */
export function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const call = nativeInvoke();
  if (!call) return Promise.reject("no bridge");
  try {
    return Promise.resolve(call(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Calls a native command whose reply nobody needs; a failure is dropped here so it never surfaces. */
export function fire(name: string, args: Record<string, unknown> = {}): void {
  invoke(name, args).catch(() => {});
}
