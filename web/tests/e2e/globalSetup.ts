// Builds web/dist when it is missing or older than any page source, so the browser tests never run against
// stale pages, then serves a private copy of it: another build in the same tree may rewrite dist meanwhile.

import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    dist: string;
  }
}

const web = fileURLToPath(new URL("../..", import.meta.url));

function newestIn(path: string): number {
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(stat.mtimeMs, ...readdirSync(path).map((name) => newestIn(join(path, name))));
}

export default function setup(project: TestProject): () => void {
  const built = join(web, "dist", "index.html");
  const sources = ["src", "public", "index.html", "hud.html", "preferences.html", "vite.config.ts", "package.json"];
  const newestSource = Math.max(...sources.map((s) => newestIn(join(web, s))));
  if (!existsSync(built) || statSync(built).mtimeMs < newestSource) {
    // Vitest sets NODE_ENV=test, which would make Vite write React's development build into the shared dist
    // that the program embeds; the pages under test must be the release build.
    execFileSync("npm", ["run", "build"], { cwd: web, stdio: "inherit", env: { ...process.env, NODE_ENV: "production" } });
  }
  const copy = mkdtempSync(join(tmpdir(), "tarnwick-pages-"));
  cpSync(join(web, "dist"), copy, { recursive: true });
  project.provide("dist", copy);
  return () => rmSync(copy, { recursive: true, force: true });
}
