// What the phone companion scans to add a host: the pairing text, its QR code, and the public-key check
// before the phone's key is installed on the host.

import qrcode from "qrcode-generator";
import type { ConfigDocument, HostRecord } from "../shared/config";
import { remoteFolder } from "../shared/folders";

/**
 * The pairing text of a host: compact JSON with its keys in sorted order (`alias`, `folder`, `hostname`,
 * `kind`, `port`, `user`, `v`), `port` and `v` as numbers. The folder is the one beams to the host use.
 */
export function pairingPayload(
  host: Pick<HostRecord, "id" | "name" | "user" | "address">,
  doc: Pick<ConfigDocument, "folders" | "settings">,
): string {
  const payload: Record<string, unknown> = {
    v: 1,
    kind: "tarnwick-host",
    alias: host.name || "",
    hostname: host.address || "",
    user: host.user || "",
    port: 22,
    folder: remoteFolder(host.id, doc),
  };
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(payload).sort()) sorted[key] = payload[key];
  return JSON.stringify(sorted);
}

// "ssh-ed25519", one blank, at least 60 Base64 characters, then any number of " comment" words.
const PHONE_KEY = /^ssh-ed25519 [A-Za-z0-9+/=]{60,}( \S+)*$/;

/** True when the trimmed text is an ed25519 public key line. */
export function isPhoneKey(text: string): boolean {
  return PHONE_KEY.test(text.trim());
}

/**
 * The text as one character per UTF-8 byte. The QR library's byte mode takes each character's low eight bits,
 * which would cut every non-ASCII letter of a host name or folder down to a wrong byte.
 */
export function utf8Binary(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return binary;
}

/** The QR module matrix of a text (smallest version, error correction M, byte mode over UTF-8): true = dark. */
export function qrMatrix(text: string): boolean[][] {
  const code = qrcode(0, "M");
  code.addData(utf8Binary(text), "Byte");
  code.make();
  const count = code.getModuleCount();
  return Array.from({ length: count }, (_, row) => Array.from({ length: count }, (_, col) => code.isDark(row, col)));
}

/** One SVG path with a unit square per dark module, for a view box of the module count. */
export function qrPath(matrix: readonly (readonly boolean[])[]): string {
  let d = "";
  matrix.forEach((cells, row) =>
    cells.forEach((dark, col) => {
      if (dark) d += `M${col} ${row}h1v1h-1z`;
    }),
  );
  return d;
}
