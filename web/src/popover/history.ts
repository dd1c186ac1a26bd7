// The beam history in the configuration document. Its thumbnails are kept small, and a document that local
// storage refuses loses its oldest thumbnails until it fits: a refused write would otherwise leave the other
// pages with an old document, and their next save would overwrite the newer one.

import { ConfigStore, type ConfigDocument, type HistoryEntry } from "../shared/config";

export const HISTORY_LIMIT = 24;
/** Longest side of a stored thumbnail; the rows show them at 38 × 26. */
export const THUMB_MAX = 160;
const DECODE_TIMEOUT_MS = 3000;

/** The entry goes first, the list keeps the newest 24, and the host's reach entry says it answered. */
export function withLandedBeam(doc: ConfigDocument, entry: HistoryEntry): ConfigDocument {
  const recent = Array.isArray(doc.recent) ? doc.recent : [];
  return {
    ...doc,
    recent: [entry, ...recent].slice(0, HISTORY_LIMIT),
    reach: { ...(doc.reach ?? {}), [entry.hostId]: { ok: true, at: entry.at } },
  };
}

/**
 * A PNG data URL scaled so its longest side is at most 160 px (never enlarged). Null when the image cannot be
 * decoded or drawn: no thumbnail is better than a 480-pixel one in local storage.
 */
export function downscaleThumb(dataUrl: string | null | undefined): Promise<string | null> {
  if (typeof dataUrl !== "string" || !dataUrl.startsWith("data:image/")) return Promise.resolve(null);
  return new Promise((resolve) => {
    const image = new Image();
    let canvas: HTMLCanvasElement | null = null;
    // The decoded preview and the canvas's pixels are let go at once: held until a collection finds the
    // elements, a page that mostly waits would keep every beam's until then.
    const release = () => {
      image.onload = image.onerror = null;
      image.removeAttribute("src");
      if (canvas) canvas.width = canvas.height = 0;
    };
    const done = (value: string | null) => {
      window.clearTimeout(timer);
      release();
      resolve(value);
    };
    const timer = window.setTimeout(() => done(null), DECODE_TIMEOUT_MS);
    image.onerror = () => done(null);
    image.onload = () => {
      try {
        const { naturalWidth: w, naturalHeight: h } = image;
        if (!w || !h) return done(null);
        const scale = Math.min(1, THUMB_MAX / Math.max(w, h));
        if (scale === 1) return done(dataUrl);
        canvas = document.createElement("canvas");
        canvas.width = Math.max(1, Math.round(w * scale));
        canvas.height = Math.max(1, Math.round(h * scale));
        const context = canvas.getContext("2d");
        if (!context) return done(null);
        context.imageSmoothingQuality = "high";
        context.drawImage(image, 0, 0, canvas.width, canvas.height);
        const scaled = canvas.toDataURL("image/png");
        done(scaled.startsWith("data:image/png") ? scaled : null);
      } catch {
        done(null);
      }
    };
    image.src = dataUrl;
  });
}

function refusedForSpace(error: unknown): boolean {
  if (!(error instanceof DOMException)) return false;
  return error.name === "QuotaExceededError" || error.name === "NS_ERROR_DOM_QUOTA_REACHED" || error.code === 22;
}

/**
 * The document as local storage takes it: when the write is refused for lack of space, the thumbnail of the
 * oldest entry that still has one is dropped and the write tried again. The document is left as it is when
 * storage fails for another reason or nothing is left to drop.
 */
export function fitToStorage(doc: ConfigDocument): ConfigDocument {
  let fitted = doc;
  for (;;) {
    try {
      window.localStorage.setItem(ConfigStore.KEY, JSON.stringify(fitted));
      return fitted;
    } catch (error) {
      if (!refusedForSpace(error)) return fitted;
      const recent = Array.isArray(fitted.recent) ? fitted.recent : [];
      let oldest = -1;
      for (let i = recent.length - 1; i >= 0; i--) {
        if (recent[i]?.thumb) {
          oldest = i;
          break;
        }
      }
      if (oldest < 0) return fitted;
      fitted = { ...fitted, recent: recent.map((entry, i) => (i === oldest ? { ...entry, thumb: null } : entry)) };
    }
  }
}
