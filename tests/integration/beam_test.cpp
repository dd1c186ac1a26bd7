// Whole beams against a real sshd on loopback: the in-memory clipboard holds a screenshot, the file must land
// on the "remote" side with the same pixels, and the clipboard must end up with the sentence. Failures are
// real OpenSSH ones: a refused key, a folder that cannot be made, a folder that cannot be written.
#include <png.h>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/beam/beam.hpp"
#include "engine/config.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/beam_rig.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::kFixedSshOptions;
using tarnwick::testing::LogTail;
using tarnwick::testing::LoopbackSshd;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gradients, a checkerboard of half-transparent squares and bit patterns: every channel varies, so a
// swapped channel, a lost row or premultiplied alpha shows.
platform::RgbaImage screenshot(std::uint32_t width, std::uint32_t height) {
  // Pixels are stored row by row, four bytes each in R, G, B, A order. The braces widen `width` to
  // size_t first, so the product is not computed in 32 bits.
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      // Red grows from left to right and green from top to bottom. At width 960 the last column
      // gives 959 * 255 / 960 = 254, so the value fits a byte without clamping.
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      // Squares of 16 by 16 pixels alternate: (0, 0) sums to 0 and gets alpha 128, (16, 0) sums to
      // 1 and gets 255. Half of the picture is thus translucent, where a premultiplied colour
      // would differ from the original.
      p[3] = ((x / 16 + y / 16) % 2) ? 255 : 128;
    }
  }
  return image;
}

// Uses libpng's simplified API, which needs `version` set before the first call. Bytes that are
// not a readable PNG give nullopt at either of the two read steps.
std::optional<platform::RgbaImage> decode_png(const void* bytes, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) return std::nullopt;
  // The output format must be chosen after the header is read and before PNG_IMAGE_SIZE, which
  // computes the buffer size from it. Whatever the file stores, the result is four bytes per
  // pixel, so it can be compared directly with screenshot().
  image.format = PNG_FORMAT_RGBA;
  platform::RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows from the top down, the layout screenshot() uses.
  // No background colour is needed because the alpha channel is kept.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<platform::RgbaImage> decode_png_file(const fs::path& path) {
  const std::string bytes = tarnwick::testing::read_file(path);
  return decode_png(bytes.data(), bytes.size());
}

// An absent URL, another media type and undecodable image data all come back as nullopt, so
// callers need a single check.
std::optional<platform::RgbaImage> decode_data_url(const std::optional<std::string>& url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!url || !url->starts_with(kPrefix)) return std::nullopt;
  gsize length = 0;
  guchar* raw = g_base64_decode(url->c_str() + kPrefix.size(), &length);
  // decode_png copies the pixels into a vector of its own, so the GLib buffer can be freed before
  // returning.
  auto decoded = decode_png(raw, length);
  g_free(raw);
  return decoded;
}

// Wall-clock time rather than a steady clock, because stamp_of compares it with the milliseconds
// in file names.
std::uint64_t unix_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The duration form of log lines: "2s", "312.004ms", "850µs", "999ns".
const std::string kDuration = "[0-9]+(\\.[0-9]+)?(s|ms|µs|ns)";

class BeamToLoopback : public tarnwick::testing::BeamRigTest {
 protected:
  void SetUp() override {
    BeamRigTest::SetUp();
    clipboard.set_image(shot);
  }
  void TearDown() override { BeamRigTest::TearDown(); }

  // The "remote" side is a folder on this machine, so tests can open the remote path of a result
  // directly. The fixture does not create it; the beam's mkdir step has to.
  fs::path shots() { return sshd().home() / "shots"; }

  Result<BeamResult> beam(std::string_view target, std::string_view folder) {
    auto result = beam_blocking(clipboard, tray, target, folder);
    // Without this, expect_tray_back_on_idle could look at the icon before the last change had
    // reached it.
    shell.run_ready();  // apply the tray changes the animation posted
    return result;
  }

