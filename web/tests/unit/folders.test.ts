import { describe, expect, it } from "vitest";
import { ConfigStore, type ConfigDocument } from "../../src/shared/config";
import { remoteFolder } from "../../src/shared/folders";

const KEY = "tarnwick.config.v1";
const doc = (folder: unknown, folders: Record<string, unknown> = {}) =>
  ({ folders, settings: { ...ConfigStore.DEFAULTS.settings, folder } }) as unknown as ConfigDocument;

describe("remoteFolder", () => {
  it.each([
    { name: "the default setting", d: doc("/tmp/tarnwick"), folder: "/tmp/tarnwick" },
    { name: "the host's own folder over the setting", d: doc("/srv/a", { prod: "/home/dev/shots" }), folder: "/home/dev/shots" },
    { name: "an empty host folder falls back to the setting", d: doc("/srv/a", { prod: "" }), folder: "/srv/a" },
    { name: "a host folder that is not text falls back", d: doc("/srv/a", { prod: 7 }), folder: "/srv/a" },
    { name: "several trailing slashes removed", d: doc("/srv/shots///"), folder: "/srv/shots" },
    { name: "trailing slashes of a host folder removed", d: doc("/srv/a", { prod: "/x/y/" }), folder: "/x/y" },
    { name: "an empty setting", d: doc(""), folder: "/tmp/tarnwick" },
    { name: "a root-only setting, which would strip to nothing", d: doc("/"), folder: "/tmp/tarnwick" },
    { name: "a setting that is not text", d: doc(null), folder: "/tmp/tarnwick" },
    { name: "another host's folder is not taken", d: doc("/srv/a", { stg: "/other" }), folder: "/srv/a" },
    { name: "an inherited name is no host folder", d: doc("/srv/a", {}), folder: "/srv/a", id: "constructor" },
  ])("$name", ({ d, folder, id }) => {
    expect(remoteFolder(id ?? "prod", d)).toBe(folder);
  });

  it("reads the stored document when none is given", () => {
    window.localStorage.setItem(KEY, JSON.stringify({ folders: { dev: "/data/beams/" }, settings: { folder: "" } }));
    expect(remoteFolder("dev")).toBe("/data/beams");
    expect(remoteFolder("prod")).toBe("/tmp/tarnwick");
  });
});
