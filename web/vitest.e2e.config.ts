import { defineConfig } from "vitest/config";

// The built pages (web/dist) in Debian's Chromium, served on 127.0.0.1 with the release policy.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/e2e/globalSetup.ts"],
    // One browser per file; the files share the machine's cores, not a browser.
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
