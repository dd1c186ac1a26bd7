// config.json: the reading rules, the written form, replacement that survives a failed write, and clear.
#include "engine/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::config {

// Readable failures: the record as the JSON the pages would see.
void PrintTo(const Config& config, std::ostream* out) {
  *out << nlohmann::json{{"addedIds", config.addedIds},
                         {"settings",
                          {{"immediate", config.settings.immediate},
                           {"locale", config.settings.locale},
                           {"sentence", config.settings.sentence},
                           {"copySentence", config.settings.copySentence}}}};
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Points XDG_CONFIG_HOME at a fresh folder for one test and puts everything back afterwards.
class ConfigHome : public ::testing::Test {
 protected:
  // Replaces the value xdg_ has already set. folder() and file() do not follow it: they go on
  // naming the path below root_/xdg, so a test that calls this has to build its own expected
  // paths.
  void point_at(const fs::path& xdg) { ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1); }
  fs::path folder() const { return root_ / "xdg" / "com.tarnwick.app"; }
  fs::path file() const { return folder() / "config.json"; }

  // Writes the bytes directly, not through set_config, so a test can plant text that set_config
  // would refuse. The folder is made first because an ofstream creates no directories. The stream
  // is a temporary, so it is flushed and closed when the statement ends, before the code under
  // test opens the file.
  void put(const std::string& bytes) {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // Raw bytes, so the tests see the exact written form. A missing file gives an empty string, the
  // same as an empty file.
  std::string stored() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Throws if the folder does not exist. The iteration order is unspecified and the names are not
  // sorted, so compare only a single name, emptiness or the count, as the tests here do.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    return names;
  }

  // Declared in this order so the variable is put back before the folder goes.
  testing::ScratchFolder scratch_{"tarnwick-config"};
  // Has to stand between its neighbours for construction too: it reads scratch_, and the
  // initialiser of xdg_ reads it.
  fs::path root_ = scratch_.path();
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (root_ / "xdg").string()};
};

// Builds an expected record; leaving out the settings means their defaults.
Config with(std::vector<std::string> ids, Settings settings = {}) { return {std::move(ids), std::move(settings)}; }
// Names only one member, so the others keep their defaults.
Settings locale(std::string code) { return {.locale = std::move(code)}; }

// --- Reading: what get_config replies and what read makes of it, for one file content.

struct ReadCase {
  const char* name;
  std::optional<std::string> text;  // nothing: no file at all
  bool readable;                    // get_config replies the parsed value (else null)
  // Separate from readable because a document can parse and still not fit Config: get_config then
  // replies with the whole value while read() gives the defaults.
  Config expected;
};

class ConfigReading : public ConfigHome, public ::testing::WithParamInterface<ReadCase> {};

// Runs both readers on the same file, so a row fixes how strict each one is.
TEST_P(ConfigReading, GetConfigAndReadAgree) {
  const ReadCase& c = GetParam();
  if (c.text) put(*c.text);
  auto value = get_config();
  // Text that does not parse is no error for get_config: it replies with a null value.
  // FolderThatCannotBeMade shows a case that does give an error.
  ASSERT_TRUE(value.has_value()) << value.error();
  // The expected text is parsed only for readable rows. In the others c.text may be absent, or
  // json::parse would throw on it.
  EXPECT_EQ(*value, c.readable ? json::parse(*c.text) : json(nullptr));
  EXPECT_EQ(read(), c.expected);
}

// Arrays inside one another with nothing in them: nested(2) is "[[]]". An object around it adds
// one more level.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const Config kDefaults{};

