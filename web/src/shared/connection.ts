// What a connection test found, as the pages show it. The native reply names the cause ("reason") beside its
// English detail, so a host whose name does not resolve reads "Host name not found" in every language,
// rather than a time-out it never had.

export const CONNECTION_REASONS = [
  "name",
  "refused",
  "route",
  "timeout",
  "auth",
  "newhost",
  "hostkey",
  "closed",
  "stalled",
  "unsupported",
  "nossh",
  "local",
  "unknown",
] as const;

export type ConnectionReason = (typeof CONNECTION_REASONS)[number];

/** The short translated cause of a failed test. */
export function reasonText(reason: ConnectionReason | null | undefined): string {
  const key = `conn.${reason ?? "unknown"}`;
  return typeof window.t === "function" ? window.t(key) : key;
}

/** True when the cause says the host itself answered: its key or login was refused, its host key is new or
 * changed, or it took the login and then never answered the command. */
export const hostAnswered = (reason: ConnectionReason | null) =>
  reason === "auth" || reason === "hostkey" || reason === "newhost" || reason === "stalled";
