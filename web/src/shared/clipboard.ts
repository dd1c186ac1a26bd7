// Writing text to the system clipboard from a page; every copy button reports success only through this.

/** Puts text on the system clipboard; true only once the write has gone through. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
