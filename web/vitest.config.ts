import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

// The rules of the shared modules, run in jsdom; the pages themselves are tested in Chromium (vitest.e2e.config.ts).
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["tests/unit/**/*.test.{ts,tsx}"],
      environment: "jsdom",
      environmentOptions: { jsdom: { url: "http://localhost/" } },
      setupFiles: ["tests/unit/setup.ts"],
      restoreMocks: true,
      // Worker threads, in place of child processes: Node starts a thread for much less than a process. No
      // test here changes what threads share (the process's environment variables, its working folder).
      pool: "threads",
      // The files of a worker share one jsdom and one module graph, in place of a fresh pair for each file:
      // building them was a third of the suite's time on two cores. That holds because every test leaves the
      // page as it found it: a test that changes a global or a module's state puts it back, and
      // tests/unit/setup.ts puts back after each test what many tests touch (mounted trees and the body,
      // spies, fake timers, the bridge, storage, the address, the language). A module mock would outlive its
      // file here, so a test that replaces an export spies on it instead.
      isolate: false,
      // The limit catches a test that hangs, not a slow one: while every tier runs side by side, a flow's
      // first render in jsdom has taken over 5 s (the default), and a test cut off then runs on into the next.
      testTimeout: 30_000,
    },
  }),
);
