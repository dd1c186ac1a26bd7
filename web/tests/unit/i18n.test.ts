import { afterEach, describe, expect, it, vi } from "vitest";
import {
  applyLanguage,
  browserLanguage,
  currentLanguage,
  DICTIONARIES,
  resolveLanguage,
  SUPPORTED_LANGUAGES,
  t,
} from "../../src/shared/i18n";
import { en } from "../../src/shared/i18n/en";
import { flush, installBridge } from "./fakeBridge";

const KEY = "tarnwick.config.v1";
const browserSays = (tag: string) => vi.spyOn(navigator, "language", "get").mockReturnValue(tag);
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort();

afterEach(() => applyLanguage("en"));

describe("window.t", () => {
  it("is installed when the module loads", () => {
    expect(window.t).toBe(t);
  });

  it.each([
    { key: "pop.beamingTo", params: { host: "prod" }, text: "Beaming to prod…" },
    { key: "pop.beamingTo", params: undefined, text: "Beaming to {host}…" },
    { key: "pop.beamingTo", params: { other: "x" }, text: "Beaming to {host}…" },
    { key: "pop.beamingTo", params: { host: "a$&b$'c$1$$" }, text: "Beaming to a$&b$'c$1$$…" },
    { key: "prefs.storageLine", params: { n: 3, size: "1.2 MB" }, text: "3 screenshots · 1.2 MB" },
    { key: "prefs.hostsInPre", params: { count: 0 }, text: "0 in" },
    { key: "no.such.key", params: { host: "x" }, text: "no.such.key" },
  ])("$key with $params gives $text", ({ key, params, text }) => {
    expect(window.t(key, params)).toBe(text);
  });

  it("replaces every occurrence of a placeholder", () => {
    const dictionary = DICTIONARIES.fr as Record<string, string>;
    const saved = dictionary["pop.beamedTo"];
    dictionary["pop.beamedTo"] = "{host} et {host}";
    try {
      applyLanguage("fr");
      expect(t("pop.beamedTo", { host: "a" })).toBe("a et a");
    } finally {
      dictionary["pop.beamedTo"] = saved;
    }
  });

  it("uses the current language and falls back to English for a missing text", () => {
    applyLanguage("de");
    expect(t("pop.beamingTo", { host: "prod" })).toBe("Senden an prod…");
    const dictionary = DICTIONARIES.de as Record<string, string>;
    const saved = dictionary["pop.quit"];
    delete dictionary["pop.quit"];
    try {
      expect(t("pop.quit")).toBe("Quit Tarnwick");
    } finally {
      dictionary["pop.quit"] = saved;
    }
  });
});

describe("language resolution", () => {
  it.each([
    { tag: "pt-BR", language: "pt" },
    { tag: "en-GB", language: "en" },
    { tag: "it-IT", language: "en" },
    { tag: "ZH-Hans-CN", language: "zh" },
    { tag: "ko", language: "ko" },
    { tag: "", language: "en" },
  ])("a web view speaking $tag gives $language", ({ tag, language }) => {
    browserSays(tag);
    expect(browserLanguage()).toBe(language);
    expect(resolveLanguage("system")).toBe(language);
  });

  it.each([
    { code: "ja", language: "ja" },
    { code: "system", language: "fr" },
    { code: "xx", language: "fr" },
    { code: "", language: "fr" },
    { code: null, language: "fr" },
    { code: "FR", language: "fr" },
  ])("the setting $code on a French system gives $language", ({ code, language }) => {
    browserSays("fr-CA");
    expect(resolveLanguage(code)).toBe(language);
  });

  it("marks the document with the language", () => {
    applyLanguage("ko");
    expect(document.documentElement.lang).toBe("ko");
    expect(window.i18nLocale).toBe("ko");
    expect(currentLanguage()).toBe("ko");
  });
});

