// Starting the program while it runs: the second start hands over to the running program, which shows its
// popover, and ends with status 0, leaving one tray icon (counted on a private StatusNotifier watcher), one
// shortcut and one update watcher (it never gets as far as its set-up step).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/desktop_session.hpp"
#include "support/screen_pixels.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

bool popover_shown() {
  auto id = find_window_by_role("popover");
  if (!id) return false;
  auto info = window_info(*id);
  return info && info->viewable;
}

// The popover's card on the screen, not only its window.
bool popover_card_shown() {
  static const ScreenReader screen;
  auto id = find_window_by_role("popover");
  auto info = id ? window_info(*id) : std::nullopt;
  return info && info->viewable && card_ground(screen.at(info->x + 33, info->y + 13));
}

// The items the watcher lists, one "org.kde.StatusNotifierItem-<pid>-<n>" each.
std::size_t items(const std::string& registered) {
  std::size_t count = 0;
  for (std::size_t at = registered.find("StatusNotifierItem-"); at != std::string::npos;
       at = registered.find("StatusNotifierItem-", at + 1)) {
    ++count;
  }
  return count;
}

std::size_t log_count(const PrivateHome& home, std::string_view level, std::string_view start) {
  std::size_t count = 0;
  for (const auto& line : home.log_lines()) {
    if (line.level == level && line.message.starts_with(start)) ++count;
  }
  return count;
}

TEST(SingleInstanceProgram, ASecondStartShowsTheRunningProgramsPopoverAndEndsWithStatus0) {
  DesktopSession desktop;
  StatusNotifierSession bus;
  PrivateHome home;
  Program first(home, bus.environment());
  const std::string first_item = "StatusNotifierItem-" + std::to_string(first.process().pid()) + "-";
  ASSERT_TRUE(eventually([&] { return bus.registered_items().find(first_item) != std::string::npos; }, 20s))
      << bus.registered_items() << "\n"
      << first.output();
  ASSERT_FALSE(popover_shown());

  for (int start = 1; start <= 2; ++start) {
    Program second(home, bus.environment());
    EXPECT_EQ(second.process().wait(20s), 0) << "start " << start << ":\n" << second.output();
    // The first start is handed over while the popover's page may still be loading (the tray icon comes
    // first): the popover's card shows once its page has painted, which takes seconds on a loaded machine.
    EXPECT_TRUE(eventually(popover_card_shown, 20s)) << "start " << start << home.log_text();
    if (start == 1) {
      // Hidden again, so that the second hand-over shows it afresh.
      capture({"xdotool", "key", "Escape"});
      EXPECT_TRUE(eventually([] { return !popover_shown(); }, 10s));
    }
    EXPECT_THAT(second.output(), ::testing::HasSubstr("Tarnwick is already running"));
    EXPECT_THAT(second.output(), ::testing::Not(::testing::HasSubstr("started (")));
  }

  std::string registered = bus.registered_items();
  EXPECT_EQ(items(registered), 1u) << registered;
  EXPECT_NE(registered.find(first_item), std::string::npos) << registered;
  EXPECT_TRUE(first.process().running());
  EXPECT_EQ(log_count(home, "INFO", "Tarnwick 0.1.5 started"), 1u);
  EXPECT_EQ(log_count(home, "INFO", "another start handed over: showing the popover"), 2u);
}

// XDG_CONFIG_HOME reached through a symbolic link is the same settings folder: the start through the link hands
// over too, so no two programs share one config.json and fight over the shortcut.
TEST(SingleInstanceProgram, AStartThroughALinkedSettingsFolderHandsOver) {
  DesktopSession desktop;
  PrivateHome home;
  Program first(home);
  // The first program is up once it has logged its start line.
  ASSERT_TRUE(eventually([&] { return log_count(home, "INFO", "Tarnwick 0.1.5 started") == 1; }, 20s))
      << first.output();
  const std::filesystem::path link = home.root() / "config-link";
  std::filesystem::create_directory_symlink(home.root() / "config", link);

  Program second(home, {{"XDG_CONFIG_HOME", link.string()}});
  EXPECT_EQ(second.process().wait(20s), 0) << second.output();
  EXPECT_THAT(second.output(), ::testing::HasSubstr("Tarnwick is already running"));
  EXPECT_TRUE(eventually(popover_shown, 20s)) << home.log_text();
  EXPECT_TRUE(first.process().running());
  EXPECT_EQ(log_count(home, "INFO", "Tarnwick 0.1.5 started"), 1u);
  EXPECT_EQ(log_count(home, "INFO", "another start handed over: showing the popover"), 1u);
}

}  // namespace
}  // namespace tarnwick::testing
