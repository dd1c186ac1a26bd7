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
