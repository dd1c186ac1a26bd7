// Small runtime checkers for the native side's replies. Each takes an unknown value and returns it typed, or
// throws a ReplyError that says which command's reply was wrong, where in it, and what was found there.

export class ReplyError extends Error {
  constructor(readonly command: string, readonly where: string, readonly problem: string) {
    super(`${command}: unexpected reply: ${where} ${problem}`);
    this.name = "ReplyError";
  }
}

/** Checks `value` at `where` (a path such as "reply.rows[2].status"); throws a ReplyError naming `command`. */
export type Check<T> = (value: unknown, where: string, command: string) => T;

function found(value: unknown): string {
  if (value === undefined) return "missing";
  if (value === null) return "null";
  if (Array.isArray(value)) return "an array";
  return typeof value === "object" ? "an object" : `a ${typeof value}`;
}

const fail = (what: string, value: unknown, where: string, command: string): never => {
  throw new ReplyError(command, where, `is ${found(value)}, expected ${what}`);
};

export const text: Check<string> = (value, where, command) =>
  typeof value === "string" ? value : fail("a string", value, where, command);

export const flag: Check<boolean> = (value, where, command) =>
  typeof value === "boolean" ? value : fail("a boolean", value, where, command);

export const count: Check<number> = (value, where, command) =>
  typeof value === "number" && Number.isFinite(value) ? value : fail("a number", value, where, command);

/** The reply of a command that answers with nothing (JSON null; a missing value counts as the same). */
export const nothing: Check<null> = (value, where, command) =>
  value === null || value === undefined ? null : fail("null", value, where, command);

/** Any JSON value, taken as it is (a stored document, which the config module reads for itself). */
export const json: Check<unknown> = (value) => value;

export function nullable<T>(check: Check<T>): Check<T | null> {
  return (value, where, command) => (value === null ? null : check(value, where, command));
}

export function oneOf<const T extends string>(choices: readonly T[]): Check<T> {
  return (value, where, command) =>
    typeof value === "string" && (choices as readonly string[]).includes(value)
      ? (value as T)
      : fail(`one of ${choices.join(", ")}`, value, where, command);
}

export function list<T>(check: Check<T>): Check<T[]> {
  return (value, where, command) =>
    Array.isArray(value)
      ? value.map((item, i) => check(item, `${where}[${i}]`, command))
      : fail("an array", value, where, command);
}

type Fields = Record<string, Check<unknown>>;
export type Shape<F extends Fields> = { [K in keyof F]: F[K] extends Check<infer T> ? T : never };

/** An object with these fields; fields the pages do not read may come along and are dropped. */
export function record<F extends Fields>(fields: F): Check<Shape<F>> {
  return (value, where, command) => {
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      return fail("an object", value, where, command);
    }
    const source = value as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const [key, check] of Object.entries(fields)) out[key] = check(source[key], `${where}.${key}`, command);
    return out as Shape<F>;
  };
}

/** `first` when it accepts the value, else `second`. */
export function either<A, B>(first: Check<A>, second: Check<B>): Check<A | B> {
  return (value, where, command) => {
    try {
      return first(value, where, command);
    } catch {
      return second(value, where, command);
    }
  };
}
