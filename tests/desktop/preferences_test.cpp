// The Preferences window of the real program under Xvfb and openbox, opened from the tray menu (the
// StatusNotifierItem's, driven with gdbus): its frame and controls, its place in the task bar with the
// application icon, its minimum size, and closing and opening it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "support/desktop_session.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class PreferencesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program.process().pid()) + "-1";
    ASSERT_TRUE(eventually([&] { return bus.registered_items().find(item) != std::string::npos; }, 10s))
        << program.output();
    item_ = item;
    std::string layout = bus.call(item_, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(layout, match, std::regex(R"(\((\d+), \{[^}]*'label': <'Preferences…'>)"))) << layout;
    prefs_item_ = match[1];
  }

  // Chooses "Preferences…" in the tray menu and waits for the window to be shown.
  WindowInfo open() {
    bus.call(item_, "/MenuBar", "com.canonical.dbusmenu.Event", {prefs_item_, "clicked", "<0>", "0"});
    std::optional<WindowInfo> shown;
    bool mapped = eventually(
        [&] {
          auto id = find_window_by_role("preferences");
          return id && (shown = window_info(*id)) && shown->viewable;
        },
        10s);
    if (!mapped) throw std::runtime_error("Preferences never showed: " + program.output());
    return *shown;
  }

  std::string property(std::uint64_t id, const std::vector<std::string>& what) {
    std::vector<std::string> argv{"xprop", "-id", std::to_string(id)};
    argv.insert(argv.end(), what.begin(), what.end());
    return capture(argv);
  }

  DesktopSession desktop;
  StatusNotifierSession bus;
  PrivateHome home;
  Program program{home, bus.environment()};
  std::string item_;
  std::string prefs_item_;
};

TEST_F(PreferencesWindow, ShowsInTheTaskBarWithTheAppIconAndNoWindowManagerFrame) {
  WindowInfo window = open();
  EXPECT_GE(window.width, 720);
  EXPECT_GE(window.height, 552);
  EXPECT_THAT(client_list(), Contains(window.id));
  EXPECT_THAT(window_state(window.id), Not(HasSubstr("SKIP_TASKBAR")));
  EXPECT_THAT(capture({"wmctrl", "-l"}), HasSubstr("Tarnwick Preferences"));
  // GTK draws the frame and the controls over the page: the window manager adds no title bar.
  EXPECT_THAT(property(window.id, {"_NET_FRAME_EXTENTS"}), HasSubstr("= 0, 0, 0, 0"));
  // The largest size X can carry of the 512-pixel icon comes first.
  EXPECT_THAT(property(window.id, {"-len", "16", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}),
              HasSubstr("= 256, 256"));
  EXPECT_TRUE(home.log_has("INFO", "preferences opened (tab=None)"));
}

TEST_F(PreferencesWindow, IsResizableDownToItsMinimum) {
  WindowInfo window = open();
  std::string id = std::to_string(window.id);
  capture({"xdotool", "windowsize", "--sync", id, "1000", "700"});
  EXPECT_TRUE(eventually([&] { return window_info(window.id)->width >= 1000; }, 5s));
  capture({"xdotool", "windowsize", id, "200", "200"});
  // The window manager has dealt with the request once the size moves; it goes to the minimum in one step.
  std::optional<WindowInfo> smallest;
  ASSERT_TRUE(eventually([&] { return (smallest = window_info(window.id)) && smallest->width < 1000; }, 5s));
  EXPECT_GE(smallest->width, 560);
  EXPECT_GE(smallest->height, 480);
  EXPECT_LT(smallest->width, 1000);
}

TEST_F(PreferencesWindow, CloseButtonOverThePageClosesItAndTheNextOpenBuildsAFreshOne) {
  WindowInfo first = open();
  // The close button sits in the top right corner, over the page (GTK's header bar buttons, Adwaita). A
  // click that comes before GTK has the button in place lands on the page, so it is given again until the
  // window goes.
  bool closed = eventually(
      [&] {
        click_at(first.x + first.width - 27, first.y + 27, 1);
        return eventually([&] { return !find_window_by_role("preferences"); }, 1s);
      },
      10s);
  EXPECT_TRUE(closed) << "the window controls over the page close the window";
  EXPECT_THAT(client_list(), Not(Contains(first.id)));

  WindowInfo second = open();
  EXPECT_NE(second.id, first.id);
  EXPECT_THAT(client_list(), Contains(second.id));
}

}  // namespace
}  // namespace tarnwick::testing
