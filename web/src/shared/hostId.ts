import type { HostRecord } from "./config";

/**
 * The id of a host entered by hand: its name lower-cased with every run of other characters than a–z and 0–9
 * made one "-", without a "-" at either end ("host" when nothing is left), then "-2", "-3", … while taken.
 */
export function hostIdFor(name: string, taken: readonly Pick<HostRecord, "id">[]): string {
  const base =
    (name || "host")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-/, "")
      .replace(/-$/, "") || "host";
  const ids = new Set(taken.map((h) => h.id));
  let id = base;
  for (let n = 2; ids.has(id); n += 1) id = `${base}-${n}`;
  return id;
}
