// What a connection test found, as the pages show it. The native reply names the cause ("reason") beside its
// English detail, so a host whose name does not resolve reads "Host name not found" in every language,
// rather than a time-out it never had.

export const CONNECTION_REASONS = [
  "name",
  "refused",
  "route",
  "timeout",
  "auth",
  "hostkey",
  "closed",
  "unsupported",
  "local",
  "unknown",
] as const;

export type ConnectionReason = (typeof CONNECTION_REASONS)[number];

export interface TestOutcome {
  ok: boolean;
  /** Why the test failed; null when it succeeded. */
  reason: ConnectionReason | null;
}

const isReason = (value: unknown): value is ConnectionReason =>
  typeof value === "string" && (CONNECTION_REASONS as readonly string[]).includes(value);

/** A `test_host` reply (or the demo's) as the pages use it: anything unexpected is a failure of unknown cause. */
export function readTestReply(reply: unknown): TestOutcome {
  const fields = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  if (fields.ok === true) return { ok: true, reason: null };
  return { ok: false, reason: isReason(fields.reason) ? fields.reason : "unknown" };
}

/** The short translated cause of a failed test. */
export function reasonText(reason: ConnectionReason | null | undefined): string {
  const key = `conn.${reason ?? "unknown"}`;
  return typeof window.t === "function" ? window.t(key) : key;
}

/** True when the cause says the host itself answered: its key or login was refused, or its host key changed. */
export const hostAnswered = (reason: ConnectionReason | null) => reason === "auth" || reason === "hostkey";