describe("following the document", () => {
  const publish = (locale: string) =>
    window.dispatchEvent(new CustomEvent("tw:config", { detail: { settings: { locale } } }));
  const trayCalls = (calls: { name: string; args: unknown }[]) =>
    calls.filter((c) => c.name === "refresh_tray_menu").map((c) => c.args);

  it.each([
    { from: "fr", to: "system", sent: [{ locale: "en" }] },
    { from: "system", to: "en", sent: [] },
    { from: "en", to: "ja", sent: [{ locale: "ja" }] },
    { from: "ja", to: "ja", sent: [] },
  ])("a save from $from to $to asks the tray for $sent", async ({ from, to, sent }) => {
    browserSays("en-US");
    applyLanguage(from);
    const calls = installBridge();
    publish(to);
    await flush();
    expect(trayCalls(calls)).toEqual(sent);
    expect(currentLanguage()).toBe(resolveLanguage(to));
  });

  it("keeps working when a published document has no settings", () => {
    browserSays("de-DE");
    applyLanguage("fr");
    expect(() => window.dispatchEvent(new CustomEvent("tw:config", { detail: { addedIds: [] } }))).not.toThrow();
    expect(currentLanguage()).toBe("de");
  });

  it("follows a save in demo mode too", () => {
    applyLanguage("en");
    publish("ko");
    expect(currentLanguage()).toBe("ko");
  });

  it("follows another page's change without asking the tray", async () => {
    applyLanguage("en");
    const calls = installBridge();
    window.localStorage.setItem(KEY, JSON.stringify({ settings: { locale: "es" } }));
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    await flush();
    expect(currentLanguage()).toBe("es");
    expect(trayCalls(calls)).toEqual([]);
  });
});

