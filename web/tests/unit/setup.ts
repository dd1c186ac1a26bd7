import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";

afterEach(() => {
  delete window.__TARNWICK__;
  window.localStorage.clear();
  document.documentElement.className = "";
});
