import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ConfigStore } from "../shared/config";
import { applyLanguage } from "../shared/i18n";
import { installTheme } from "../shared/theme";
import "../shared/styles/panel-page.css";
import "./hud.css";
import { RenderGuard } from "../shared/RenderGuard";
import { HudApp } from "./HudApp";

// The HUD never boots against the native side and never saves: it follows the other pages' theme and language
// through "storage" events, and only draws what the shell pushes into it.
installTheme();
try {
  applyLanguage(ConfigStore.load().settings.locale);
} catch {
  // Keep the browser language.
}
// Mounted before this script ends, and so before the page counts as loaded: the shell's first update after
// the load must find the hook, and React would otherwise mount in a task of its own, later on a loaded machine.
const root = document.getElementById("root");
if (root) {
  const hud = createRoot(root);
  flushSync(() =>
    hud.render(
      <RenderGuard page="hud">
        <HudApp />
      </RenderGuard>,
    ),
  );
}