describe("dictionaries", () => {
  const english = en as Record<string, string>;
  const englishKeys = Object.keys(english).sort();

  // Keys added to the 227 for texts the pages needed later (a refused host address or folder has its own card;
  // Preferences shows a shortcut the system refused and the one in force instead; the first-run form says why
  // an address, user or folder cannot be used; a failure on this computer and a missing image have their own
  // cards; a failed connection test names its cause; the image preview's closing hint is translated).
  const added = [
    "err.invalid.title",
    "err.invalid.detail",
    "err.invalid.hint",
    "prefs.hotkeyRefused",
    "prefs.hotkeyInForce",
    "ob.badCharacter",
    "ob.noSpaces",
    "ob.noColon",
    "ob.noLeadingDash",
    "ob.folderAbsolute",
    "ob.noQuotes",
    // the first run says where settings that could not be read were kept
    "ob.unreadableSettings",
    // A key no global shortcut can be made of; no terminal program to open; no shortcut in force at all.
    "hotkey.refusedKey",
    "prefs.noTerminal",
    "prefs.hotkeyNoneInForce",
    // A page that failed to render says so; the logs folder could not be shown, and why.
    "page.renderFailed",
    "page.renderFailedHint",
    "prefs.noFileManager",
    "prefs.openFolderErr",
    // a refused folder left in its field: the folder that stays
    "prefs.folderKept",
    "err.local.title",
    "err.local.detail",
    "err.local.hint",
    "err.noimage.title",
    "err.noimage.detail",
    "err.noimage.hint",
    "conn.name",
    "conn.refused",
    "conn.route",
    "conn.timeout",
    "conn.auth",
    "conn.hostkey",
    "conn.closed",
    "conn.unsupported",
    "conn.local",
    "conn.unknown",
    "pop.findingCause",
    "common.escClose",
    // a failure's true cause: no OpenSSH client here, a host key not known yet or changed, a full disk, a
    // command that never answered after the login
    "err.nossh.title",
    "err.nossh.detail",
    "err.nossh.hint",
    "err.newhost.title",
    "err.newhost.detail",
    "err.newhost.hint",
    "err.hostkey.title",
    "err.hostkey.detail",
    "err.hostkey.hint",
    "err.diskfull.title",
    "err.diskfull.detail",
    "err.diskfull.hint",
    "conn.nossh",
    "conn.newhost",
    "conn.stalled",
  ];

  it("hold 227 English texts, plus the added ones", () => {
    expect(englishKeys.filter((key) => !added.includes(key))).toHaveLength(227);
    expect(englishKeys).toEqual(expect.arrayContaining(added));
  });

  it("list the eight languages in menu order", () => {
    expect(SUPPORTED_LANGUAGES.map((l) => l.code)).toEqual(["en", "fr", "ja", "es", "de", "zh", "pt", "ko"]);
    expect(Object.keys(DICTIONARIES).sort()).toEqual(SUPPORTED_LANGUAGES.map((l) => l.code).sort());
  });

  describe.each(SUPPORTED_LANGUAGES.map((l) => l.code))("%s", (code) => {
    const dictionary = DICTIONARIES[code] as Record<string, string>;

    it("has the English key set", () => {
      expect(Object.keys(dictionary).sort()).toEqual(englishKeys);
    });

    // Linux has a tray, not a menu bar; the program runs on "this computer" and pairs with "a phone".
    it("names nothing a Linux desktop does not have", () => {
      const MAC_WORDS =
        /\bMacs?\b|iPhone|menu[- ]bar|barre des menus|barra de men|Menüleiste|メニューバー|菜单栏|메뉴 막대/;
      expect(englishKeys.filter((key) => MAC_WORDS.test(dictionary[key]))).toEqual([]);
    });

    it("keeps every placeholder of every text", () => {
      const lost = englishKeys.filter((key) => placeholders(dictionary[key]).join() !== placeholders(english[key]).join());
      expect(lost).toEqual([]);
    });

    it("has no empty text and no three-dot ellipsis", () => {
      const bad = englishKeys.filter((key) => dictionary[key].trim() === "" || dictionary[key].includes("..."));
      expect(bad).toEqual([]);
    });
  });

  // The rows given in all eight languages fix the register and where placeholders go.
  it.each([
    ["common.ready", ["Ready", "Prêt", "準備完了", "Listo", "Bereit", "就绪", "Pronto", "준비됨"]],
    [
      "pop.beamingTo",
      ["Beaming to {host}…", "Envoi vers {host}…", "{host} に送信中…", "Enviando a {host}…", "Senden an {host}…",
        "正在发送到 {host}…", "Enviando para {host}…", "{host}(으)로 전송 중…"],
    ],
    [
      "time.minutesAgo",
      ["{m}m ago", "il y a {m} min", "{m} 分前", "hace {m} min", "vor {m} Min.", "{m} 分钟前", "há {m} min", "{m}분 전"],
    ],
    [
      "err.perm.detail",
      ["mkdir {folder}: permission denied", "mkdir {folder} : permission refusée", "mkdir {folder}: 許可がありません",
        "mkdir {folder}: permiso denegado", "mkdir {folder}: Zugriff verweigert", "mkdir {folder}：权限被拒绝",
        "mkdir {folder}: permissão negada", "mkdir {folder}: 권한 거부됨"],
    ],
    [
      "prefs.storageLine",
      ["{n} screenshots · {size}", "{n} captures · {size}", "スクリーンショット {n} 件 · {size}", "{n} capturas · {size}",
        "{n} Screenshots · {size}", "{n} 张截图 · {size}", "{n} capturas · {size}", "스크린샷 {n}개 · {size}"],
    ],
  ] as const)("%s reads as given in every language", (key, texts) => {
    const codes = SUPPORTED_LANGUAGES.map((l) => l.code);
    expect(codes.map((code) => (DICTIONARIES[code] as Record<string, string>)[key])).toEqual(texts);
  });
});

describe("French", () => {
  it("calls the Feedback section Avis, not Commentaires (comments)", () => {
    expect((DICTIONARIES.fr as Record<string, string>)["prefs.feedback"]).toBe("Avis");
  });
});
