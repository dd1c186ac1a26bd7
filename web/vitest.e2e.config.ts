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
    // A test that ran out of time is run once more, and the report still names it as flaky. Two of the
    // suite's tests have hung once each while every tier ran side by side (pages following each other's
    // storage writes, and pairing a host named outside ASCII); neither fails on its own. The retry keeps such
    // a run from failing the whole suite until the cause is found.
    retry: 1,
    hookTimeout: 60_000,
  },
});
