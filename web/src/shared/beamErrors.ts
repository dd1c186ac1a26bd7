// What a failed beam's code means to the user: the icon, the texts and the recovery actions that the HUD and
// the popover's error card show. Any code without a row of its own reads as "timeout".

/** "local" is the native side's code for a failure on this computer; "noimage" is the page's own finer
 * reading of it once the clipboard, checked again, holds no image. */
export type BeamErrorCode = "timeout" | "auth" | "perm" | "invalid" | "local" | "noimage";

/** "retry" beams again, "diag" runs diagnostics in place, "switch" points to the host picker, "folder" opens
 * Preferences at the Hosts tab. */
export type RecoverAction = "retry" | "diag" | "switch" | "folder";

export interface ErrorHost {
  name?: string | null;
}

export interface BeamErrorRow {
  icon: string;
  title(host?: ErrorHost | null): string;
  detail(host?: ErrorHost | null, folder?: string | null): string;
  hint?: () => string;
  recover: readonly RecoverAction[];
}

/** A text of the current language, or the key itself on a page without translations. */
function tr(key: string, params?: Record<string, unknown>): string {
  return typeof window !== "undefined" && typeof window.t === "function" ? window.t(key, params) : key;
}

const nameOf = (host?: ErrorHost | null) => (typeof host?.name === "string" ? host.name : "");

export const beamErrors: Readonly<Record<BeamErrorCode, BeamErrorRow>> = {
  timeout: {
    icon: "x",
    title: (host) => tr("err.timeout.title", { host: nameOf(host) }),
    detail: () => tr("err.timeout.detail"),
    recover: ["retry", "diag", "switch"],
  },
  auth: {
    icon: "lock",
    title: (host) => tr("err.auth.title", { host: nameOf(host) }),
    detail: () => tr("err.auth.detail"),
    hint: () => tr("err.auth.hint"),
    recover: ["retry", "diag"],
  },
  perm: {
    icon: "folder",
    title: () => tr("err.perm.title"),
    detail: (_host, folder) => tr("err.perm.detail", { folder: folder ?? "" }),
    hint: () => tr("err.perm.hint"),
    recover: ["retry", "diag", "folder"],
  },
  // The native guards refused the host's address or the folder before anything was sent: the host may be
  // perfectly reachable, and trying again changes nothing until the folder or address is changed.
  invalid: {
    icon: "alert-triangle",
    title: () => tr("err.invalid.title"),
    detail: (host) => tr("err.invalid.detail", { host: nameOf(host) }),
    hint: () => tr("err.invalid.hint"),
    recover: ["folder", "switch"],
  },
  // The clipboard, the local PNG file or the job itself failed here: the host was never at fault.
  local: {
    icon: "alert-triangle",
    title: () => tr("err.local.title"),
    detail: (host) => tr("err.local.detail", { host: nameOf(host) }),
    hint: () => tr("err.local.hint"),
    recover: ["retry"],
  },
  noimage: {
    icon: "clipboard",
    title: () => tr("err.noimage.title"),
    detail: (host) => tr("err.noimage.detail", { host: nameOf(host) }),
    hint: () => tr("err.noimage.hint"),
    recover: ["retry"],
  },
};

/** The code a page works with: the known codes pass, anything else (a missing code included) is "timeout". */
export function beamErrorCode(code: unknown): BeamErrorCode {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(beamErrors, code)
    ? (code as BeamErrorCode)
    : "timeout";
}

/** The row for a code, with the "timeout" row for every code the table does not know. */
export function beamErrorRow(code: unknown): BeamErrorRow {
  return beamErrors[beamErrorCode(code)];
}