// A member of the wrong type costs the whole record: NumberAmongIds loses its valid "fr" as well.
// Arrays are taken by member order and may be short but not long: [false,"ja"] sets immediate and
// locale, while five elements for the four settings are refused. A repeated key is not merged, so
// in LaterSettingsWinWhole the first "fr" is gone. The outer object counts as a level: 1 + 127 =
// 128 still parses, 1 + 128 = 129 does not. Brackets inside a string count for nothing, even after
// an escaped quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReading,
    ::testing::Values(
        ReadCase{"NoFile", std::nullopt, false, kDefaults},
        ReadCase{"OnlyLocale", R"({"settings":{"locale":"fr"}})", true, with({}, locale("fr"))},
        ReadCase{"PagesDocument",
                 R"({"hotkey":["cmd","shift","7"],"recent":[],"folders":{"prod":"/srv"},"defaultId":null,)"
                 R"("addedIds":["prod","stg"],"settings":{"folder":"/tmp/x","immediate":false,"sound":true,)"
                 R"("sentence":"See {path}","copySentence":false,"locale":"ko"}})",
                 true, with({"prod", "stg"}, {false, "ko", "See {path}", false})},
        ReadCase{"NullLocaleDropsEverything", R"({"addedIds":["prod"],"settings":{"locale":null}})", true, kDefaults},
        ReadCase{"NumberAmongIds", R"({"addedIds":["prod",1],"settings":{"locale":"fr"}})", true, kDefaults},
        ReadCase{"StringForBoolean", R"({"settings":{"immediate":"yes"}})", true, kDefaults},
        ReadCase{"NumberForBoolean", R"({"settings":{"copySentence":1}})", true, kDefaults},
        ReadCase{"SettingsAsText", R"({"addedIds":["a"],"settings":"fr"})", true, kDefaults},
        ReadCase{"IdsAsObject", R"({"addedIds":{"a":"b"}})", true, kDefaults},
        ReadCase{"KeysAreCaseSensitive", R"({"AddedIds":[1],"settings":{"Locale":null,"locale":"de"}})", true,
                 with({}, locale("de"))},
        ReadCase{"LaterSettingsWinWhole", R"({"settings":{"locale":"fr"},"settings":{"immediate":false}})", true,
                 with({}, {.immediate = false})},
        ReadCase{"ArrayForm", R"([["prod"],{"immediate":false}])", true, with({"prod"}, {.immediate = false})},
        ReadCase{"ShortArrayForm", R"([["prod"]])", true, with({"prod"})},
        ReadCase{"EmptyArrayForm", "[]", true, kDefaults},
        ReadCase{"ArrayFormTooLong", R"([["prod"],{"immediate":false},null])", true, kDefaults},
        ReadCase{"SettingsArrayForm", R"({"settings":[false,"ja"]})", true, with({}, {false, "ja"})},
        ReadCase{"SettingsArrayTooLong", R"({"settings":[true,"ja","s",true,true]})", true, kDefaults},
        ReadCase{"TopLevelNull", "null", true, kDefaults}, ReadCase{"TopLevelText", R"("fr")", true, kDefaults},
        ReadCase{"TopLevelNumber", "1", true, kDefaults},
        ReadCase{"WhiteSpaceAround", " \r\n\t{\"addedIds\":[\"a\"]}\n\n", true, with({"a"})},
        ReadCase{"TrailingText", R"({"settings":{"locale":"fr"}} x)", false, kDefaults},
        ReadCase{"TwoValues", "{} {}", false, kDefaults}, ReadCase{"Empty", "", false, kDefaults},
        ReadCase{"TrailingComma", R"({"addedIds":["a",]})", false, kDefaults},
        ReadCase{"Comment", "// settings\n{}", false, kDefaults},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"settings\":{\"locale\":\"fr\"}}", false, kDefaults},
        ReadCase{"InvalidUtf8", "{\"settings\":{\"sentence\":\"\xFF\"}}", false, kDefaults},
        ReadCase{"OverlongUtf8", "{\"settings\":{\"sentence\":\"\xC0\xAF\"}}", false, kDefaults},
        ReadCase{"EncodedSurrogate", "{\"settings\":{\"sentence\":\"\xED\xA0\x80\"}}", false, kDefaults},
        ReadCase{"EscapedLoneSurrogate", R"({"settings":{"sentence":"\ud800"}})", false, kDefaults},
        ReadCase{"NonAsciiKept", "{\"settings\":{\"sentence\":\"Voici : {path} \xE2\x80\xA6\"}}", true,
                 with({}, {.sentence = "Voici : {path} \xE2\x80\xA6"})},
        ReadCase{"Nesting128", "{\"deep\":" + nested(127) + ",\"addedIds\":[\"a\"]}", true, with({"a"})},
        ReadCase{"Nesting129", "{\"deep\":" + nested(128) + ",\"addedIds\":[\"a\"]}", false, kDefaults},
        ReadCase{"BracketsInTextDoNotNest", "{\"s\":\"" + std::string(200, '[') + "\\\"{\",\"addedIds\":[\"a\"]}", true,
                 with({"a"})}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

