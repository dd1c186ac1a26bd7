/*
 * Looks up built-in interface texts by key and language, and works out which language applies.
 * Every language code is turned into a position in kLanguages, and that position picks both the
 * text within a table row and the constant code handed back. The language comes from the
 * configuration file first; failing that, from the environment's locale name, which is cut down to
 * a bare code and then matched. Returned codes are views of the kLanguages constants, so they stay
 * valid after the strings they were matched against are gone.
 */
#include "engine/i18n.hpp"

#include <glib.h>

#include <cstdlib>

#include "base/text.hpp"
#include "engine/config.hpp"

namespace tarnwick::i18n {

namespace {

struct Entry {
  std::string_view key;
  // The position is the only link to a language: a new language needs a text at the same index in
  // every row. A row with too few texts still compiles and yields empty strings for the missing
  // ones.
  std::array<std::string_view, kLanguages.size()> texts;  // in kLanguages order
};

// The array size is written out by hand and has to grow with each added entry; t searches the rows
// in order, so the first of two equal keys would win.
constexpr std::array<Entry, 15> kTable{{
    {"tray.open",
     {"Open Tarnwick", "Ouvrir Tarnwick", "Tarnwick を開く", "Abrir Tarnwick", "Tarnwick öffnen", "打开 Tarnwick",
      "Abrir o Tarnwick", "Tarnwick 열기"}},
    {"tray.prefs",
     {"Preferences…", "Préférences…", "環境設定…", "Preferencias…", "Einstellungen…", "偏好设置…", "Preferências…",
      "환경설정…"}},
    {"tray.restart",
     {"Restart onboarding", "Recommencer la configuration", "オンボーディングをやり直す", "Reiniciar la introducción",
      "Onboarding neu starten", "重新开始引导", "Reiniciar a introdução", "온보딩 다시 시작"}},
    {"tray.quit",
     {"Quit Tarnwick", "Quitter Tarnwick", "Tarnwick を終了", "Salir de Tarnwick", "Tarnwick beenden", "退出 Tarnwick",
      "Sair do Tarnwick", "Tarnwick 종료"}},
    {"notif.beamed",
     {"Screenshot beamed", "Capture envoyée", "スクリーンショットを送信しました", "Captura enviada",
      "Screenshot gesendet", "截图已发送", "Captura enviada", "스크린샷 전송됨"}},
    {"diag.sshReachable",
     {"SSH reachable", "SSH accessible", "SSH 接続可能", "SSH accesible", "SSH erreichbar", "SSH 可连接",
      "SSH acessível", "SSH 연결 가능"}},
    {"diag.auth",
     {"Authentication", "Authentification", "認証", "Autenticación", "Authentifizierung", "身份验证", "Autenticação",
      "인증"}},
    {"diag.folderWritable",
     {"Remote folder writable", "Dossier distant accessible en écriture", "リモートフォルダは書き込み可能",
      "Carpeta remota con permiso de escritura", "Remote-Ordner beschreibbar", "远程文件夹可写",
      "Pasta remota com permissão de escrita", "원격 폴더 쓰기 가능"}},
    {"diag.latency",
     {"Round-trip latency", "Latence aller-retour", "往復遅延", "Latencia de ida y vuelta", "Round-Trip-Latenz",
      "往返延迟", "Latência de ida e volta", "왕복 지연 시간"}},
    {"diag.keyAccepted",
     {"key accepted", "clé acceptée", "鍵を受け入れました", "clave aceptada", "Schlüssel akzeptiert", "密钥已接受",
      "chave aceita", "키 수락됨"}},
    {"diag.skipped", {"Skipped", "Ignoré", "スキップ", "Omitido", "Übersprungen", "已跳过", "Ignorado", "건너뜀"}},
    {"diag.connectionFailed",
     {"Connection failed", "Échec de la connexion", "接続に失敗しました", "Error de conexión",
      "Verbindung fehlgeschlagen", "连接失败", "Falha na conexão", "연결 실패"}},
    {"diag.unsupportedAlias",
     {"Unsupported host alias", "Alias d’hôte non pris en charge", "サポートされていないホストエイリアス",
      "Alias de host no admitido", "Nicht unterstützter Host-Alias", "不支持的主机别名", "Alias de host não suportado",
      "지원되지 않는 호스트 별칭"}},
    {"diag.sshNotInstalled",
     {"ssh is not installed on this computer", "ssh n’est pas installé sur cet ordinateur",
      "このコンピュータに ssh がインストールされていません", "ssh no está instalado en este ordenador",
      "ssh ist auf diesem Computer nicht installiert", "此电脑未安装 ssh", "o ssh não está instalado neste computador",
      "이 컴퓨터에 ssh가 설치되어 있지 않습니다"}},
    {"diag.noAnswerAfterLogin",
     {"Logged in, but the command never answered", "Connexion réussie, mais la commande n’a jamais répondu",
      "ログインできましたが、コマンドが応答しません", "Sesión iniciada, pero el comando nunca respondió",
      "Angemeldet, aber der Befehl hat nie geantwortet", "已登录，但命令始终没有响应",
      "Sessão iniciada, mas o comando nunca respondeu", "로그인했지만 명령이 응답하지 않았습니다"}},
}};

// Compares exactly, case included: "de" gives 4, while "DE" or "de_DE" gives 0, the English
// column.
std::size_t column(std::string_view language) {
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == language) return i;
  }
  return 0;
}

// Takes ownership of a GLib string, which must not be null: the text is copied before g_free
// releases it.
std::string owned(gchar* text) {
  std::string result(text);
  g_free(text);
  return result;
}

}  // namespace

std::string_view t(std::string_view language, std::string_view key) {
  for (const Entry& entry : kTable) {
    if (entry.key == key) return entry.texts[column(language)];
  }
  // This view points at the caller's own characters, so unlike a table text it lasts only as long
  // as the key passed in.
  return key;
}

std::string_view pin(std::string_view code) { return kLanguages[column(code)]; }

std::string_view locale() {
  const config::Config config = config::read();
  for (const std::string_view code : kLanguages) {
    // Returns the constant and not the equal setting, because config is destroyed on return and a
    // view into it would dangle.
    if (config.settings.locale == code) return code;
  }
  // The default setting "system" matches no code and so ends up here, as does a differently cased
  // one such as "FR".
  return system_locale::get();
}

namespace system_locale {

std::string_view from_name(std::string_view name) {
  // g_utf8_strdown needs valid UTF-8, which an environment variable does not guarantee. The result
  // is kept in a named variable because trimmed points into it.
  const std::string text = tarnwick::text::lossy(name);
  const std::string_view trimmed = tarnwick::text::trim(text);
  // "." and "@" open a POSIX name's codeset and modifier; language tags stop at "_" or "-".
  const std::string language(trimmed.substr(0, trimmed.find_first_of("_-.@")));
  // "fr_FR.UTF-8" is cut at index 2 to "fr" and matches; "C" has no separator, becomes "c" and
  // falls back to "en".
  return pin(owned(g_utf8_strdown(language.c_str(), static_cast<gssize>(language.size()))));
}

std::string posix_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to the empty string counts as unset, so the search moves on to the next one.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string_view get() {
  // Fixed for the run: a change of the system language shows after the next start.
  static const std::string_view CACHE = from_name(posix_locale_name());
  return CACHE;
}

}  // namespace system_locale

}  // namespace tarnwick::i18n
