// Page translations: one dictionary per language with the same keys, looked up through `window.t`. The current
// language follows the document's `locale` setting ("system" follows the web view's language).

import { refreshTrayMenu } from "../commands";
import { CONFIG_EVENT_NAME, ConfigStore, readDocument } from "../config";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { pt } from "./pt";
import { zh } from "./zh";

export type TranslationKey = keyof typeof en;
export type Dictionary = Record<TranslationKey, string>;

/** The eight languages in menu order, each with the name the language menu shows (never translated). */
export const SUPPORTED_LANGUAGES = [
  { code: "en", name: "English" },
  { code: "fr", name: "Français" },
  { code: "ja", name: "日本語" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
  { code: "zh", name: "中文（简体）" },
  { code: "pt", name: "Português (Brasil)" },
  { code: "ko", name: "한국어" },
] as const;

export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number]["code"];

export const DICTIONARIES: Record<LanguageCode, Dictionary> = { en, fr, ja, es, de, zh, pt, ko };

let current: LanguageCode = "en";

const isSupported = (code: unknown): code is LanguageCode =>
  typeof code === "string" && Object.prototype.hasOwnProperty.call(DICTIONARIES, code);

export function currentLanguage(): LanguageCode {
  return current;
}

/** The web view's language when it is one of ours, else English. */
export function browserLanguage(): LanguageCode {
  const tag = (typeof navigator !== "undefined" && navigator.language) || "en";
  const base = tag.toLowerCase().split("-")[0];
  return isSupported(base) ? base : "en";
}

export function resolveLanguage(code?: unknown): LanguageCode {
  return code !== "system" && isSupported(code) ? code : browserLanguage();
}

export function applyLanguage(code?: unknown): void {
  current = resolveLanguage(code);
  window.i18nLocale = current;
  try {
    document.documentElement.setAttribute("lang", current);
  } catch {
    // The attribute is a courtesy to assistive technology; the texts already follow `current`.
  }
}

/**
 * The text of `key` in the current language (English when the language lacks it, the key itself when English
 * does too), with every "{name}" replaced by its parameter. Values go in literally: no "$&"-style patterns.
 */
export function t(key: string, params?: Record<string, unknown>): string {
  const own = (DICTIONARIES[current] as Record<string, string>)[key];
  let text = own ?? (en as Record<string, string>)[key] ?? key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

window.t = t;
applyLanguage();

// Installed now, before any component subscribes to the document, so a re-render caused by the same event
// already sees the new language.
window.addEventListener(CONFIG_EVENT_NAME, (event) => {
  const before = current;
  applyLanguage(readDocument((event as CustomEvent).detail).settings.locale);
  // The native side translates the tray menu itself; only the page that made the change asks it to rebuild.
  if (current !== before) refreshTrayMenu(current);
});
window.addEventListener("storage", () => {
  try {
    applyLanguage(ConfigStore.load().settings.locale);
  } catch {
    // Keep the language we have.
  }
});
