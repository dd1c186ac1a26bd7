// The General tab's sentence editor: the placeholder insertions and the preview of what a beam will copy.

import type { HistoryEntry, Settings } from "../shared/config";
import { remoteFolder } from "../shared/folders";
import { PATH_TOKEN, renderSentence, sentenceParts, type SentencePart } from "../shared/sentence";

export const DEFAULT_SENTENCE = "Use this screenshot: {path}";
const SAMPLE_FILE = "2025-06-14-15.30.22.png";

/** The path the preview shows: the last beam's, else a file in the default folder as beams would use it. */
export function samplePath(settings: Pick<Settings, "folder">, recent: readonly HistoryEntry[]): string {
  const last = recent[0];
  if (last && typeof last.path === "string") return last.path;
  return `${remoteFolder("", { folders: {}, settings: settings as Settings })}/${SAMPLE_FILE}`;
}

export interface SentencePreview {
  /** Exactly what the native side will put on the clipboard after a beam. */
  text: string;
  parts: SentencePart[];
  /** The host of the last beam, when the sample path is that beam's. */
  fromHost: string | null;
}

/**
 * The preview follows the native rendering: with the copy switch off, or a template without "{path}" (a blank
 * one included), a beam copies the bare path, so that is what the preview shows.
 */
export function sentencePreview(
  settings: Pick<Settings, "folder" | "sentence" | "copySentence">,
  recent: readonly HistoryEntry[],
): SentencePreview {
  const path = samplePath(settings, recent);
  const text = renderSentence(settings.sentence, settings.copySentence, path);
  return { text, parts: sentenceParts(text, path), fromHost: recent[0]?.hostName ?? null };
}

/** The template with "{path}" in place of the selection, and the caret position right after it. */
export function insertPlaceholder(template: string, start: number, end: number): { text: string; caret: number } {
  return { text: template.slice(0, start) + PATH_TOKEN + template.slice(end), caret: start + PATH_TOKEN.length };
}

/** The template with "{path}" at its end, a blank before it unless the template is empty or ends in one. */
export function appendPlaceholder(template: string): string {
  return template === "" || /\s$/.test(template) ? template + PATH_TOKEN : `${template} ${PATH_TOKEN}`;
}
