// The tray pulse around a piece of work, with the in-memory main loop and tray icons: which pictures reach the
// icon, in which order, and that the work's own result is untouched. Also the built-in pictures themselves.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "engine/tray.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/log_capture.hpp"

namespace tarnwick::tray {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::LogTail;

// ---- the pictures

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return rgba[(std::size_t{y} * width + x) * 4 + 3]; }
};

std::optional<Decoded> decode(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// A pixel well inside each mark: the dot, the short bar, the long bar and the square's left side.
struct Marks {
  std::uint8_t dot, short_bar, long_bar, square;
};
Marks marks_of(const Decoded& d) { return {d.alpha(17, 3), d.alpha(17, 9), d.alpha(17, 14), d.alpha(10, 26)}; }

TEST(TrayImages, AreBlackTemplatePicturesOf36Pixels) {
  for (Image which : {Image::Frame1, Image::Frame2, Image::Frame3, Image::Idle}) {
    auto decoded = decode(png(which));
    ASSERT_TRUE(decoded) << "image " << static_cast<int>(which);
    EXPECT_EQ(decoded->width, 36u);
    EXPECT_EQ(decoded->height, 36u);
    bool black = true;
    for (std::size_t i = 0; i < decoded->rgba.size(); i += 4) {
      black = black && decoded->rgba[i] == 0 && decoded->rgba[i + 1] == 0 && decoded->rgba[i + 2] == 0;
    }
    EXPECT_TRUE(black) << "template pictures carry their shape in alpha alone";
    EXPECT_EQ(decoded->alpha(0, 0), 0) << "transparent ground";
    EXPECT_EQ(decoded->alpha(35, 0), 0);
    EXPECT_EQ(marks_of(*decoded).square, 255);
  }
}

TEST(TrayImages, TheOpaqueMarkMovesFromTheDotToTheLongBar) {
  const Marks one = marks_of(*decode(png(Image::Frame1)));
  const Marks two = marks_of(*decode(png(Image::Frame2)));
  const Marks three = marks_of(*decode(png(Image::Frame3)));
  const Marks idle = marks_of(*decode(png(Image::Idle)));

  EXPECT_EQ(one.dot, 255);
  EXPECT_EQ(two.short_bar, 255);
  EXPECT_EQ(three.long_bar, 255);
  for (std::uint8_t faded : {one.short_bar, one.long_bar, two.dot, two.long_bar, three.dot, three.short_bar}) {
    EXPECT_GT(faded, 0);
    EXPECT_LT(faded, 200);
  }
  // The trail fades behind the pulse: in frame 1 the bar next to the dot is stronger than the far one.
  EXPECT_GT(one.short_bar, one.long_bar);
  EXPECT_GT(three.short_bar, three.dot);
  EXPECT_EQ(idle.dot, 255);
  EXPECT_EQ(idle.short_bar, 255);
  EXPECT_EQ(idle.long_bar, 255);
  EXPECT_NE(png(Image::Frame1).data(), png(Image::Idle).data());
}

// ---- the animation

class TrayAnimation : public ::testing::Test {
 protected:
  // Runs what was posted to the main loop and names the pictures the icon received, in order.
  std::vector<Image> shown() {
    shell.run_ready();
    std::vector<Image> names;
    for (const auto& bytes : icon.images) {
      std::optional<Image> found;
      for (Image which : {Image::Frame1, Image::Frame2, Image::Frame3, Image::Idle}) {
        const auto expected = png(which);
        if (std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end())) found = which;
      }
      EXPECT_TRUE(found) << "a picture that is not one of the built-in ones";
      if (found) names.push_back(*found);
    }
    return names;
  }

  // The most frames the loop can show in `took`: the first at once, then one per period waited out.
  static std::size_t frames_within(std::chrono::steady_clock::duration took) {
    return 1 + static_cast<std::size_t>(took / kFramePeriod);
  }

  static void expect_pulse_then_idle(const std::vector<Image>& images) {
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.back(), Image::Idle);
    const Image cycle[] = {Image::Frame1, Image::Frame2, Image::Frame3};
    for (std::size_t i = 0; i + 1 < images.size(); ++i) EXPECT_EQ(images[i], cycle[i % 3]) << "frame " << i;
  }

  platform::FakeShell shell;
  platform::FakeTrayIcons icons;
  platform::FakeTrayIcon& icon = icons.add(std::string(kIconId));
  Handle app{shell, icons};
};

TEST_F(TrayAnimation, LongWorkPulsesAFrameEveryPeriodThenRestsOnIdle) {
  // The work lasts until the icon has been given seven frames (about a second's worth): waiting for the frames
  // themselves, not for a second to pass, keeps a loaded machine from starving the count.
  constexpr std::size_t kFrames = 7;
  const auto started = std::chrono::steady_clock::now();
  const int result = animate_during(app, [&] {
    while (shell.pending() < kFrames) std::this_thread::sleep_for(1ms);
    return 42;
  });
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, 42);

  const auto images = shown();
  expect_pulse_then_idle(images);
  const std::size_t frames = images.size() - 1;
  EXPECT_GE(frames, kFrames);
  // Each frame after the first waits out a whole period: however slow the machine, never more frames than that.
  EXPECT_LE(frames, frames_within(took)) << "frames came faster than one every " << kFramePeriod.count() << " ms";
  EXPECT_EQ(icon.template_modes, std::vector<bool>(images.size(), true));
}

