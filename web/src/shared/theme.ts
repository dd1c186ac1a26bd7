// Light and dark: the root element carries "theme-dark" exactly when the effective appearance is dark, and the
// design tokens of the shared sheet switch on that class.

import { CONFIG_EVENT_NAME, ConfigStore } from "./config";
import "./styles/shared.css";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemIsDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function applyTheme(): void {
  let appearance = "system";
  try {
    const stored = ConfigStore.load().settings.appearance;
    if (stored === "light" || stored === "dark" || stored === "system") appearance = stored;
  } catch {
    // Counts as "system".
  }
  const dark = appearance === "dark" || (appearance === "system" && systemIsDark());
  document.documentElement.classList.toggle("theme-dark", dark);
}

export function installTheme(): void {
  applyTheme();
  if (typeof window.matchMedia === "function") {
    window.matchMedia(DARK_QUERY).addEventListener("change", applyTheme);
  }
  window.addEventListener(CONFIG_EVENT_NAME, applyTheme);
  window.addEventListener("storage", (event) => {
    if (event.key === ConfigStore.KEY) applyTheme();
  });
}
