import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { chooseBackend } from "../../src/shared/commands";
import { releaseHeld } from "../../src/shared/config";

afterEach(() => {
  // Suites of plain rules run without a DOM (`@vitest-environment node`).
  if (typeof window === "undefined") return;
  delete window.__TARNWICK__;
  chooseBackend();
  window.localStorage.clear();
  // A document a test's refusing storage left in a page's memory must not reach the next test.
  releaseHeld();
  document.documentElement.className = "";
});
