// The paste-ready text exactly as the native side renders it for the clipboard, so a page never shows one
// text while another is copied.

export const PATH_TOKEN = "{path}";

/**
 * With the copy flag on and a template that holds "{path}" (exact, case-sensitive), the template with every
 * "{path}" replaced by the path; otherwise the bare path. The path goes in literally.
 */
export function renderSentence(template: string, copySentence: boolean, path: string): string {
  if (!copySentence || typeof template !== "string" || !template.includes(PATH_TOKEN)) return path;
  return template.split(PATH_TOKEN).join(path);
}

export interface SentencePart {
  text: string;
  /** True for each place where the path itself stands, so a page can highlight it. */
  path: boolean;
}

/** A rendered text cut into its plain stretches and the occurrences of the path, left to right. */
export function sentenceParts(text: string, path: string): SentencePart[] {
  if (!path) return text ? [{ text, path: false }] : [];
  const parts: SentencePart[] = [];
  text.split(path).forEach((plain, i) => {
    if (i > 0) parts.push({ text: path, path: true });
    if (plain) parts.push({ text: plain, path: false });
  });
  return parts;
}