// These fail at different points: a missing path cannot be opened, whereas Linux lets a folder be
// opened for reading and fails only the read itself.
TEST_F(ConfigHome, UnreadableFileKindsGiveNothing) {
  EXPECT_EQ(load_from(root_ / "absent.json"), std::nullopt);
  EXPECT_EQ(load_from(root_), std::nullopt);  // a folder
}

TEST_F(ConfigHome, EveryOperationMakesTheFolder) {
  // The results are dropped on purpose, since only the folder left behind matters here.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"get_config", [] { (void)get_config(); }},
      {"read", [] { (void)read(); }},
      {"clear", [] { clear(); }},
      {"set_config", [] { (void)set_config(json::object()); }},
  };
  for (const auto& [name, operation] : operations) {
    // Removed before each operation so that a folder made by the previous one cannot pass for its
    // work. The parent goes too, so more than one level has to be created.
    fs::remove_all(root_ / "xdg");
    operation();
    EXPECT_TRUE(fs::is_directory(folder())) << name;
  }
}

// --- Writing.

TEST_F(ConfigHome, WritesSortedPrettyFormWithoutFinalLineBreak) {
  // The keys go in as b, a, c and come out sorted. An empty array or object stays on one line
  // instead of being opened up.
  ASSERT_TRUE(set_config(json::parse(R"({"b":1,"a":[],"c":{}})")).has_value());
  EXPECT_EQ(stored(), "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {}\n}");
}

TEST_F(ConfigHome, SortsEveryLevelByBytesAndKeepsNonAsciiRaw) {
  // Sent in the pages' order; "é" (0xC3 0xA9) sorts after every ASCII key, "B" before "a".
  const json value =
      json::parse("{\"z\":{\"y\":-2,\"x\":[\"\xC3\xA9\xE2\x80\xA6\",{\"b\":true,\"a\":null}]},\"\xC3\xA9\":0.5,"
                  "\"a\":\"line\\nbreak \\\"q\\\" \\u0001\",\"B\":false}");
  ASSERT_TRUE(set_config(value).has_value());
  // The control character comes back as an escape, while the bytes above ASCII are written as they
  // are.
  EXPECT_EQ(stored(), "{\n"
                      "  \"B\": false,\n"
                      "  \"a\": \"line\\nbreak \\\"q\\\" \\u0001\",\n"
                      "  \"z\": {\n"
                      "    \"x\": [\n"
                      "      \"\xC3\xA9\xE2\x80\xA6\",\n"
                      "      {\n"
                      "        \"a\": null,\n"
                      "        \"b\": true\n"
                      "      }\n"
                      "    ],\n"
                      "    \"y\": -2\n"
                      "  },\n"
                      "  \"\xC3\xA9\": 0.5\n"
                      "}");
  // Sorting and indenting change only the text: parsed again, it equals what was sent.
  EXPECT_EQ(get_config().value(), value);
}

