// The popover view's own vocabulary.

export type Phase = "idle" | "uploading" | "landing" | "done" | "failed";

/** The clipboard as `clipboard_image` describes it; `thumb` is a small PNG data URL. */
export interface ClipboardImage {
  present: boolean;
  width: number;
  height: number;
  thumb: string | null;
}

export const NO_IMAGE: ClipboardImage = { present: false, width: 0, height: 0, thumb: null };

/** A `clipboard_image` reply as the view uses it: anything unexpected counts as no image. */
export function readClipboardImage(reply: unknown): ClipboardImage {
  if (typeof reply !== "object" || reply === null) return NO_IMAGE;
  const { present, width, height, thumb } = reply as Record<string, unknown>;
  return {
    present: present === true,
    width: typeof width === "number" && Number.isFinite(width) ? width : 0,
    height: typeof height === "number" && Number.isFinite(height) ? height : 0,
    thumb: typeof thumb === "string" && thumb !== "" ? thumb : null,
  };
}
