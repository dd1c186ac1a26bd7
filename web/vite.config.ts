import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// One version for the whole program: the native build hands its own in TARNWICK_VERSION, and package.json
// must say the same, so a page can never show another number than the program prints.
const packageVersion = (JSON.parse(readFileSync(here("./package.json"), "utf8")) as { version: string }).version;
const version = process.env.TARNWICK_VERSION || packageVersion;
if (version !== packageVersion) {
  throw new Error(`TARNWICK_VERSION ${version} differs from web/package.json's version ${packageVersion}`);
}

// The three pages are built into dist/ and compiled into the program as its page table; the dev server's
// port is the one the development policy names.
export default defineConfig({
  resolve: {
    alias: {
      // The typeface comes straight from the geist package, whose export map hides its font files; the
      // build copies the four faces into dist/assets under content-hashed names.
      "@geist-sans": here("./node_modules/geist/dist/fonts/geist-sans"),
    },
  },
  define: { __TARNWICK_VERSION__: JSON.stringify(version) },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The module-preload polyfill is for browsers without modulepreload; both web engines we run on have it.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: here("./index.html"),
        hud: here("./hud.html"),
        preferences: here("./preferences.html"),
      },
    },
  },
});