TEST_F(ConfigHome, NullIsStoredAsNull) {
  ASSERT_TRUE(set_config(json(nullptr)).has_value());
  // The text has to be checked as well, because get_config also replies null when there is no
  // file.
  EXPECT_EQ(stored(), "null");
  EXPECT_EQ(get_config().value(), json(nullptr));
  EXPECT_EQ(read(), kDefaults);
}

// The first document is the longer one, so overwriting it in place without truncating would leave
// its tail behind the second.
TEST_F(ConfigHome, AShorterDocumentReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(set_config(json{{"addedIds", {"prod", "stg", "dev"}}, {"recent", json::array()}}).has_value());
  ASSERT_TRUE(set_config(json{{"addedIds", json::array()}}).has_value());
  EXPECT_EQ(stored(), "{\n  \"addedIds\": []\n}");
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("config.json"));
}

TEST_F(ConfigHome, RefusesWhatCouldNotBeReadBackAndKeepsTheOldFile) {
  put("{\"addedIds\":[\"prod\"]}");
  json deep = json::array();
  // The empty array is level 1 and the loop wraps it 128 times, which gives 129 levels, one more
  // than the reader accepts. json::array is spelled out because braces around a single json value
  // may copy it instead of wrapping it.
  for (int level = 1; level < 129; ++level) deep = json::array({deep});
  auto refused = set_config(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "recursion limit exceeded");

  // A json string holds any bytes in memory; the trouble shows only when it is turned into text.
  // It has to come back as an error value, not as an exception.
  auto invalid = set_config(json{{"sentence", "\xFF"}});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_THAT(invalid.error(), ::testing::HasSubstr("invalid UTF-8"));

  // Checked after both refusals: neither touched the old file, and neither left a temporary file
  // or a dated copy.
  EXPECT_EQ(stored(), "{\"addedIds\":[\"prod\"]}");
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("config.json"));

  json limit = json::array();
  // One wrap fewer, 127 around the first array, makes exactly 128 levels. Writer and reader must
  // share this limit, or a document could be stored that no longer loads.
  for (int level = 1; level < 128; ++level) limit = json::array({limit});
  ASSERT_TRUE(set_config(limit).has_value());
  EXPECT_EQ(get_config().value(), limit);
}

// A write that fails halfway (here: the file size limit, as a full disk would) must not cost the old document.
TEST_F(ConfigHome, FailedWriteLeavesTheOldDocumentWhole) {
  const json old_document = {{"addedIds", {"prod"}}, {"settings", {{"locale", "fr"}}}};
  ASSERT_TRUE(set_config(old_document).has_value());
  const std::string old_text = stored();

  json bigger = old_document;
  // 200 paths of 40 characters are 8000 bytes, far beyond the 64 allowed below, so the write is
  // sure to hit the limit.
  bigger["recent"] = std::vector<std::string>(200, "/tmp/tarnwick/tarnwick-1718000000000.png");

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 64;
  // By default SIGXFSZ ends the process. While it is ignored, the write fails with EFBIG instead,
  // which is the error expected below.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after limit and handler are back. A failing ASSERT returns
  // at once and would leave the 64-byte limit in force for the rest of the run.
  auto result = set_config(bigger);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(stored(), old_text);
  EXPECT_EQ(read(), with({"prod"}, locale("fr")));
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("config.json"));
}

// --- A folder that cannot be made, and clear.