  // The stamp of a remote path "{folder}/tarnwick-{ms}.png" made between `before` and now; 0 when it is not one.
  static std::uint64_t stamp_of(const std::string& path, const fs::path& folder, std::uint64_t before) {
    const std::string prefix = folder.string() + "/tarnwick-";
    if (!path.starts_with(prefix) || !path.ends_with(".png")) return 0;
    // The 4 is the length of ".png". The prefix ends in "-" and the suffix starts with ".", so
    // they cannot overlap and the subtraction cannot wrap; "tarnwick-.png" gives an empty string,
    // which the next line refuses.
    const std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - 4);
    // Digits only, and no leading zero: this keeps 0 free to mean failure, and lets a test rebuild
    // the exact file name with std::to_string.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return 0;
    const std::uint64_t stamp = std::stoull(digits);
    // Both ends are inclusive, since a beam may start and be stamped within the same millisecond.
    return stamp >= before && stamp <= unix_millis() ? stamp : 0;
  }

  // Looks only at the top level of the temporary folder and filters by name, because the
  // connection's socket folder is created there too.
  std::vector<fs::path> local_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (entry.path().filename().string().starts_with("tarnwick-")) files.push_back(entry.path());
    }
    return files;
  }

  void expect_tray_back_on_idle() {
    // Guards the back() calls below. A failed ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_FALSE(icon.images.empty());
    const auto idle = tray::png(tray::Image::Idle);
    EXPECT_TRUE(std::equal(icon.images.back().begin(), icon.images.back().end(), idle.begin(), idle.end()));
    // One flag is expected for each image shown, and every one must be true, so a single image set
    // without template mode fails here.
    EXPECT_EQ(icon.template_modes, std::vector<bool>(icon.images.size(), true));
  }

  // Matches successful and failed copies alike ("scp ok", "scp exit"), so false means that no copy
  // step was logged at all.
  static bool logged_scp(const LogTail& tail) {
    for (const auto& line : tail.lines()) {
      if (line.message.starts_with("scp")) return true;
    }
    return false;
  }

  // Built with the fixture object, so it is ready when SetUp puts it on the clipboard. Its size is
  // exactly twice the 480x300 preview that the first test expects.
  platform::RgbaImage shot = screenshot(960, 600);
};

TEST_F(BeamToLoopback, LandsTheClipboardImageAndLeavesTheSentence) {
  LogTail tail;
  const std::uint64_t before = unix_millis();
  const auto result = beam(alias(), shots().string());
  ASSERT_TRUE(result.has_value()) << result.error().text() << "\n" << sshd().sshd_log();

  const std::uint64_t stamp = stamp_of(result->path, shots(), before);
  ASSERT_NE(stamp, 0u) << result->path;
  const auto landed = decode_png_file(result->path);
  ASSERT_TRUE(landed);
  // The pixel vector carries no shape: 960x600 and 600x960 have equally many bytes. The dimensions
  // therefore need checks of their own.
  EXPECT_EQ(landed->width, shot.width);
  EXPECT_EQ(landed->height, shot.height);
  EXPECT_TRUE(landed->pixels == shot.pixels) << "the remote PNG holds other pixels than the clipboard";

  // The local copy stays, under the same stamp.
  const fs::path local = temp / ("tarnwick-" + std::to_string(stamp) + ".png");
  EXPECT_EQ(local_files(), std::vector<fs::path>{local});
  EXPECT_EQ(tarnwick::testing::read_file(local), tarnwick::testing::read_file(result->path));

  // No config.json: the default sentence.
  EXPECT_EQ(result->sentence, "Use this screenshot: " + result->path);
  // Comparing the whole list also proves that the clipboard was written exactly once.
  EXPECT_EQ(clipboard.written(), std::vector<std::string>{result->sentence});
  const auto preview = decode_data_url(result->preview);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 480u);
  EXPECT_EQ(preview->height, 300u);

  // Both steps ride on the private connection, whose socket sits in a folder of its own under TMPDIR.
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line.level, "INFO") << line.message;
  EXPECT_EQ(lines[0].message, "beam requested → tarnwick-test folder=" + shots().string());
  EXPECT_TRUE(std::regex_match(lines[1].message, std::regex("ssh master for tarnwick-test ready in " + kDuration)))
      << lines[1].message;
  // The last six characters of the socket folder's name differ between runs, so they are matched
  // as a class. The same fragment is required in the mkdir and the scp line, which shows that both
  // steps use the shared connection.
  const std::string shared = "-o ControlPath=" + temp.path().string() + "/tw-ssh-[A-Za-z0-9]{6}/s -o ControlMaster=no";
  EXPECT_TRUE(std::regex_match(lines[2].message, std::regex("mkdir ok in " + kDuration + ": .*")));
  EXPECT_TRUE(std::regex_search(lines[2].message,
                                std::regex(": ssh " + std::string(kFixedSshOptions) + " " + shared +
                                           " tarnwick-test sh -s << mkdir -p -- '" + shots().string() + "'$")))
      << lines[2].message;
  EXPECT_TRUE(std::regex_match(lines[3].message, std::regex("scp ok in " + kDuration + ": .*")));
  EXPECT_THAT(lines[3].message, HasSubstr(" " + local.string() + " tarnwick-test:" + result->path));
  EXPECT_TRUE(
      std::regex_search(lines[3].message, std::regex(": scp " + std::string(kFixedSshOptions) + " " + shared + " ")))
      << lines[3].message;
  // Integer division, so the size is rounded down: 2047 bytes are reported as 1KB.
  const std::string size = "(960x600, " + std::to_string(fs::file_size(local) / 1024) + "KB)";
  EXPECT_THAT(lines[4].message, StartsWith("beam ok → tarnwick-test:" + result->path + " " + size + " "));
  EXPECT_TRUE(std::regex_search(lines[4].message, std::regex(" clipboard " + kDuration + " encode " + kDuration +
                                                             " transfer " + kDuration + "$")))
      << lines[4].message;

  expect_tray_back_on_idle();
}

