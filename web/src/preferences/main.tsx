import { createRoot } from "react-dom/client";
import { fire, isApp } from "../shared/bridge";
import { ConfigStore } from "../shared/config";
import { applyLanguage, t } from "../shared/i18n";
import { applyTheme, installTheme } from "../shared/theme";
import { bootSync, suppressContextMenu } from "../shared/boot";
import { useConfig } from "../shared/useConfig";
import "../shared/styles/window-page.css";

const TABS = ["general", "hosts", "hotkey", "recent", "about"];

// Placeholder until the Preferences page lands; the boot order is the page's own.
function Placeholder() {
  const [doc] = useConfig();
  return (
    <main data-view="preferences">
      <nav>
        {TABS.map((tab) => (
          <button type="button" key={tab}>{t(`nav.${tab}`)}</button>
        ))}
      </nav>
      <p>{t("settings.language")}: {doc.settings.locale}</p>
      <p>{t("prefs.appearance")}: {doc.settings.appearance}</p>
    </main>
  );
}

async function start() {
  installTheme();
  suppressContextMenu();
  await bootSync();
  applyTheme();
  try {
    applyLanguage(ConfigStore.load().settings.locale);
  } catch {
    // Keep the browser language.
  }
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(<Placeholder />);
  // The shell shows the window once the first frame with content has been painted.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (isApp()) fire("preferences_ready");
    }),
  );
}

void start();
