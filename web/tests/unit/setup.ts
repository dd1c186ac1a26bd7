import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { releaseHeld } from "../../src/shared/config";

afterEach(() => {
  delete window.__TARNWICK__;
  window.localStorage.clear();
  // A document a test's refusing storage left in a page's memory must not reach the next test.
  releaseHeld();
  document.documentElement.className = "";
});
