// Native translations: the table lookups, the language names the system gives, and the choice of language.
#include "engine/i18n.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "engine/config.hpp"

namespace tarnwick::i18n {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nothing, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  // The old value is copied into saved_ before the change, because setenv and unsetenv may
  // invalidate the pointer getenv returned. An unset variable stays nullopt and an empty one
  // becomes "", so the destructor can restore either state.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(saved_); }
  // A copy would restore the variable a second time, when the copy went out of scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Not owned: the name must outlive the object, which the string literals passed here do.
  const char* name_;
  std::optional<std::string> saved_;
};

struct TextCase {
  std::string_view language, key, expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.language << " " << c.key; }

class Lookup : public ::testing::TestWithParam<TextCase> {};

TEST_P(Lookup, GivesTheCellOrTheKey) { EXPECT_EQ(t(GetParam().language, GetParam().key), GetParam().expected); }

// Codes and keys match exactly. "FR", "en-US" and the unlisted "it" get the English text, while a
// key that is not in the table, such as "tray.open " with its trailing space, comes back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(TextCase{"en", "tray.open", "Open Tarnwick"}, TextCase{"fr", "tray.open", "Ouvrir Tarnwick"},
                      TextCase{"it", "tray.open", "Open Tarnwick"}, TextCase{"FR", "tray.open", "Open Tarnwick"},
                      TextCase{"en-US", "tray.open", "Open Tarnwick"}, TextCase{"fr-FR", "tray.quit", "Quit Tarnwick"},
                      TextCase{"", "tray.open", "Open Tarnwick"}, TextCase{"ja", "tray.prefs", "環境設定…"},
                      TextCase{"en", "tray.prefs", "Preferences…"},
                      TextCase{"fr", "diag.unsupportedAlias", "Alias d’hôte non pris en charge"},
                      TextCase{"es", "notif.beamed", "Captura enviada"},
                      TextCase{"pt", "notif.beamed", "Captura enviada"},
                      TextCase{"ko", "diag.latency", "왕복 지연 시간"}, TextCase{"de", "diag.skipped", "Übersprungen"},
                      TextCase{"zh", "diag.connectionFailed", "连接失败"}, TextCase{"fr", "Tray.open", "Tray.open"},
                      TextCase{"en", "tray.open ", "tray.open "}, TextCase{"de", "", ""},
                      TextCase{"ko", "diag", "diag"}));

// A dropped or misspelt row while editing the table shows here rather than as a raw key in the menu.
TEST(Table, EveryKeyHasEightTexts) {
  // This list is kept by hand, so a key added to the table is checked here once it is added to the
  // list too.
  const std::string_view keys[] = {"tray.open",
                                   "tray.prefs",
                                   "tray.restart",
                                   "tray.quit",
                                   "notif.beamed",
                                   "diag.sshReachable",
                                   "diag.auth",
                                   "diag.folderWritable",
                                   "diag.latency",
                                   "diag.keyAccepted",
                                   "diag.skipped",
                                   "diag.connectionFailed",
                                   "diag.unsupportedAlias"};
  for (const std::string_view key : keys) {
    for (const std::string_view language : kLanguages) {
      const std::string_view text = t(language, key);
      EXPECT_FALSE(text.empty()) << key << " " << language;
      // A missing row makes t() return the key itself, so text equal to its key means the lookup
      // failed.
      EXPECT_NE(text, key) << key << " " << language;
    }
    // If both languages fell back to the English cell, the two texts would be equal.
    EXPECT_NE(t("fr", key), t("ja", key)) << key;
  }
}

TEST(Pin, KeepsTheEightAndTurnsTheRestIntoEnglish) {
  for (const std::string_view code : kLanguages) {
    EXPECT_EQ(pin(std::string(code)), code);
    // The argument is a temporary string that dies at the end of this statement, so a view into it
    // would dangle for a real caller. Comparing addresses proves that the result points at the
    // entry in kLanguages, which equal text alone could not show.
    EXPECT_EQ(pin(std::string(code)).data(), code.data()) << "a constant, not the argument";
  }
  // No region or script is cut off here: "zh-Hans" becomes "en", whereas from_name() turns
  // "zh-Hans_CN" into "zh".
  for (const char* other : {"", "it", "FR", "en-US", "zh-Hans", "system"}) EXPECT_EQ(pin(other), "en") << other;
}

struct NameCase {
  const char* name;
  std::string_view expected;
};

