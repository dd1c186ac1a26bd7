import { useLayoutEffect, useState } from "react";
import { flushSync } from "react-dom";
import { clipboardPreview } from "../shared/commands";
import { HudCard, type HudUpdate } from "./HudCard";

declare global {
  interface Window {
    /** Answers true: the shell shows the HUD only once a page has taken its update. */
    hudUpdate?: (update: unknown) => true;
  }
}

/** The shell's object {error, host, phase}; anything that is not an object counts as no update. */
function readUpdate(raw: unknown): HudUpdate | null {
  if (typeof raw !== "object" || raw === null) return null;
  const { phase, host, error } = raw as Record<string, unknown>;
  return {
    phase: typeof phase === "string" ? phase : "",
    host: typeof host === "string" ? host : "",
    error: typeof error === "string" ? error : null,
  };
}

/**
 * The HUD page: the last update the shell pushed through `window.hudUpdate`, and the clipboard thumbnail of
 * the upload it belongs to.
 */
export function HudApp() {
  const [update, setUpdate] = useState<HudUpdate | null>(null);
  const [thumb, setThumb] = useState<string | null>(null);
  // Each upload is a new card, so it enters again even when the panel kept the last one while hidden.
  const [upload, setUpload] = useState(0);

  // Installed as the HUD mounts, not in an effect that runs after the browser's next task.
  useLayoutEffect(() => {
    window.hudUpdate = (raw: unknown) => {
      const next = readUpdate(raw);
      // Rendered before this call returns: the shell shows the panel once the page has painted what it was
      // handed, so the card must already be the new one then, never the last beam's.
      flushSync(() => {
        setUpdate(next);
        if (next === null || next.phase === "uploading") setThumb(null); // "done" and "failed" keep it
        if (next?.phase === "uploading") setUpload((n) => n + 1);
      });
      if (next?.phase === "uploading") {
        clipboardPreview().then(
          (preview) => setThumb(preview || null),
          () => {},
        );
      }
      return true;
    };
    return () => {
      delete window.hudUpdate;
    };
  }, []);

  // The stage itself is transparent: without an update the panel shows nothing at all.
  return <div className="hud-stage">{update && <HudCard key={upload} update={update} thumb={thumb} />}</div>;
}
