import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

// The command module against the native command table (tests/contract); CTest runs it as web_contract.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["tests/contract/**/*.test.ts"],
      environment: "node",
    },
  }),
);
