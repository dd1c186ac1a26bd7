// The command module against the native command table: the same commands, each replying now or later as the
// native side does, reading the same arguments of the same kinds in the same order; and the reply checkers
// against replies the native bodies really made. The native half is a program that prints the table and those
// replies (tests/contract/command_table.cpp); CTest names it in TARNWICK_COMMAND_TABLE.

import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import * as native from "../../src/shared/commands";
import { nothing } from "../../src/shared/commands/check";
import { COMMANDS, ReplyError, type CommandName } from "../../src/shared/commands";
import type { Declaration } from "../../src/shared/commands/table";

interface NativeCommand {
  name: string;
  replies: "now" | "later";
  arguments: { key: string; kind: string }[];
}
interface NativeReply {
  command: string;
  ok: boolean;
  value: unknown;
}

function nativeSide(): { commands: NativeCommand[]; replies: NativeReply[] } {
  const program = process.env.TARNWICK_COMMAND_TABLE;
  if (!program) throw new Error("TARNWICK_COMMAND_TABLE names no program: run this suite through CTest (web_contract)");
  return JSON.parse(execFileSync(program, { encoding: "utf8" }));
}

const { commands, replies } = nativeSide();
const declared = (name: string): Declaration => COMMANDS[name as CommandName];
const camel = (name: string) => name.replace(/_(\w)/g, (_, c: string) => c.toUpperCase());

describe("the command table", () => {
  it("has the same commands on both sides", () => {
    expect(commands.map((c) => c.name).sort()).toEqual(Object.keys(COMMANDS).sort());
  });

  it.each(commands.map((c) => [c.name, c] as const))("%s replies as declared and reads the same arguments", (name, command) => {
    const page = declared(name);
    expect(page.replies).toBe(command.replies);
    expect(Object.entries(page.arguments).map(([key, kind]) => ({ key, kind }))).toEqual(command.arguments);
  });

  it("offers one function per command", () => {
    const functions = native as unknown as Record<string, unknown>;
    expect(Object.keys(COMMANDS).filter((name) => typeof functions[camel(name)] !== "function")).toEqual([]);
  });
});

describe("the replies", () => {
  const resolved = replies.filter((r) => r.ok);
  const rejected = replies.filter((r) => !r.ok);

  it("cover every command that answers with something", () => {
    const answering = Object.entries(COMMANDS).filter(([, c]) => c.reply !== nothing).map(([name]) => name);
    const seen = new Set(resolved.map((r) => r.command));
    expect(answering.filter((name) => !seen.has(name))).toEqual([]);
  });

  it.each(resolved.map((r, i) => [r.command, i, r] as const))("%s (#%i) passes its checker", (name, _i, reply) => {
    expect(() => declared(name).reply(reply.value, "reply", name)).not.toThrow();
  });

  it.each(rejected.map((r, i) => [r.command, i, r] as const))("%s (#%i) refuses in its declared shape", (name, _i, reply) => {
    const { rejection } = declared(name);
    if (rejection) expect(() => rejection(reply.value, "rejection", name)).not.toThrow();
    else expect(typeof reply.value).toBe("string");
  });

  // The checkers must be able to fail: a real reply with any one of its fields taken away is refused.
  it("refuses each real object reply with a field missing", () => {
    // The stored document is left out: it is the config module's to read.
    const shapes = resolved.filter(
      (r) => r.command !== "get_config" && typeof r.value === "object" && r.value !== null && !Array.isArray(r.value),
    );
    expect(shapes.length).toBeGreaterThan(0);
    for (const reply of shapes) {
      for (const key of Object.keys(reply.value as object)) {
        const rest: Record<string, unknown> = { ...(reply.value as Record<string, unknown>) };
        delete rest[key];
        expect(() => declared(reply.command).reply(rest, "reply", reply.command), `${reply.command} without ${key}`).toThrow(ReplyError);
      }
    }
  });
});
