// The real program's start under Xvfb and openbox: its start line, no window until asked, and the ways a
// start can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "app/startup.hpp"
#include "support/desktop_session.hpp"
#include "support/screen_pixels.hpp"

#include "x_fence.hpp"  // last, for its Xlib macros

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The popover, the HUD or Preferences on screen (the tray icon, when there is a tray, does not count).
bool any_panel_or_window_visible() {
  for (std::string_view role : {"popover", "hud", "preferences"}) {
    auto id = find_window_by_role(role);
    auto info = id ? window_info(*id) : std::nullopt;
    if (info && info->viewable) return true;
  }
  return false;
}

// A hidden panel may stay mapped, parked off the screen: only a mapped window on the screen can be seen.
bool any_program_window_visible() {
  std::istringstream mapped(capture({"xdotool", "search", "--onlyvisible", "--class", "^tarnwick$"}));
  for (std::uint64_t id = 0; mapped >> id;) {
    if (auto info = window_info(id); info && info->viewable) return true;
  }
  return false;
}

TEST(ProgramStart, WritesTheStartLineFirstAndShowsNoWindowUntilAsked) {
  // With a tray to live in; without one the popover is shown at start (shortcut_tray_test).
  DesktopSession desktop{{.tray = true}};
  PrivateHome home;
  DrivenProgram program(home);
  std::string start = app::start_line();
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", start); }, 20s)) << program.driver_output();
  EXPECT_EQ(home.log_lines().front().message, start);
  // Once every page has loaded and the popover's has drawn its content, the windows still stay hidden, and
  // nothing shows in a task bar.
  for (const std::string& handle : program.window_handles()) {
    program.switch_to_window(handle);
    ASSERT_TRUE(eventually([&] { return program.execute("return document.readyState === 'complete';") == true; }, 20s));
    if (program.execute("return location.pathname;") == "/index.html") {
      ASSERT_TRUE(eventually(
          [&] { return program.execute("return document.getElementById('root').childElementCount > 0;") == true; },
          20s));
    }
  }
  // A window a page had asked for would be mapped once the program and the window manager have caught up.
  auto popover = find_window_by_role("popover");
  ASSERT_TRUE(popover);
  ASSERT_TRUE(x_fence(*popover, 5s));
  EXPECT_FALSE(any_panel_or_window_visible());
  // Nothing in a task bar but the tray's own panel.
  std::istringstream listed(capture({"wmctrl", "-l"}));
  for (std::string line; std::getline(listed, line);) EXPECT_THAT(line, ::testing::EndsWith(" panel"));
  EXPECT_TRUE(program.program_pid()) << program.driver_output();
}

// Without a tray the popover shows once at start, while its page is still loading: its card comes once the
// page has painted.
TEST(ProgramStart, WithoutATrayThePopoversCardShowsOnceItsPageHasPainted) {
  DesktopSession desktop;
  PrivateHome home;
  Program program(home, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  const ScreenReader screen;
  EXPECT_TRUE(eventually(
      [&] {
        auto id = find_window_by_role("popover");
        auto info = id ? window_info(*id) : std::nullopt;
        return info && info->viewable && card_ground(screen.at(info->x + 33, info->y + 13));
      },
      20s))
      << program.output() << home.log_text();
}

TEST(ProgramStart, AContextThatCannotBeBuiltEndsWithStatus101) {
  DesktopSession desktop;
  PrivateHome home;
  Program program(home, {{"TARNWICK_TEST_CONTEXT_PANIC", "1"}});
  auto status = program.process().wait(20s);
  ASSERT_TRUE(status) << program.output();
  EXPECT_EQ(*status, 101);
  std::string output = program.output();
  auto report = output.find("thread 'build-context' panicked:");
  auto line = output.find("error: the generated application context panicked during its creation\n");
  ASSERT_NE(report, std::string::npos) << output;
  ASSERT_NE(line, std::string::npos) << output;
  EXPECT_LT(report, line) << "the thread's report comes first";
  EXPECT_TRUE(home.log_lines().empty()) << "the set-up step never ran";
  EXPECT_FALSE(any_program_window_visible());
}

TEST(ProgramStart, WithoutADisplayItStopsWithOneLine) {
  PrivateHome home;
  Program program(home, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  auto status = program.process().wait(20s);
  ASSERT_TRUE(status) << program.output();
  EXPECT_EQ(*status, 101);
  EXPECT_THAT(program.output(), HasSubstr("error while running tarnwick application: cannot open the display"));
}

}  // namespace
}  // namespace tarnwick::testing
