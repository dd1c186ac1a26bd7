// The beam up to the point where it would reach a host: the reply's JSON, the guards and their order, and
// every local failure (clipboard, pixel buffer, temporary folder, encoder), each of which must stop the beam
// before any ssh runs or the tray moves. The remote half is in tests/integration/beam_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/beam/beam.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

using tarnwick::testing::LogTail;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;

// Runs beam_blocking on a fake clipboard, shell and tray and checks that each early failure gives
// its error, its log lines and no side effects. A beam passes the alias guard, the folder guard,
// the clipboard read and the writing of a local image file, and the groups of tests stop it at
// successively later stages. The fixture starts with a good image, so a test breaks just the one
// thing it is about. Each test opens its LogTail right before the call, which lets it count that
// call's lines exactly, and ends in expect_stopped_before_upload. The JSON form of a result is
// tested separately, without the fixture.
std::string json_text(const BeamResult& result) { return nlohmann::ordered_json(result).dump(); }

// The order path, sentence, preview is not alphabetical, so a JSON type that sorts its keys would
// fail here. A missing preview is written as null rather than left out.
TEST(BeamResultJson, IsCompactWithKeysInRecordOrder) {
  BeamResult result{.path = "/tmp/tarnwick/tarnwick-1.png",
                    .sentence = "Use this screenshot: /tmp/tarnwick/tarnwick-1.png",
                    .preview = std::nullopt};
  EXPECT_EQ(json_text(result),
            R"({"path":"/tmp/tarnwick/tarnwick-1.png","sentence":"Use this screenshot: /tmp/tarnwick/tarnwick-1.png",)"
            R"("preview":null})");
  result.preview = "data:image/png;base64,iVBORw0KGgo=";
  // In the raw string expected below, `\"` and `\n` are two characters each: the quote and the
  // line break must leave as JSON escapes.
  result.sentence = "say \"hi\"\n";
  EXPECT_EQ(json_text(result), R"({"path":"/tmp/tarnwick/tarnwick-1.png","sentence":"say \"hi\"\n",)"
                               R"("preview":"data:image/png;base64,iVBORw0KGgo="})");
}

class BeamBeforeTheHost : public ::testing::Test {
 protected:
  BeamBeforeTheHost() { clipboard.set_image(opaque(64, 48)); }

  static platform::RgbaImage opaque(std::uint32_t width, std::uint32_t height) {
    // Four bytes per pixel, each 200, alpha included: 64 by 48 gives 12288 bytes. Widening the
    // first factor keeps the product out of 32-bit arithmetic.
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
  }

  Result<BeamResult> beam(std::string_view alias, std::string_view folder) {
    return beam_blocking(clipboard, tray, alias, folder);
  }

  // Nothing reached the host, the tray or the clipboard's text side.
  void expect_stopped_before_upload(const LogTail& tail) {
    // The remote steps are recognised by their log lines, so `tail` must have been opened before
    // the beam was called.
    for (const auto& line : tail.lines()) {
      EXPECT_FALSE(line.message.starts_with("mkdir") || line.message.starts_with("scp")) << line.message;
    }
    EXPECT_EQ(shell.pending(), 0u) << "the tray was not touched";
    EXPECT_TRUE(clipboard.written().empty());
  }

  // The log's private folder is made under the temporary folder on first use: fix it before TMPDIR moves.
  LogTail log_ready;
  ScratchFolder temp{"tarnwick-beam-unit"};
  // Needs temp to be built first, and puts the beam's local files where
  // LocalFileFailuresStopSilently can count them.
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  platform::FakeClipboard clipboard;
  platform::FakeShell shell;
  platform::FakeTrayIcons icons;
  // Built from the two fakes above, so it has to stay declared after them.
  tray::Handle tray{shell, icons};
};

struct Rejection {
  std::string_view name;
  std::string_view alias;
  std::string_view folder;
  bool alias_refused;             // else the folder is
  // For a folder this is the form after normalising, which can differ from `folder`: "/" is logged
  // as an empty value.
  std::string_view logged_value;  // what the ERROR line quotes
};

class BeamRejects : public BeamBeforeTheHost, public ::testing::WithParamInterface<Rejection> {};

TEST_P(BeamRejects, BeforeTheClipboardIsRead) {
  const Rejection& c = GetParam();
  LogTail tail;
  const auto result = beam(c.alias, c.folder);
  ASSERT_FALSE(result.has_value());
  if (c.alias_refused) {
    EXPECT_TRUE(result.error().is<errors::InvalidAlias>()) << result.error().text();
  } else {
    EXPECT_TRUE(result.error().is<errors::InvalidFolder>()) << result.error().text();
  }
  EXPECT_EQ(result.error().code(), "invalid");

  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "INFO");
  // The request line quotes the input as it was passed, the refusal its normalised form. For
  // "/tmp/a b///" the first shows all three slashes and the second "/tmp/a b".
  EXPECT_EQ(lines[0].message, "beam requested → " + std::string(c.alias) + " folder=" + std::string(c.folder));
  EXPECT_EQ(lines[1].level, "ERROR");
  EXPECT_EQ(lines[1].message, std::string(c.alias_refused ? "beam rejected: invalid host alias '"
                                                          : "beam rejected: invalid remote folder '") +
                                  std::string(c.logged_value) + "'");
  // The fixture's clipboard holds a usable image, so zero reads shows that the guards ran first.
  EXPECT_EQ(clipboard.reads(), 0);
  expect_stopped_before_upload(tail);
}

