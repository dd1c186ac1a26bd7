import { useState } from "react";
import { createRoot } from "react-dom/client";
import { suppressContextMenu, bootSync, resyncConfig } from "../shared/boot";
import { hidePopover, mode } from "../shared/commands";
import { ConfigStore } from "../shared/config";
import { DemoBackend } from "../shared/demo";
import { applyLanguage } from "../shared/i18n";
import { applyTheme, installTheme } from "../shared/theme";
import "../shared/styles/panel-page.css";
import "./popover.css";
import { FirstRun } from "./firstRun";
import { focusPrimary, openPreferences } from "./focus";
import { PopoverView } from "./PopoverView";
import { RenderGuard } from "../shared/RenderGuard";
import { syncPopoverHeight } from "./syncHeight";

const BEAK = { style: "notch", size: 8, offset: 31 } as const;

/** The first-run flow until it ends, then the popover view for the rest of the page's life. */
function PopoverPage({ firstRun }: { firstRun: boolean }) {
  const [setup, setSetup] = useState(firstRun);
  return (
    <div className="tw-wrap">
      <RenderGuard page="popover" onFailureShown={syncPopoverHeight}>
        {setup ? (
          <FirstRun
            beak={BEAK}
            emptyConfig={DemoBackend.sshConfig.length === 0}
            onDone={() => {
              ConfigStore.save({ ...ConfigStore.load(), setupComplete: true });
              setSetup(false);
            }}
          />
        ) : (
          <PopoverView />
        )}
      </RenderGuard>
    </div>
  );
}

function onKey(event: KeyboardEvent): void {
  if ((event.metaKey || event.ctrlKey) && event.key === "," && !event.shiftKey && !event.altKey) {
    event.preventDefault();
    openPreferences();
    return;
  }
  // An open image preview closes itself on Escape; the popover stays.
  if (event.key === "Escape" && !document.querySelector("[role='dialog'], [aria-modal='true']")) {
    // Marked handled, as its release is below: a key the page leaves unhandled goes back to the window, which is
    // hidden by then, and the view would then keep the next key press (the next opening's first) from the page.
    event.preventDefault();
    hidePopover();
  }
}

function onKeyUp(event: KeyboardEvent): void {
  if (event.key === "Escape") event.preventDefault();
}

async function start(): Promise<void> {
  window.focusPrimary = focusPrimary;
  window.openPreferences = openPreferences;
  window.addEventListener("focus", () => {
    void resyncConfig().catch(() => {});
    requestAnimationFrame(() => focusPrimary());
  });
  window.addEventListener("keydown", onKey);
  window.addEventListener("keyup", onKeyUp);

  const stored = await bootSync();
  applyTheme();
  try {
    applyLanguage(ConfigStore.load().settings.locale);
  } catch {
    // Keep the browser language.
  }
  const root = document.getElementById("root");
  if (root) createRoot(root).render(<PopoverPage firstRun={mode() === "app" && !stored} />);
}

installTheme();
suppressContextMenu();
void start();
