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
      // Each file in a worker thread of its own, in place of a child process of its own: as isolated (its own
      // modules, mocks and jsdom), and Node starts a thread for much less than a process, which was a good
      // part of this suite's processor time. No test here changes what threads share (the process's
      // environment variables, its working folder).
      pool: "threads",
      // The limit catches a test that hangs, not a slow one: while every tier runs side by side, a flow's
      // first render in jsdom has taken over 5 s (the default), and a test cut off then runs on into the next.
      testTimeout: 30_000,
    },
  }),
);
