// What every remote command receives for a host.

export interface Targetable {
  id?: string;
  user?: string;
  address?: string;
  manual?: boolean;
}

/**
 * The destination ssh is given for a host: for a host entered by hand (or a form being filled in) its user,
 * "@" and address, or the address alone when it has no user, both trimmed; else its alias in the SSH
 * configuration, which is its id.
 */
export function targetOf(host: Targetable): string {
  if (host.manual !== true) return host.id ?? "";
  const user = (host.user ?? "").trim();
  const address = (host.address ?? "").trim();
  return user ? `${user}@${address}` : address;
}
