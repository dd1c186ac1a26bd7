import { defineConfig } from "vitest/config";

// The built pages (web/dist) in Debian's Chromium, served on 127.0.0.1 with the release policy.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/e2e/globalSetup.ts"],
    // One browser per file, two files at a time: about four cores. On the same busy machine (load 25 to 50 on
    // 8 cores), one file after another took 17 minutes; two at a time, 8 to 13. CTest runs each file as a test
    // of its own (web/tests.cmake), so there the files share the machine with the other tiers.
    fileParallelism: true,
    maxWorkers: 2,
    // Each of Playwright's actions and waits gives up after 20 s and says where it stood (tests/e2e/browser.ts);
    // a whole test may take longer than that while every tier runs side by side.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // A poll waits for a sign that will come; its default of 1 s is a timing that a loaded machine misses.
    expect: { poll: { timeout: 20_000 } },
  },
});
