// The native command table as the pages know it: for each command, whether it replies at once or later from
// the native side's blocking pool, the arguments it reads (by key and kind, in the order the native side reads
// them) and a checker for its reply. A contract test (tests/contract) holds this table against the native one
// and runs these checkers over replies the native bodies really made.

import { CONNECTION_REASONS } from "../connection";
import { count, either, flag, json, list, nothing, nullable, oneOf, record, text, type Check } from "./check";

/** The kinds of argument the native side reads: a string, a string or null/absent, a boolean, a number, any. */
export type ArgumentKind = "text" | "optionalText" | "flag" | "number" | "any";

export interface Declaration {
  replies: "now" | "later";
  arguments: Readonly<Record<string, ArgumentKind>>;
  reply: Check<unknown>;
  /** What a refusal carries besides a bare text, when the command has more to say. */
  rejection?: Check<unknown>;
}

const hostRow = record({ id: text, name: text, user: text, address: text, online: flag });
const diagRow = record({ label: text, status: oneOf(["ok", "warn", "fail", "skip"]), detail: text });
const updateStatus = record({ available: flag, version: nullable(text) });

export const COMMANDS = {
  // --- the native side's blocking work: replies arrive later
  beam: {
    replies: "later",
    arguments: { alias: "text", folder: "text", hud: "flag" },
    reply: record({ path: text, sentence: text, preview: nullable(text) }),
  },
  list_hosts: { replies: "later", arguments: {}, reply: list(hostRow) },
  clipboard_image: {
    replies: "later",
    arguments: {},
    reply: record({ present: flag, width: count, height: count, thumb: nullable(text) }),
  },
  clipboard_preview: { replies: "later", arguments: {}, reply: nullable(text) },
  diagnose: { replies: "later", arguments: { alias: "text", folder: "text" }, reply: list(diagRow) },
  test_host: {
    replies: "later",
    arguments: { target: "text" },
    reply: record({ ok: flag, detail: text, reason: nullable(oneOf(CONNECTION_REASONS)) }),
  },
  host_storage: { replies: "later", arguments: { target: "text", folder: "text" }, reply: record({ count, kb: count }) },
  host_cleanup: { replies: "later", arguments: { target: "text", folder: "text" }, reply: count },
  install_pubkey: { replies: "later", arguments: { target: "text", key: "text" }, reply: nothing },
  update_check: { replies: "later", arguments: {}, reply: updateStatus },
  update_install: { replies: "later", arguments: {}, reply: nothing },

  // --- answered at once
  update_available: { replies: "now", arguments: {}, reply: updateStatus },
  get_config: { replies: "now", arguments: {}, reply: json },
  set_config: { replies: "now", arguments: { value: "any" }, reply: nothing },
  first_run_done: { replies: "now", arguments: { value: "any" }, reply: nothing },
  config_notice: { replies: "now", arguments: {}, reply: nullable(record({ unreadableCopy: text })) },
  read_logs: { replies: "now", arguments: {}, reply: text },
  log_dir: { replies: "now", arguments: {}, reply: text },
  clear_logs: { replies: "now", arguments: {}, reply: nothing },
  open_log_dir: { replies: "later", arguments: {}, reply: nothing },
  page_error: { replies: "now", arguments: { page: "text", message: "text" }, reply: nothing },
  show_popover: { replies: "now", arguments: {}, reply: nothing },
  hide_popover: { replies: "now", arguments: {}, reply: nothing },
  resize_popover: { replies: "now", arguments: { height: "number" }, reply: nothing },
  hud_open: { replies: "now", arguments: {}, reply: nothing },
  open_preferences: { replies: "now", arguments: { tab: "optionalText" }, reply: nothing },
  preferences_ready: { replies: "now", arguments: {}, reply: nothing },
  refresh_tray_menu: { replies: "now", arguments: { locale: "optionalText" }, reply: nothing },
  set_hotkey: {
    replies: "now",
    arguments: { accelerator: "text" },
    reply: nothing,
    // The shortcut was refused: why, and the accelerator in force instead (null: none).
    rejection: either(record({ error: text, inForce: nullable(text) }), text),
  },
  hotkey_status: {
    replies: "now",
    arguments: {},
    reply: record({ inForce: nullable(text), refused: nullable(record({ accelerator: text, error: text })) }),
  },
  open_terminal: { replies: "now", arguments: { target: "text" }, reply: nothing },
  open_url: { replies: "now", arguments: { url: "text" }, reply: nothing },
  send_feedback: { replies: "now", arguments: {}, reply: nothing },
  quit_app: { replies: "now", arguments: {}, reply: nothing },
  app_version: { replies: "now", arguments: {}, reply: text },
} as const satisfies Record<string, Declaration>;

export type CommandName = keyof typeof COMMANDS;

type ArgumentValue<K> = K extends "text"
  ? string
  : K extends "optionalText"
    ? string | null
    : K extends "flag"
      ? boolean
      : K extends "number"
        ? number
        : unknown;

type Declared<N extends CommandName> = (typeof COMMANDS)[N]["arguments"];
type Required<N extends CommandName> = {
  [K in keyof Declared<N> as Declared<N>[K] extends "optionalText" ? never : K]: ArgumentValue<Declared<N>[K]>;
};
type Optional<N extends CommandName> = {
  [K in keyof Declared<N> as Declared<N>[K] extends "optionalText" ? K : never]?: ArgumentValue<Declared<N>[K]>;
};

/** The arguments object of a command, typed from its declaration. */
export type ArgsOf<N extends CommandName> = Required<N> & Optional<N>;

/** The checked reply of a command. */
export type ReplyOf<N extends CommandName> = (typeof COMMANDS)[N]["reply"] extends Check<infer T> ? T : never;
