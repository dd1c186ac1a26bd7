// The GTK shell's tray icons in this test process, in an XEmbed tray (trayer): built by id, found again, given
// new pictures by the engine's tray animation (what a beam does to the icon), and refused where they should be.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "engine/tray.hpp"
#include "shell_harness.hpp"
#include "support/desktop_session.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The icon's pixels on screen, as ImageMagick prints them.
std::string picture(const WindowInfo& icon) {
  std::string geometry = std::to_string(icon.width) + "x" + std::to_string(icon.height) + "+" + std::to_string(icon.x) +
                         "+" + std::to_string(icon.y);
  return capture({"import", "-window", "root", "-crop", geometry, "-depth", "8", "txt:-"});
}

class TrayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // No session bus for this process: the icon goes to the XEmbed tray.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
  }

  platform::TrayIconSpec idle_icon(std::string id) {
    platform::TrayIconSpec spec;
    spec.id = std::move(id);
    spec.png = tray::png(tray::Image::Idle);
    spec.template_image = true;
    spec.tooltip = "Tarnwick";
    spec.menu = {platform::MenuItem{platform::MenuItem::Kind::Normal, "open", "Open", true, std::nullopt}};
    spec.menu_on_left_click = false;
    return spec;
  }

  std::optional<std::string> saved_bus_;
  DesktopSession desktop;
  CentredTray tray;
  ShellHarness harness{{}};
};

TEST_F(TrayHost, TheAnimationChangesThePictureInTheTrayAndPutsTheIdleOneBack) {
  harness.run([&](platform::Shell& shell) {
    platform::TrayHost& icons = shell.tray();
    ASSERT_TRUE(icons.build_tray_icon(idle_icon(std::string(tray::kIconId))));
    EXPECT_NE(icons.find_tray_icon(tray::kIconId), nullptr);
    EXPECT_EQ(icons.find_tray_icon("other"), nullptr);

    std::optional<WindowInfo> icon;
    ASSERT_TRUE(pump_until([&] { return (icon = find_tray_icon()) && icon->width >= 16; }, 10s));
    pump_for(1500ms);  // the tray's colours looked at, the picture drawn
    std::string idle = picture(*icon);

    tray::Handle handle{shell, icons};
    tray::set(handle, tray::png(tray::Image::Frame3));
    std::string frame;
    EXPECT_TRUE(pump_until([&] { return (frame = picture(*icon)) != idle; }, 5s)) << "frame 3 never showed";

    tray::set(handle, tray::png(tray::Image::Idle));
    EXPECT_TRUE(pump_until([&] { return picture(*icon) == idle; }, 5s)) << "the idle picture did not come back";
  });
}

TEST_F(TrayHost, RefusesASecondIconWithTheSameIdAndAMenuForNoIcon) {
  harness.run([&](platform::Shell& shell) {
    platform::TrayHost& icons = shell.tray();
    ASSERT_TRUE(icons.build_tray_icon(idle_icon("main")));
    auto again = icons.build_tray_icon(idle_icon("main"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a tray icon with id \"main\" exists");

    auto nowhere = icons.set_tray_menu("elsewhere", {});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "no tray icon with id \"elsewhere\"");
    EXPECT_TRUE(icons.set_tray_menu("main", {}));
  });
}

}  // namespace
}  // namespace tarnwick::testing