TEST_F(ConfigHome, FolderThatCannotBeMade) {
  // A plain file stands where a folder is needed, so creating anything below it fails with
  // ENOTDIR, error 20.
  std::ofstream(root_ / "plain-file") << "x";
  point_at(root_ / "plain-file");

  EXPECT_EQ(store_dir().error(), "Not a directory (os error 20)");
  EXPECT_EQ(get_config().error(), "Not a directory (os error 20)");
  EXPECT_EQ(set_config(json::object()).error(), "Not a directory (os error 20)");
  // read() has no way to report an error, so it falls back to the defaults.
  EXPECT_EQ(read(), kDefaults);
  const tarnwick::testing::LogTail log;
  // Silent here, unlike ClearThatCannotMoveTheFileLogsAWarning, where a file exists and cannot be
  // moved.
  clear();
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST_F(ConfigHome, ClearKeepsTheFileAsADatedCopy) {
  put("{\"addedIds\":[\"prod\"],\"hotkey\":[\"ctrl\",\"opt\",\"b\"]}");
  const tarnwick::testing::LogTail log;
  auto copy = clear();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->parent_path(), folder());
  // MatchesRegex has to match the whole name, so nothing may follow the six digits.
  EXPECT_THAT(copy->filename().string(),
              ::testing::MatchesRegex(R"(config\.json\.before-onboarding-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6})"));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(get_config().value(), json(nullptr));
  std::ifstream kept(*copy, std::ios::binary);
  // The copy still has "hotkey", which Config does not hold: the file is kept byte for byte, not
  // written anew from the parsed record.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
            "{\"addedIds\":[\"prod\"],\"hotkey\":[\"ctrl\",\"opt\",\"b\"]}");
  EXPECT_TRUE(log.has("INFO", "config.json kept as " + copy->string()));

  EXPECT_EQ(clear(), std::nullopt);  // already gone: nothing more, no WARN
  // Still just the INFO line of the first call.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ConfigHome, ClearThatCannotMoveTheFileLogsAWarning) {
  // A folder path so long that config.json fits under PATH_MAX and no dated name beside it does.
  // 4045 characters: "<it>/com.tarnwick.app/config.json" has 4073, a dated name beside it more than 4095.
  fs::path deep = root_;
  // Adds folders of at most 200 characters, below the usual limit of 255 for one name. room leaves
  // a place for the separator: at 4000 characters it is 44, and 4000 + 1 + 44 = 4045. The loop
  // condition keeps the subtraction from wrapping below zero.
  while (deep.string().size() < 4045) {
    const std::size_t room = 4045 - deep.string().size() - 1;
    deep /= std::string(std::min<std::size_t>(200, std::max<std::size_t>(room, 1)), 'd');
  }
  ASSERT_EQ(deep.string().size(), 4045u);
  point_at(deep);
  const fs::path long_file = deep / "com.tarnwick.app" / "config.json";
  // Success here shows that the folder and config.json still fit, so the failure of clear() comes
  // from the dated name, which is 47 characters long against 11.
  ASSERT_TRUE(set_config(json::object()).has_value());
  const tarnwick::testing::LogTail log;
  EXPECT_EQ(clear(), std::nullopt);
  EXPECT_TRUE(log.has("WARN", "clear config " + long_file.string() + ": File name too long (os error 36)"));
  // A failed move leaves the file under its old name.
  EXPECT_TRUE(fs::exists(long_file));
}

// --- Unreadable files are kept, never replaced.

struct UnreadableCase {
  const char* name;
  std::string text;
};

