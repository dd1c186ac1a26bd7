// The pages' one way to the native side: a function per native command, with typed arguments and a checked
// reply. A reply of the wrong shape rejects with a ReplyError; a refusal rejects with the bare error value
// the native side sent (a code such as "timeout", or a text).

import { backend, send, type Mode } from "./backend";
import type { ArgsOf, CommandName, ReplyOf } from "./table";

export { chooseBackend, type Mode } from "./backend";
export { ReplyError } from "./check";
export { COMMANDS, type ArgsOf, type ArgumentKind, type CommandName, type ReplyOf } from "./table";
export { targetOf, type Targetable } from "./target";

/** "app" inside the shell, "demo" in a plain browser; for what a page shows differently, not for calls. */
export const mode = (): Mode => backend().mode;

function call<N extends CommandName>(name: N, args: ArgsOf<N>): Promise<ReplyOf<N>> {
  return send(name, args as Record<string, unknown>) as Promise<ReplyOf<N>>;
}

/** Sends a command whose outcome nobody waits for; a failure is dropped here so it never surfaces. */
function tell(promise: Promise<unknown>): void {
  promise.catch(() => {});
}

// --- the native side's blocking work
export const beam = (args: ArgsOf<"beam">) => call("beam", args);
export const listHosts = () => call("list_hosts", {});
export const clipboardImage = () => call("clipboard_image", {});
export const clipboardPreview = () => call("clipboard_preview", {});
export const diagnose = (args: ArgsOf<"diagnose">) => call("diagnose", args);
export const testHost = (target: string) => call("test_host", { target });
export const hostStorage = (args: ArgsOf<"host_storage">) => call("host_storage", args);
export const hostCleanup = (args: ArgsOf<"host_cleanup">) => call("host_cleanup", args);
export const installPubkey = (args: ArgsOf<"install_pubkey">) => call("install_pubkey", args);
export const updateCheck = () => call("update_check", {});
export const updateInstall = () => call("update_install", {});

// --- settings and logs
export const updateAvailable = () => call("update_available", {});
export const getConfig = () => call("get_config", {});
export const setConfig = (value: unknown) => tell(call("set_config", { value }));
export const firstRunDone = (value: unknown) => tell(call("first_run_done", { value }));
export const configNotice = () => call("config_notice", {});
export const readLogs = () => call("read_logs", {});
export const logDir = () => call("log_dir", {});
export const clearLogs = () => call("clear_logs", {});
export const openLogDir = () => call("open_log_dir", {});
export const pageError = (page: string, message: string) => tell(call("page_error", { page, message }));

// --- windows, tray and shortcut
export const showPopover = () => tell(call("show_popover", {}));
export const hidePopover = () => tell(call("hide_popover", {}));
export const resizePopover = (height: number) => tell(call("resize_popover", { height }));
export const hudOpen = () => tell(call("hud_open", {}));
export const openPreferences = (tab?: string) => tell(call("open_preferences", tab === undefined ? {} : { tab }));
export const preferencesReady = () => tell(call("preferences_ready", {}));
export const refreshTrayMenu = (locale: string) => tell(call("refresh_tray_menu", { locale }));
export const setHotkey = (accelerator: string) => call("set_hotkey", { accelerator });
export const hotkeyStatus = () => call("hotkey_status", {});

// --- the world outside
export const openTerminal = (target: string) => call("open_terminal", { target });
export const openUrl = (url: string) => tell(call("open_url", { url }));
export const sendFeedback = () => tell(call("send_feedback", {}));
export const quitApp = () => tell(call("quit_app", {}));
export const appVersion = () => call("app_version", {});
