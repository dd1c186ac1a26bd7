// The tray's keyboard and its absence, with the real program under Xvfb and openbox: the Preferences
// accelerator shown in the tray menu works while the menu is open; with no tray of any kind the program says
// so and shows its popover.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/desktop_session.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

bool shown(std::string_view role) {
  auto id = find_window_by_role(role);
  auto info = id ? window_info(*id) : std::nullopt;
  return info && info->viewable;
}

// A mapped window of ours that is neither the icon nor a panel: the open tray menu.
bool menu_open() {
  std::istringstream ids(capture({"xdotool", "search", "--onlyvisible", "--class", "^tarnwick$"}));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty()) continue;
    auto info = window_info(std::stoull(id));
    if (info && info->viewable && info->height > 60 && info->height < 300 && info->width < 400) return true;
  }
  return false;
}

WindowInfo embedded_icon(Program& program) {
  std::optional<WindowInfo> found;
  bool embedded = eventually([&] { return (found = find_tray_icon()) && found->width >= 16; }, 10s);
  if (!embedded) throw std::runtime_error("the tray icon never embedded: " + program.output());
  return *found;
}

// No session bus: the program has no StatusNotifierWatcher to find.
const Environment kNoBus{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};

TEST(TrayKeys, CtrlCommaInTheOpenMenuOpensPreferencesAndClosesTheMenu) {
  DesktopSession desktop;
  CentredTray tray;
  PrivateHome home;
  Program program(home, kNoBus);
  WindowInfo icon = embedded_icon(program);
  click_at(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
  ASSERT_TRUE(eventually(menu_open, 5s)) << program.output();

  capture({"xdotool", "key", "ctrl+comma"});
  EXPECT_TRUE(eventually([] { return shown("preferences"); }, 10s)) << program.output();
  EXPECT_FALSE(menu_open());
  EXPECT_TRUE(home.log_has("INFO", "preferences opened (tab=None)"));
  EXPECT_FALSE(shown("popover"));
}

TEST(NoTray, TheProgramSaysSoAndShowsThePopoverOnce) {
  DesktopSession desktop;  // openbox alone: no XEmbed tray, and no session bus with a watcher
  PrivateHome home;
  Program program(home, kNoBus);
  ASSERT_TRUE(eventually([] { return shown("popover"); }, 20s)) << program.output();
  EXPECT_TRUE(home.log_has("WARN", "no system tray found (no XEmbed tray, no StatusNotifierItem watcher): showing the "
                                   "popover"));
  // The shortcut still reaches the program: it hides the popover it showed.
  capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
  EXPECT_TRUE(eventually([] { return !shown("popover"); }, 10s)) << program.output();
  EXPECT_TRUE(program.process().running());
}

}  // namespace
}  // namespace tarnwick::testing
