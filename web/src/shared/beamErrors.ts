// What a failed beam's code means to the user: the icon, the texts and the recovery actions that the HUD and
// the popover's error card show. Any code without a row of its own reads as "timeout".

/** "local" is the native side's code for a failure on this computer; "noimage" is the page's own finer
 * reading of it once the clipboard, checked again, holds no image. The native side sends finer codes for the
 * causes that have words of their own: "nossh" (a "local" failure: no OpenSSH client here), "newhost" and
 * "hostkey" (the host's key is not known yet, or has changed), "diskfull" (the host had no room). */
export type BeamErrorCode =
  | "timeout"
  | "auth"
  | "perm"
  | "invalid"
  | "local"
  | "noimage"
  | "nossh"
  | "newhost"
  | "hostkey"
  | "diskfull";

/** "retry" beams again, "diag" runs diagnostics in place, "switch" points to the host picker, "folder" opens
 * Preferences at the Hosts tab, "terminal" opens a terminal running ssh to the host. */
export type RecoverAction = "retry" | "diag" | "switch" | "folder" | "terminal";

export interface ErrorHost {
  name?: string | null;
}

export interface BeamErrorRow {
  icon: string;
  title(host?: ErrorHost | null): string;
  detail(host?: ErrorHost | null, folder?: string | null): string;
  hint?: (host?: ErrorHost | null) => string;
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
  // No OpenSSH client on this computer: nothing reached the host, and only installing it helps.
  nossh: {
    icon: "alert-triangle",
    title: () => tr("err.nossh.title"),
    detail: (host) => tr("err.nossh.detail", { host: nameOf(host) }),
    hint: () => tr("err.nossh.hint"),
    recover: ["retry"],
  },
  // The first connection to a host: its key must be accepted once, by the user, in a terminal.
  newhost: {
    icon: "lock",
    title: (host) => tr("err.newhost.title", { host: nameOf(host) }),
    detail: () => tr("err.newhost.detail"),
    hint: (host) => tr("err.newhost.hint", { host: nameOf(host) }),
    recover: ["terminal", "retry"],
  },
  hostkey: {
    icon: "alert-triangle",
    title: (host) => tr("err.hostkey.title", { host: nameOf(host) }),
    detail: () => tr("err.hostkey.detail"),
    hint: () => tr("err.hostkey.hint"),
    recover: ["diag"],
  },
  diskfull: {
    icon: "folder",
    title: (host) => tr("err.diskfull.title", { host: nameOf(host) }),
    detail: (_host, folder) => tr("err.diskfull.detail", { folder: folder ?? "" }),
    hint: () => tr("err.diskfull.hint"),
    recover: ["retry", "folder"],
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