// `name` becomes the suffix of the generated test name, so it may hold only letters and digits.
struct SettingsCase {
  std::string_view name;
  bool copy_sentence;
  std::string_view sentence;
  std::string_view expected;  // "P" stands for the remote path
};

class BeamSettings : public BeamToLoopback, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(BeamSettings, DecideTheClipboardText) {
  const SettingsCase& c = GetParam();
  // Stored before the beam, which has to pick the settings up from the configuration. The added id
  // and the theme are there as neighbours that must not affect the text.
  ASSERT_TRUE(config::set_config(
      {{"addedIds", {"tarnwick-test"}},
       {"settings", {{"copySentence", c.copy_sentence}, {"sentence", c.sentence}, {"theme", "dark"}}}}));
  const auto result = beam(alias(), shots().string());
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Replaces every "P", so "Look: P\n(P)" receives the path twice. An expected text must therefore
  // contain no other capital P.
  const std::string expected = std::regex_replace(std::string(c.expected), std::regex("P"), result->path);
  EXPECT_EQ(result->sentence, expected);
  EXPECT_EQ(clipboard.written(), std::vector<std::string>{expected});
}

// With copying the sentence off, the template is ignored although it is valid. A template without
// {path} also yields the bare path, since its own text would not tell where the file is.
INSTANTIATE_TEST_SUITE_P(Config, BeamSettings,
                         ::testing::Values(SettingsCase{"CopySentenceOffGivesTheBarePath", false, "Look: {path}", "P"},
                                           SettingsCase{"OwnTemplate", true, "Look: {path}\n({path})", "Look: P\n(P)"},
                                           SettingsCase{"TemplateWithoutPlaceholder", true, "Look at this", "P"}),
                         [](const ::testing::TestParamInfo<SettingsCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(BeamToLoopback, TrailingSlashesAreDropped) {
  LogTail tail;
  const std::uint64_t before = unix_millis();
  const auto result = beam(alias(), shots().string() + "///");
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // stamp_of expects exactly one slash between folder and file name, so a path that kept the extra
  // ones would give 0.
  EXPECT_NE(stamp_of(result->path, shots(), before), 0u) << result->path;
  EXPECT_TRUE(fs::is_regular_file(result->path));
  EXPECT_TRUE(tail.has("INFO", "beam requested → tarnwick-test folder=" + shots().string() + "///"));
  bool quoted_without_slash = false;
  for (const auto& line : tail.lines()) {
    // The closing quote must follow the folder name directly, so a slash left before it would not
    // match. The request line above, in contrast, logs the folder as it was given.
    quoted_without_slash = quoted_without_slash || line.message.ends_with("mkdir -p -- '" + shots().string() + "'");
  }
  EXPECT_TRUE(quoted_without_slash);
}

TEST_F(BeamToLoopback, RefusedKeyIsAuthAndNeverCopies) {
  LogTail tail;
  const auto result = beam(std::string(LoopbackSshd::kRefusedAlias), shots().string());
  ASSERT_FALSE(result.has_value());
  // Checked with ASSERT because the next line dereferences what get() returns.
  ASSERT_TRUE(result.error().is<errors::Ssh>()) << result.error().text();
  EXPECT_EQ(result.error().get<errors::Ssh>()->kind, BeamErrorKind::Auth);
  EXPECT_EQ(result.error().code(), "auth");

  // The private connection is refused first; the folder step then connects by itself, as without it, and
  // reports the refusal.
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].level, "INFO");
  EXPECT_THAT(lines[1].message,
              StartsWith("ssh master for tarnwick-refused failed; the steps connect by themselves: "));
  EXPECT_THAT(lines[1].message, HasSubstr("Permission denied (publickey)"));
  EXPECT_EQ(lines[2].level, "ERROR");
  // 255 is the status ssh itself uses for a connection error; a remote mkdir that ran and failed
  // gives 1, as in the next test.
  EXPECT_THAT(lines[2].message, StartsWith("mkdir exit Some(255) in "));
  EXPECT_THAT(lines[2].message, HasSubstr("Permission denied (publickey)"));
  // The option belongs to the shared connection, so its absence shows that this step really
  // connected by itself.
  EXPECT_THAT(lines[2].message, Not(HasSubstr("ControlMaster=no")));
  EXPECT_FALSE(logged_scp(tail));
  EXPECT_TRUE(clipboard.written().empty());
  EXPECT_EQ(local_files().size(), 1u) << "the local file stays behind";
  expect_tray_back_on_idle();
}