// The quotes make an empty name or surrounding blanks visible in the output.
void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class SystemName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SystemName, MapsToOneOfTheEight) { EXPECT_EQ(system_locale::from_name(GetParam().name), GetParam().expected); }

// The "\xFF" case is split into two literals because a hex escape takes in all the hex digits
// after it, and the "f" of "fr_FR" is one. That byte is not valid UTF-8, and the name falls back
// to English.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemName,
    ::testing::Values(NameCase{"en_US", "en"}, NameCase{"zh-Hans_CN", "zh"}, NameCase{"pt_BR", "pt"},
                      NameCase{"FR_fr", "fr"}, NameCase{"nb_NO", "en"}, NameCase{"", "en"}, NameCase{"ko", "ko"},
                      NameCase{"fr_FR.UTF-8", "fr"}, NameCase{"de_DE@euro", "de"}, NameCase{"de.UTF-8", "de"},
                      NameCase{"ja_JP.eucJP", "ja"}, NameCase{"es_ES.ISO-8859-1@traditional", "es"},
                      NameCase{"C", "en"}, NameCase{"C.UTF-8", "en"}, NameCase{"POSIX", "en"},
                      NameCase{" \tja_JP\n", "ja"},
                      NameCase{"\xE3\x80\x80zh_TW\xC2\xA0", "zh"},  // ideographic space, no-break space
                      NameCase{"\xE2\x84\xAAo_KR", "ko"},           // KELVIN SIGN lower-cases to "k"
                      NameCase{"\xFF"
                               "fr_FR",
                               "en"},
                      NameCase{"en_", "en"}, NameCase{"_fr", "en"}));

TEST(SystemLanguage, ComesFromTheFirstSetVariable) {
  {
    ScopedEnv all("LC_ALL", "de_DE.UTF-8"), messages("LC_MESSAGES", "ja_JP.UTF-8"), lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(system_locale::posix_locale_name(), "de_DE.UTF-8");
  }
  {
    // An empty LC_ALL counts as not set, so the search moves on to LC_MESSAGES.
    ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", "ja_JP.UTF-8"), lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(system_locale::posix_locale_name(), "ja_JP.UTF-8");
  }
  {
    ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt), lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(system_locale::posix_locale_name(), "fr_FR.UTF-8");
  }
  {
    // With nothing usable the name is empty, which from_name() maps to "en".
    ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", ""), lang("LANG", std::nullopt);
    EXPECT_EQ(system_locale::posix_locale_name(), "");
  }
}

TEST(SystemLanguage, IsReadOncePerRun) {
  const std::string_view first = system_locale::get();
  // The new value names a language other than the one already returned: Japanese if that was "ko",
  // otherwise Korean. A second read of the environment would therefore change the result.
  ScopedEnv all("LC_ALL", first == "ko" ? "ja_JP.UTF-8" : "ko_KR.UTF-8");
  EXPECT_EQ(system_locale::get(), first);
}

// locale() reads config.json on every call, so each case writes the setting and asks again.
class LocaleSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and the folder's real name
    // is known only afterwards.
    std::string pattern = (fs::temp_directory_path() / "tarnwick-i18n-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    xdg_.emplace("XDG_CONFIG_HOME", root_.string());
  }
  void TearDown() override {
    // The variable is restored first, so it does not name a folder that is already gone.
    xdg_.reset();
    fs::remove_all(root_);
  }
  void store_locale(const nlohmann::json& value) {
    ASSERT_TRUE(config::set_config({{"settings", {{"locale", value}}}}).has_value());
  }

  fs::path root_;
  // Optional because the folder's name is not known until SetUp, and ScopedEnv can be neither
  // default-constructed nor assigned.
  std::optional<ScopedEnv> xdg_;
};

TEST_F(LocaleSetting, OneOfTheEightWinsElseTheSystemLanguage) {
  const std::string_view system = system_locale::get();
  EXPECT_EQ(locale(), system) << "no config.json";

  for (const std::string_view code : kLanguages) {
    store_locale(std::string(code));
    EXPECT_EQ(locale(), code);
  }
  // A stored code must match exactly. "pt-BR" is not shortened to "pt", and the fallback is the
  // system language rather than the English that pin() gives.
  for (const char* other : {"system", "pt-BR", "PT", "", "it"}) {
    store_locale(other);
    EXPECT_EQ(locale(), system) << other;
  }
  // A broken document reads as the defaults, whose locale is "system".
  store_locale(nullptr);
  EXPECT_EQ(locale(), system);
}

}  // namespace
}  // namespace tarnwick::i18n