// Trailing slashes are cut before the folder is judged, so "/" and "///" become empty and are
// refused like an empty folder. A leading dash would make ssh take the alias for an option, and a
// colon would split it into host and path for scp. The row names become test names, so they hold
// letters only.
INSTANTIATE_TEST_SUITE_P(
    Guards, BeamRejects,
    ::testing::Values(Rejection{"OptionLikeAlias", "-oProxyCommand=x", "/tmp/tarnwick", true, "-oProxyCommand=x"},
                      Rejection{"AliasWithColon", "host:/etc", "/tmp/tarnwick", true, "host:/etc"},
                      Rejection{"EmptyAlias", "", "/tmp/tarnwick", true, ""},
                      // The alias is looked at first: both bad gives the alias error.
                      Rejection{"BadAliasAndBadFolder", "bad host", "relative", true, "bad host"},
                      Rejection{"RootOnly", "h1", "/", false, ""}, Rejection{"ManySlashes", "h1", "///", false, ""},
                      Rejection{"EmptyFolder", "h1", "", false, ""},
                      Rejection{"RelativeFolder", "h1", "tmp/tarnwick", false, "tmp/tarnwick"},
                      Rejection{"QuoteInFolder", "h1", "/tmp/it's/", false, "/tmp/it's"},
                      Rejection{"BlankInFolderShownNormalised", "h1", "/tmp/a b///", false, "/tmp/a b"}),
    [](const ::testing::TestParamInfo<Rejection>& param_info) { return std::string(param_info.param.name); });

TEST_F(BeamBeforeTheHost, UnreachableClipboardIsLoggedWithItsOwnWords) {
  clipboard.fail_reads("cannot open display");
  LogTail tail;
  const auto result = beam("h1", "/tmp/tarnwick");
  ASSERT_FALSE(result.has_value());
  // Compares the whole error, text included, so the clipboard's words must arrive unchanged in the
  // result as well as in the log.
  EXPECT_EQ(result.error(), Error(errors::Clipboard{"cannot open display"}));
  EXPECT_EQ(result.error().code(), "local");
  EXPECT_TRUE(tail.has("ERROR", "clipboard open failed: cannot open display"));
  EXPECT_EQ(tail.lines().size(), 2u);
  expect_stopped_before_upload(tail);
}

TEST_F(BeamBeforeTheHost, NoImageAbortsWithAWarning) {
  clipboard.clear();
  LogTail tail;
  const auto result = beam("h1", "/tmp/tarnwick");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<errors::NoImage>());
  EXPECT_EQ(result.error().code(), "local");
  EXPECT_TRUE(tail.has("WARN", "beam aborted: no image on the clipboard"));
  // The request line and the warning. An empty clipboard is logged as WARN, an unreachable one as
  // ERROR, though both carry the code "local".
  EXPECT_EQ(tail.lines().size(), 2u);
  expect_stopped_before_upload(tail);
}

// Failures of the local file: none is logged by the beam, and none reaches ssh.
TEST_F(BeamBeforeTheHost, LocalFileFailuresStopSilently) {
  struct Case {
    std::string_view name;
    platform::RgbaImage image;
    std::filesystem::path tmpdir;
    bool (*is_expected)(const Error&);
    bool leaves_a_file;
  };
  // The first image has 100 bytes where 64 by 48 needs 12288, so it fails the size check. The last
  // one has 300 times 0 pixels and an empty buffer, which agree, so it passes that check and gets
  // as far as the encoder.
  const Case cases[] = {
      {"short pixel buffer", platform::RgbaImage{64, 48, std::vector<std::uint8_t>(100, 1)}, temp.path(),
       [](const Error& e) { return e.is<errors::InvalidPixelBuffer>(); }, false},
      {"temporary folder missing", opaque(64, 48), temp / "missing", [](const Error& e) { return e.is<errors::Io>(); },
       false},
      // The encoder refuses an image without rows after the file was created; that partial file stays.
      {"image without rows", platform::RgbaImage{300, 0, {}}, temp.path(),
       [](const Error& e) { return e.is<errors::Image>(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(temp / "left");
    // Overrides the fixture's TMPDIR for this round only; the scope ends before the next case sets
    // its own.
    ScopedEnv local_tmpdir{"TMPDIR", c.tmpdir.string()};
    clipboard.set_image(c.image);
    LogTail tail;

    const auto result = beam("h1", "/tmp/tarnwick");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(c.is_expected(result.error())) << result.error().text();
    EXPECT_EQ(result.error().code(), "local");
    EXPECT_EQ(tail.lines().size(), 1u) << "only the request line";
    expect_stopped_before_upload(tail);

    std::vector<std::filesystem::path> left;
    std::error_code ignored;
    // Looks in the fixture's folder, also for the case whose TMPDIR is missing, so a file put
    // there instead would be noticed. The error_code form makes a failed listing come out empty
    // instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path(), ignored)) {
      if (entry.path().filename().string().starts_with("tarnwick-")) left.push_back(entry.path());
    }
    EXPECT_EQ(left.size(), c.leaves_a_file ? 1u : 0u);
    // Clears what this case left, so that each count starts from zero whatever the order of the
    // cases.
    for (const auto& file : left) std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace tarnwick::beam
