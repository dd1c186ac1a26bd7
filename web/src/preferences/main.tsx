import { createRoot } from "react-dom/client";
import { bootSync, suppressContextMenu } from "../shared/boot";
import { preferencesReady } from "../shared/commands";
import { ConfigStore } from "../shared/config";
import { applyLanguage } from "../shared/i18n";
import { applyTheme, installTheme } from "../shared/theme";
import "../shared/styles/window-page.css";
import "./preferences.css";
import { RenderGuard } from "../shared/RenderGuard";
import { PreferencesApp } from "./PreferencesApp";

async function start(): Promise<void> {
  await bootSync();
  applyTheme();
  try {
    applyLanguage(ConfigStore.load().settings.locale);
  } catch {
    // Keep the browser language.
  }
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <RenderGuard page="preferences">
      <PreferencesApp />
    </RenderGuard>,
  );
  // The shell keeps the window hidden until the first frame with content has been painted.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      preferencesReady();
    }),
  );
}

installTheme();
suppressContextMenu();
void start();
