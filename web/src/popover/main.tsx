import { createRoot } from "react-dom/client";
import { isApp } from "../shared/bridge";
import { ConfigStore } from "../shared/config";
import { applyLanguage, t } from "../shared/i18n";
import { applyTheme, installTheme } from "../shared/theme";
import { bootSync, suppressContextMenu } from "../shared/boot";
import { useConfig } from "../shared/useConfig";
import "../shared/styles/panel-page.css";

// Placeholder views until the popover view and the first-run flow land; the boot order is the page's own.
function Placeholder({ firstRun }: { firstRun: boolean }) {
  const [doc] = useConfig();
  return (
    <main data-view={firstRun ? "first-run" : "popover"}>
      <p>{firstRun ? t("ob.welcomeTitle") : t("pop.onClipboard")}</p>
      <button type="button">{firstRun ? t("ob.getStarted") : t("pop.beam")}</button>
      <p>{t("pop.beamTo")} {doc.defaultId ?? t("host.noHostSelected")}</p>
    </main>
  );
}

async function start() {
  installTheme();
  suppressContextMenu();
  const stored = await bootSync();
  applyTheme();
  try {
    applyLanguage(ConfigStore.load().settings.locale);
  } catch {
    // Keep the browser language.
  }
  const root = document.getElementById("root");
  if (root) createRoot(root).render(<Placeholder firstRun={isApp() && !stored} />);
}

void start();