TEST_F(TrayAnimation, AStoppedLoopPostsOnlyTheIdlePicture) {
  tray_animation_loop(app, std::make_shared<const RunFlag>(false));
  EXPECT_EQ(shown(), std::vector<Image>{Image::Idle});
}

TEST_F(TrayAnimation, WorkThatEndsAtOnceEndsOnIdle) {
  const auto started = std::chrono::steady_clock::now();
  animate_during(app, [] {});
  const auto took = std::chrono::steady_clock::now() - started;
  const auto images = shown();
  expect_pulse_then_idle(images);
  // The thread rarely reads the flag before the work is over; when it does, the end of the work cuts its first
  // frame's wait short, so it shows one frame (more only when the machine held this thread back for a period).
  EXPECT_LE(images.size() - 1, frames_within(took));
}

TEST_F(TrayAnimation, StoppingEndsTheFrameWaitAtOnce) {
  // An hour between frames: only a wait that the stop cuts short lets this loop end before the test's limit.
  auto flag = std::make_shared<RunFlag>();
  std::thread loop([&] { tray_animation_loop(app, flag, std::chrono::hours(1)); });
  // The first frame has been posted once the loop is waiting; let the work end only then.
  while (shell.pending() == 0) std::this_thread::sleep_for(1ms);
  flag->stop();
  loop.join();
  EXPECT_EQ(shown(), (std::vector<Image>{Image::Frame1, Image::Idle}));
}

TEST_F(TrayAnimation, AFailingWorkComesBackUnchanged) {
  const Error failure = errors::Ssh{"user@127.0.0.1: Permission denied (publickey).", BeamErrorKind::Auth};
  const Result<void> result = animate_during(app, [&]() -> Result<void> {
    std::this_thread::sleep_for(200ms);
    return std::unexpected(failure);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), failure);
  expect_pulse_then_idle(shown());
}

TEST_F(TrayAnimation, AThrowingWorkStillStopsThePulse) {
  EXPECT_THROW(animate_during(app, []() -> int { throw std::runtime_error("work failed"); }), std::runtime_error);
  expect_pulse_then_idle(shown());
}

TEST(TrayAnimationWithoutIcon, WorkRunsAndNothingIsLogged) {
  platform::FakeShell shell;
  platform::FakeTrayIcons icons;
  platform::FakeTrayIcon& other = icons.add("elsewhere");
  LogTail tail;
  const int result = animate_during(Handle{shell, icons}, [] {
    std::this_thread::sleep_for(200ms);
    return 7;
  });
  shell.run_ready();
  EXPECT_EQ(result, 7);
  EXPECT_GE(icons.lookups(), 2) << "every change looks the icon up";
  EXPECT_TRUE(other.images.empty());
  EXPECT_TRUE(tail.lines().empty());
}

TEST_F(TrayAnimation, ARefusedChangeIsLoggedAndTheTemplateModeStillSet) {
  icon.fail_image = "icon is gone";
  icon.fail_template = "no template support";
  LogTail tail;
  set(app, png(Image::Idle));
  shell.run_ready();
  EXPECT_EQ(icon.images.size(), 1u);
  EXPECT_EQ(icon.template_modes, std::vector<bool>{true});
  EXPECT_TRUE(tail.has("WARN", "set tray icon failed: icon is gone"));
  EXPECT_TRUE(tail.has("WARN", "set tray icon template failed: no template support"));
}

TEST_F(TrayAnimation, SetOnlyPosts) {
  set(app, png(Image::Frame2));
  EXPECT_TRUE(icon.images.empty()) << "nothing changes until the main loop runs the task";
  EXPECT_EQ(shown(), std::vector<Image>{Image::Frame2});
}

// A main loop that cannot take tasks makes the animation thread itself fail.
class BrokenLoop final : public platform::MainLoop {
 public:
  void post(platform::Task) override { throw std::runtime_error("main loop is gone"); }
  void post_after(std::chrono::milliseconds, platform::Task) override {}
};

TEST(TrayAnimationThreadFailure, IsLoggedAndTheWorkResultStands) {
  BrokenLoop loop;
  platform::FakeTrayIcons icons;
  LogTail tail;
  const int result = animate_during(Handle{loop, icons}, [] {
    std::this_thread::sleep_for(20ms);
    return 5;
  });
  EXPECT_EQ(result, 5);
  EXPECT_EQ(tail.count("ERROR", "tray animation thread panicked"), 1u);
}

}  // namespace
}  // namespace tarnwick::tray
