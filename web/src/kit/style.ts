// Kit components style themselves: each puts its own sheet into the document the first time it renders, so a
// page needs no sheet of the kit's, and the rules follow the theme through the design tokens.

const injected = new Set<string>();

/** Appends a style element with `id` and `css` to the document head, once per id and document. */
export function injectStyle(id: string, css: string): void {
  if (injected.has(id) || typeof document === "undefined") return;
  injected.add(id);
  // Another copy of the kit (a second bundle on the same page) may have put it there already.
  if (document.getElementById(id)) return;
  const style = document.createElement("style");
  style.id = id;
  style.textContent = css;
  document.head.appendChild(style);
}

/** Joins class names, skipping the empty ones. */
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}

/** A text of the current language, or the key itself on a page without translations. */
export function tr(key: string, params?: Record<string, unknown>): string {
  return typeof window !== "undefined" && typeof window.t === "function" ? window.t(key, params) : key;
}
