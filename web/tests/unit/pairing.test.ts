// The pairing text, its QR code read back with a real decoder, and the check of the phone's key.

import jsQR from "jsqr";
import { describe, expect, it } from "vitest";
import { isPhoneKey, pairingPayload, qrMatrix, qrPath, utf8Binary } from "../../src/preferences/pairing";
import { ConfigStore, type ConfigDocument } from "../../src/shared/config";

const doc = (folders: Record<string, string>, folder = "/tmp/tarnwick"): Pick<ConfigDocument, "folders" | "settings"> => ({
  folders,
  settings: { ...ConfigStore.DEFAULTS.settings, folder },
});

/** The matrix as RGBA pixels, `scale` per module and a four-module quiet zone, as a camera would see it. */
function rasterize(matrix: boolean[][], scale = 4) {
  const size = (matrix.length + 8) * scale;
  const pixels = new Uint8ClampedArray(size * size * 4).fill(255);
  matrix.forEach((cells, row) =>
    cells.forEach((dark, col) => {
      if (!dark) return;
      for (let y = 0; y < scale; y += 1) {
        for (let x = 0; x < scale; x += 1) {
          const at = (((row + 4) * scale + y) * size + (col + 4) * scale + x) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }),
  );
  return { pixels, size };
}

function decode(matrix: boolean[][]) {
  const { pixels, size } = rasterize(matrix);
  return jsQR(pixels, size, size);
}

describe("pairing text", () => {
  it("writes its keys in sorted order, compactly, with numbers for port and v", () => {
    const text = pairingPayload({ id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20" }, doc({}));
    expect(text).toBe(
      '{"alias":"prod-box","folder":"/tmp/tarnwick","hostname":"10.0.1.20","kind":"tarnwick-host","port":22,"user":"dev","v":1}',
    );
    expect(Object.keys(JSON.parse(text))).toEqual(["alias", "folder", "hostname", "kind", "port", "user", "v"]);
  });

  it.each<{ name: string; folders: Record<string, string>; folder: string; carried: string }>([
    { name: "an own folder", folders: { prod: "/srv/shots/" }, folder: "/tmp/tarnwick", carried: "/srv/shots" },
    { name: "an empty own folder", folders: { prod: "" }, folder: "/data", carried: "/data" },
    { name: "the default folder", folders: {}, folder: "/data/", carried: "/data" },
    { name: "no folder at all", folders: {}, folder: "", carried: "/tmp/tarnwick" },
  ])("carries the folder beams use: $name", ({ folders, folder, carried }) => {
    const text = pairingPayload({ id: "prod", name: "p", user: "u", address: "a" }, doc(folders, folder));
    expect(JSON.parse(text).folder).toBe(carried);
  });

  it("gives empty texts for missing fields", () => {
    const text = pairingPayload({ id: "x", name: "", user: "", address: "" }, doc({}));
    expect(JSON.parse(text)).toMatchObject({ alias: "", hostname: "", user: "" });
  });
});

describe("QR code", () => {
  it.each<{ name: string; host: { id: string; name: string; user: string; address: string }; folders: Record<string, string> }>([
    { name: "an ASCII host", host: { id: "prod", name: "prod-box", user: "dev", address: "10.0.1.20" }, folders: {} },
    {
      name: "a host and folder outside ASCII",
      host: { id: "muc", name: "Büro-Rechner 東京 🚀", user: "jörg", address: "büro.example" },
      folders: { muc: "/home/jörg/Bildschirmfotos" },
    },
  ])("reads back as the pairing text: $name", ({ host, folders }) => {
    const text = pairingPayload(host, doc(folders));
    const read = decode(qrMatrix(text));
    expect(read).not.toBeNull();
    expect(read!.binaryData).toEqual([...new TextEncoder().encode(text)]);
    expect(read!.data).toBe(text);
  });

  it("encodes each character as its UTF-8 bytes", () => {
    expect(utf8Binary("aé東")).toBe("a\u00c3\u00a9\u00e6\u009d\u00b1");
  });

  it("draws one unit square per dark module", () => {
    const matrix = [
      [true, false],
      [false, true],
    ];
    expect(qrPath(matrix)).toBe("M0 0h1v1h-1zM1 1h1v1h-1z");
    const real = qrMatrix("hello");
    expect(qrPath(real).match(/M/g)).toHaveLength(real.flat().filter(Boolean).length);
  });

  it("takes the smallest version that holds the text", () => {
    expect(qrMatrix("hi")).toHaveLength(21);
    expect(qrMatrix("x".repeat(120)).length).toBeGreaterThan(21);
  });
});

describe("phone key", () => {
  const base64 = (n: number) => "A".repeat(n);
  it.each([
    { name: "a key without comment", key: `ssh-ed25519 ${base64(68)}`, ok: true },
    { name: "a key with a comment of several words", key: `ssh-ed25519 ${base64(68)} my phone key`, ok: true },
    { name: "blanks around the whole line", key: `  ssh-ed25519 ${base64(60)}= phone \n`, ok: true },
    { name: "59 Base64 characters", key: `ssh-ed25519 ${base64(59)}`, ok: false },
    { name: "another key type", key: `ssh-rsa ${base64(68)}`, ok: false },
    { name: "two blanks before the comment", key: `ssh-ed25519 ${base64(68)}  phone`, ok: false },
    { name: "two blanks after the type", key: `ssh-ed25519  ${base64(68)}`, ok: false },
    { name: "a character outside Base64", key: `ssh-ed25519 ${base64(67)}-`, ok: false },
    { name: "an empty text", key: "", ok: false },
  ])("$name", ({ key, ok }) => {
    expect(isPhoneKey(key)).toBe(ok);
  });
});
