// A static server for web/dist on 127.0.0.1 that answers like the program's page server: HTML pages carry the
// release policy in their Content-Security-Policy header, everything else is sent as built.

import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("../..", import.meta.url));

/** The release policy exactly as the native side sends it, read from its source so the two cannot drift. */
export function releasePolicy(): string {
  const source = readFileSync(join(web, "..", "src", "context", "context.cpp"), "utf8");
  const declaration = /kReleasePolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  if (!declaration) throw new Error("release policy not found in src/context/context.cpp");
  return [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves the pages in `root` (a built dist folder). */
export async function startServer(root: string, policy = releasePolicy()): Promise<PageServer> {
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const relative = normalize(path === "/" ? "/index.html" : path);
    if (relative.includes("..")) {
      response.writeHead(400).end();
      return;
    }
    try {
      const body = await readFile(join(root, relative));
      const type = TYPES[extname(relative)] ?? "application/octet-stream";
      const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
      if (extname(relative) === ".html") headers["Content-Security-Policy"] = policy;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
