import { defineConfig } from "vitest/config";

// The rules of the shared modules, run in jsdom; the pages themselves are tested in Chromium (vitest.e2e.config.ts).
export default defineConfig({
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    environmentOptions: { jsdom: { url: "http://localhost/" } },
    setupFiles: ["tests/unit/setup.ts"],
    restoreMocks: true,
  },
});
