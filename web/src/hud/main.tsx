import { createRoot } from "react-dom/client";
import { ConfigStore } from "../shared/config";
import { applyLanguage } from "../shared/i18n";
import { installTheme } from "../shared/theme";
import "../shared/styles/panel-page.css";

// Placeholder until the HUD lands: it draws nothing while there is no update. The HUD never boots or saves; it
// follows the other pages through "storage" events.
installTheme();
try {
  applyLanguage(ConfigStore.load().settings.locale);
} catch {
  // Keep the browser language.
}
const root = document.getElementById("root");
if (root) createRoot(root).render(<div data-view="hud" />);
