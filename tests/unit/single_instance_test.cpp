// One program per user and settings folder: a second start hands over to the first, over the real socket and
// the real GLib main loop of this test program.
#include "app/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Runs this thread's main loop until `pending` is ready (the first program answers on the main loop).
template <class T>
T pump_until_ready(std::future<T>& pending) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (pending.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
    g_main_context_iteration(nullptr, false);
    std::this_thread::sleep_for(5ms);
  }
  return pending.get();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_{"tarnwick-instance"};
  std::filesystem::path settings_ = scratch_.path() / "com.tarnwick.app";
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverToTheFirstWhichShowsItsPopover) {
  SingleInstance first = SingleInstance::claim(settings_);
  ASSERT_FALSE(first.handed_over());
  int shown = 0;
  first.serve([&] { ++shown; });

  for (int start = 1; start <= 2; ++start) {
    auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(settings_).handed_over(); });
    EXPECT_TRUE(pump_until_ready(second)) << "start " << start;
    EXPECT_EQ(shown, start);
  }
}

TEST_F(SingleInstanceTest, AnotherSettingsFolderIsAnotherProgram) {
  SingleInstance first = SingleInstance::claim(settings_);
  SingleInstance other = SingleInstance::claim(scratch_.path() / "elsewhere");
  EXPECT_FALSE(first.handed_over());
  EXPECT_FALSE(other.handed_over());
  EXPECT_NE(SingleInstance::socket_name(settings_), SingleInstance::socket_name(scratch_.path() / "elsewhere"));
}

// One folder, one program, however the path to it is written: through a link to the configuration folder (the
// settings folder not created yet, as at a first start), or with "..".
TEST_F(SingleInstanceTest, TheSameFolderReachedThroughALinkIsTheSameProgram) {
  std::filesystem::create_directories(scratch_.path() / "real");
  std::filesystem::create_directory_symlink(scratch_.path() / "real", scratch_.path() / "link");
  const auto name = SingleInstance::socket_name(scratch_.path() / "real" / "com.tarnwick.app");
  EXPECT_EQ(SingleInstance::socket_name(scratch_.path() / "link" / "com.tarnwick.app"), name);
  EXPECT_EQ(SingleInstance::socket_name(scratch_.path() / "link" / ".." / "real" / "com.tarnwick.app"), name);

  SingleInstance first = SingleInstance::claim(scratch_.path() / "real" / "com.tarnwick.app");
  ASSERT_FALSE(first.handed_over());
  first.serve([] {});
  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::claim(scratch_.path() / "link" / "com.tarnwick.app").handed_over();
  });
  EXPECT_TRUE(pump_until_ready(second));
}

TEST_F(SingleInstanceTest, TheNameIsFreeAgainOnceTheFirstHasGone) {
  {
    SingleInstance first = SingleInstance::claim(settings_);
    ASSERT_FALSE(first.handed_over());
  }
  SingleInstance next = SingleInstance::claim(settings_);
  EXPECT_FALSE(next.handed_over());
}

}  // namespace
}  // namespace tarnwick::app