class UnreadableFile : public ConfigHome, public ::testing::WithParamInterface<UnreadableCase> {
 protected:
  // Sorted because directory order is unspecified. The prefix leaves out config.json itself and
  // the copies made by clear().
  std::vector<fs::path> copies() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename().string().starts_with("config.json.unreadable-")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Like stored(), but for a given path, so a dated copy can be compared byte for byte.
  static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Readable as it stands, and used so in AReadableFileIsNeverTouched; several of the forms below
// spoil it in one way each.
const std::string kOldDocument = R"({"addedIds":["prod"],"hotkey":["ctrl","opt","b"],"settings":{"locale":"fr"}})";

TEST_P(UnreadableFile, IsMovedToADatedCopyBeforeAnythingReplacesIt) {
  put(GetParam().text);
  const tarnwick::testing::LogTail log;
  auto kept = keep_if_unreadable();
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // Two layers: the outer one says whether the operation failed, the inner one whether there was
  // anything to move.
  ASSERT_TRUE(kept->has_value());
  const fs::path copy = **kept;
  EXPECT_THAT(copy.filename().string(),
              ::testing::MatchesRegex(R"(config\.json\.unreadable-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6})"));
  EXPECT_EQ(bytes_of(copy), GetParam().text);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(log.has("WARN", "config.json could not be read; kept it as " + copy.string()));
  EXPECT_EQ(get_config().value(), json(nullptr));

  // The next document is written beside the copy, which stays as it was.
  ASSERT_TRUE(set_config(json{{"addedIds", json::array()}}).has_value());
  EXPECT_EQ(bytes_of(copy), GetParam().text);
  // Writing the next document made no second copy, since by then no unreadable file was left.
  EXPECT_EQ(copies(), std::vector<fs::path>{copy});
}

// No call to keep_if_unreadable here: set_config has to move the old file aside by itself before
// it writes.
TEST_P(UnreadableFile, SetConfigKeepsItToo) {
  put(GetParam().text);
  const tarnwick::testing::LogTail log;
  ASSERT_TRUE(set_config(json{{"addedIds", json::array()}}).has_value());
  EXPECT_EQ(stored(), "{\n  \"addedIds\": []\n}");
  // Must stop the test on a mismatch, as the lines below index the first copy.
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(bytes_of(copies()[0]), GetParam().text);
  EXPECT_TRUE(log.has("WARN", "config.json could not be read; kept it as " + copies()[0].string()));
}

// The first half of an object never reaches its closing brace, so it cannot parse.
std::string cut_off(const std::string& text) { return text.substr(0, text.size() / 2); }

// The 0xFF byte stands in an ordinary literal between two raw ones because raw strings do not
// process escapes. The nested form has 1 + 129 = 130 levels.
INSTANTIATE_TEST_SUITE_P(
    Forms, UnreadableFile,
    ::testing::Values(UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF" + kOldDocument},
                      UnreadableCase{"InvalidUtf8Byte", R"({"addedIds":["prod"],"settings":{"sentence":")"
                                                        "\xFF"
                                                        R"("}})"},
                      UnreadableCase{"CutOff", cut_off(kOldDocument)},
                      UnreadableCase{"TextAfterTheDocument", kOldDocument + "\n}"},
                      UnreadableCase{"NestedDeeperThan128", R"({"addedIds":["prod"],"deep":)" + std::string(129, '[') +
                                                                std::string(129, ']') + "}"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& param) { return std::string(param.param.name); });

// Unreadable means that the text does not parse, not that read() falls back to the defaults. The
// third text does give the defaults, as NullLocaleDropsEverything shows, and still has to stay in
// place.
TEST_F(ConfigHome, AReadableFileIsNeverTouched) {
  const tarnwick::testing::LogTail log;
  for (const std::string& text : {kOldDocument, std::string("null"), std::string(R"({"settings":{"locale":null}})")}) {
    put(text);
    auto kept = keep_if_unreadable();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, std::nullopt) << text;
    EXPECT_EQ(stored(), text);
  }
  fs::remove(file());
  EXPECT_EQ(keep_if_unreadable().value(), std::nullopt);  // no file at all
  EXPECT_THAT(folder_entries(), ::testing::IsEmpty());
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST_F(ConfigHome, CopiesMadeInTheSameSecondDoNotReplaceEachOther) {
  std::vector<fs::path> made;
  // The rounds normally fall within one second, so a name built from the time alone would repeat.
  for (const std::string text : {"\xEF\xBB\xBF{}", "{", "{} x"}) {
    put(text);
    auto kept = keep_if_unreadable();
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    made.push_back(**kept);
  }
  std::sort(made.begin(), made.end());
  // std::unique returns the end only if no two neighbours are equal, and sorting has put equal
  // paths side by side.
  EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
  // Counts the files on disk as well: three copies and no config.json, since each round moved it
  // away.
  EXPECT_EQ(folder_entries().size(), 3u);
}

}  // namespace
}  // namespace tarnwick::config
