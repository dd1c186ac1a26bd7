// The few texts the native side shows itself (tray menu, diagnostics rows) in the eight built-in
// languages, and the choice of language: the locale setting when it names one, else the system's.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarnwick::i18n {

// In table order; "en" is the fallback everywhere.
inline constexpr std::array<std::string_view, 8> kLanguages = {"en", "fr", "ja", "es", "de", "zh", "pt", "ko"};

// The key's text in that language (English for any code not exactly one of the other seven);
// the key itself when the table has no such key. The texts are constants.
std::string_view t(std::string_view language, std::string_view key);

// The matching constant when the code is exactly one of the eight, else "en".
std::string_view pin(std::string_view code);

// The language to use now: the config file's locale setting when it is one of the eight codes (read
// on every call), else the system language.
std::string_view locale();

namespace system_locale {

// One of the eight codes for a POSIX locale name ("fr_FR.UTF-8", "de_DE@euro", "C") or a
// language tag ("zh-Hans_CN"): trimmed, cut before the first "_", "-", "." or "@", lower-cased, pinned.
std::string_view from_name(std::string_view name);

// The locale that names the message language: the first non-empty of LC_ALL, LC_MESSAGES and LANG,
// else "".
std::string posix_locale_name();

// The system language, found on first use and kept for the rest of the run; a caller racing the
// first one waits for its result.
std::string_view get();

}  // namespace system_locale

}  // namespace tarnwick::i18n