TEST_F(BeamToLoopback, FailingMkdirStopsBeforeScp) {
  // The target is a new folder inside a read-only one, so login works and mkdir is the step that
  // fails.
  const fs::path locked = sshd().make_read_only_folder("locked");
  LogTail tail;
  const auto result = beam(alias(), (locked / "shots").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "perm") << result.error().text();
  EXPECT_TRUE(tail.lines().back().message.starts_with("mkdir exit Some(1) in ")) << tail.lines().back().message;
  EXPECT_FALSE(logged_scp(tail));
  EXPECT_FALSE(fs::exists(locked / "shots"));
  EXPECT_TRUE(clipboard.written().empty());
  expect_tray_back_on_idle();
}

TEST_F(BeamToLoopback, ReadOnlyFolderIsPerm) {
  const fs::path locked = sshd().make_read_only_folder("locked");
  LogTail tail;
  // The folder already exists, so `mkdir -p` succeeds without writing to it and the refusal only
  // appears when scp creates the file.
  const auto result = beam(alias(), locked.string());
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<errors::Ssh>()) << result.error().text();
  EXPECT_EQ(result.error().get<errors::Ssh>()->kind, BeamErrorKind::Folder);
  EXPECT_EQ(result.error().code(), "perm");

  // scp's error output has several lines, and the log line carries them all: look at the first three.
  const auto lines = tail.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(lines[1].message, StartsWith("ssh master for tarnwick-test ready in "));
  EXPECT_THAT(lines[2].message, StartsWith("mkdir ok in "));
  EXPECT_EQ(lines[3].level, "ERROR");
  EXPECT_THAT(lines[3].message, StartsWith("scp exit Some(1) in "));
  EXPECT_THAT(lines[3].message, HasSubstr("Permission denied"));
  for (const auto& line : lines) EXPECT_FALSE(line.message.starts_with("beam ok")) << line.message;
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_TRUE(clipboard.written().empty());
  expect_tray_back_on_idle();
}

TEST_F(BeamToLoopback, ClipboardWriteFailureComesAfterTheFileLanded) {
  clipboard.fail_writes("the clipboard owner went away");
  LogTail tail;
  const auto result = beam(alias(), shots().string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error(errors::Clipboard{"the clipboard owner went away"}));
  EXPECT_EQ(result.error().code(), "local");
  // Exactly one file in the remote folder: the copy was complete before the clipboard failed, and
  // it is not removed again.
  EXPECT_EQ(std::distance(fs::directory_iterator(shots()), fs::directory_iterator()), 1);
  EXPECT_THAT(tail.lines().back().message, StartsWith("beam ok → ")) << "nothing logged after the success line";
}

// A temporary folder whose name is not UTF-8 is still a folder scp can read from: the path goes over as bytes.
TEST_F(BeamToLoopback, TemporaryFolderWithANameThatIsNotUtf8) {
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text, so any conversion of the path on its way
  // to scp would fail or change it.
  const fs::path odd = temp / "shots-\xff\xfe";
  fs::create_directory(odd);
  ScopedEnv odd_tmpdir{"TMPDIR", odd.string()};
  const auto result = beam(alias(), shots().string());
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto landed = decode_png_file(result->path);
  ASSERT_TRUE(landed);
  EXPECT_TRUE(landed->pixels == shot.pixels);
}

}  // namespace
}  // namespace tarnwick::beam
