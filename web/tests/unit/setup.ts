import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { chooseBackend } from "../../src/shared/commands";
import { releaseHeld } from "../../src/shared/config";

// Suites of plain rules run without a DOM (`@vitest-environment node`), where the language module cannot load.
const dom = typeof window !== "undefined";
const i18n = dom ? await import("../../src/shared/i18n") : null;

// The files share one worker's jsdom and modules (the config's `isolate: false`): whatever a test leaves
// behind in them, the next file's tests start with. Each test puts back what it changes for itself; this puts
// back, as a fresh page has it, what many tests change.
afterEach(() => {
  if (!dom) return;
  // Without the runner's globals, Testing Library does not unmount on its own: a tree left mounted keeps
  // listening to the window and stays in the document, where the next file's queries find it, as they would
  // an element a test put in the body itself.
  cleanup();
  document.body.replaceChildren();
  // The config's restoreMocks takes spies off only before the next test: the language below must be the
  // browser's own, not one a test's spy made it say.
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.__TARNWICK__;
  chooseBackend();
  window.localStorage.clear();
  // A document a test's refusing storage left in a page's memory must not reach the next test.
  releaseHeld();
  document.documentElement.className = "";
  // The preferences page keeps its tab in the address.
  window.history.replaceState(null, "", "/");
  // A language a test chose, or that a stored document's setting brought in through the config event.
  i18n?.applyLanguage();
});
