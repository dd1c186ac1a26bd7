// Popover and HUD placement, and the popover's show/hide rules, on the fake shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/panels.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using platform::Monitor;
using platform::PhysicalSize;
using namespace std::chrono_literals;

constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kMax = std::numeric_limits<std::int32_t>::max();

const Monitor kRetina{0, 0, 3456, 2234, 2.0};
const Monitor kFullHd{0, 0, 1920, 1080, 1.0};

struct PopoverCase {
  const char* name;
  Monitor monitor;
  std::uint32_t outer_width;
  std::optional<double> anchor;
  std::int32_t x;
  std::int32_t y;
};

class PopoverPlacement : public ::testing::TestWithParam<PopoverCase> {};

TEST_P(PopoverPlacement, FollowsTheAnchorWithinTheMonitor) {
  const auto& c = GetParam();
  PhysicalSize outer{c.outer_width, 1080};
  EXPECT_EQ(popover_x(c.monitor, outer, c.anchor), c.x);
  EXPECT_EQ(popover_y(c.monitor), c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverPlacement,
    ::testing::Values(
        PopoverCase{"under_the_click", kRetina, 732, 3000.0, 2356, 52},
        PopoverCase{"no_anchor_top_right", kRetina, 732, std::nullopt, 2716, 52},
        PopoverCase{"anchor_near_left_edge", kRetina, 732, 100.0, 8, 52},
        // 10.5 - 322 = -311.5, rounded away from zero to -312, then held at the left bound.
        PopoverCase{"half_rounds_away_from_zero", kFullHd, 366, 10.5, 8, 26},
        PopoverCase{"anchor_past_right_edge", kFullHd, 366, 5000.0, 1546, 26},
        PopoverCase{"monitor_offset", Monitor{-1920, 100, 1920, 1080, 1.0}, 366, -100.0, -422, 126},
        PopoverCase{"nan_anchor_is_zero", Monitor{-500, 0, 2000, 1080, 1.0}, 366, kNaN, 0, 26},
        PopoverCase{"huge_anchor_saturates", kFullHd, 366, 1e300, 1546, 26},
        PopoverCase{"huge_negative_anchor_saturates", kFullHd, 366, -1e300, 8, 26},
        // Wider than the monitor less the margins: the bounds cross and the left edge stays on screen.
        PopoverCase{"bounds_cross_without_anchor", Monitor{0, 0, 300, 600, 1.0}, 366, std::nullopt, 8, 26},
        PopoverCase{"bounds_cross_with_anchor", Monitor{0, 0, 300, 600, 1.0}, 366, 290.0, 8, 26},
        PopoverCase{"sums_saturate", Monitor{kMax - 1000, kMax - 10, 3000, 2000, 1.0}, 366, std::nullopt, kMax, kMax},
        PopoverCase{"nan_scale", Monitor{0, 0, 1920, 1080, kNaN}, 366, 500.0, 8, 0}),
    [](const auto& test) { return std::string(test.param.name); });

struct HudCase {
  const char* name;
  Monitor monitor;
  std::uint32_t outer_width;
  std::int32_t x;
  std::int32_t y;
};

class HudPlacement : public ::testing::TestWithParam<HudCase> {};

TEST_P(HudPlacement, CentresOnTheMonitor) {
  const auto& c = GetParam();
  EXPECT_EQ(hud_x(c.monitor, PhysicalSize{c.outer_width, 120}), c.x);
  EXPECT_EQ(hud_y(c.monitor), c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HudPlacement,
    ::testing::Values(HudCase{"full_hd", kFullHd, 721, 599, 36},
                      HudCase{"wider_than_monitor_truncates", Monitor{0, 0, 100, 50, 1.0}, 105, -2, 36},
                      HudCase{"scaled_and_offset", Monitor{1920, 40, 3456, 2234, 2.0}, 720, 1920 + 1368, 112}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PopoverHeight, HeldBetween200AndTheMonitorLess48) {
  EXPECT_EQ(popover_height(100, kRetina), 200);
  EXPECT_EQ(popover_height(2000, kRetina), 1069);
  EXPECT_EQ(popover_height(540, kRetina), 540);
  EXPECT_EQ(popover_height(2000, std::nullopt), 900);
  EXPECT_EQ(popover_height(640, std::nullopt), 640);
  // 400 physical pixels at scale 2 leave 152 logical: the bounds cross and the minimum wins.
  EXPECT_EQ(popover_height(100, Monitor{0, 0, 800, 400, 2.0}), 200);
  EXPECT_EQ(popover_height(1000, Monitor{0, 0, 800, 400, 2.0}), 200);
}

struct EdgeCase {
  const char* name;
  Monitor monitor;
  PhysicalSize outer;
  TrayAnchor anchor;
  PopoverPlace place;
};

class PopoverAtTheTray : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(PopoverAtTheTray, HangsFromTheTraysEdgeWithItsNotchAtTheIcon) {
  const auto& c = GetParam();
  EXPECT_EQ(place_popover(c.monitor, c.outer, c.anchor), c.place);
}

const platform::ScreenRect kIconTop{949, 1, 22, 22}, kIconBottom{949, 1057, 22, 22}, kIconLeft{1, 529, 22, 22},
    kIconRight{1897, 529, 22, 22};

INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverAtTheTray,
    ::testing::Values(
        // The top edge keeps the arithmetic of popover_x and popover_y; the notch 322 from the left.
        EdgeCase{"top", kFullHd, {366, 400}, {960, 12, kIconTop}, {638, 26, TrayEdge::Top, 322}},
        // Held at the right bound, the notch moves as far right as the card's straight edge allows.
        EdgeCase{"top_held_right", kFullHd, {366, 400}, {1908, 12}, {1546, 26, TrayEdge::Top, 333}},
        // Tip 28 above the bottom (as it is 28 below the top), the card's bottom 7 above the tip, the window's
        // 20 below the card.
        EdgeCase{"bottom", kFullHd, {366, 400}, {960, 1068, kIconBottom}, {638, 665, TrayEdge::Bottom, 322}},
        // A tall bottom panel: the tip stays 4 clear of the icon.
        EdgeCase{"bottom_tall_panel",
                 kFullHd,
                 {366, 400},
                 {960, 1050, platform::ScreenRect{940, 1030, 40, 40}},
                 {638, 639, TrayEdge::Bottom, 322}},
        EdgeCase{"left", kFullHd, {366, 400}, {12, 540, kIconLeft}, {22, 500, TrayEdge::Left, 40}},
        EdgeCase{"right", kFullHd, {366, 400}, {1908, 540, kIconRight}, {1532, 500, TrayEdge::Right, 40}},
        // Low on a side panel: held on the monitor, the notch further down the card.
        EdgeCase{"right_held_low", kFullHd, {366, 400}, {1908, 1000}, {1532, 672, TrayEdge::Right, 328}},
        EdgeCase{"bottom_scale_two",
                 Monitor{0, 0, 3840, 2160, 2.0},
                 {732, 800},
                 {1920, 2136, platform::ScreenRect{1898, 2114, 44, 44}},
                 {1276, 1330, TrayEdge::Bottom, 322}},
        // A StatusNotifierItem's click (no icon area) on a second monitor's bottom panel.
        EdgeCase{"second_monitor_bottom",
                 Monitor{1920, 0, 1280, 1024, 1.0},
                 {366, 400},
                 {2560, 1012},
                 {2238, 609, TrayEdge::Bottom, 322}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TrayEdge, NearestEdgeOfTheIconsMonitorTiesGoingToTopAndBottom) {
  EXPECT_EQ(tray_edge(kFullHd, {1908, 12, platform::ScreenRect{1897, 1, 22, 22}}), TrayEdge::Top);  // top right corner
  EXPECT_EQ(tray_edge(kFullHd, {1908, 1068}), TrayEdge::Bottom);
  EXPECT_EQ(tray_edge(kFullHd, {5, 300}), TrayEdge::Left);
  EXPECT_EQ(tray_edge(kFullHd, {1915, 700}), TrayEdge::Right);
  EXPECT_EQ(tray_edge(kFullHd, TrayAnchor{700}), TrayEdge::Top) << "an x alone is a click in a top panel";
}

class PopoverPanel : public ::testing::Test {
 protected:
  PopoverPanel() : app(shell) {
    shell.primary = kFullHd;
    auto& popover_window = shell.add_window("popover");
    popover_window.outer = PhysicalSize{366, 540};
    popover_window.monitor = kFullHd;
    shell.add_window("hud", false).outer = PhysicalSize{360, 120};
    configure_popover_panel(app);
    configure_hud_panel(app);
  }
  platform::FakeShell::Window& popover() { return *shell.window("popover"); }

  platform::FakeShell shell;
  App app;
};

TEST_F(PopoverPanel, StartsAsHiddenPanels) {
  EXPECT_TRUE(shell.has_panel("popover"));
  EXPECT_TRUE(shell.has_panel("hud"));
  EXPECT_FALSE(shell.is_visible("popover"));
  EXPECT_FALSE(shell.is_visible("hud"));
}

TEST_F(PopoverPanel, ToggleShowsUnderTheClickThenHidesWithoutMoving) {
  toggle(app, 1800.0);
  EXPECT_TRUE(popover().visible);
  EXPECT_TRUE(popover().focused);
  EXPECT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1478, 26}));
  shell.primary = Monitor{0, 0, 1280, 720, 1.0};
  toggle(app, 10.0);
  EXPECT_FALSE(popover().visible);
  EXPECT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1478, 26}));
}

TEST_F(PopoverPanel, ShowPanelLeavesAVisiblePopoverAlone) {
  toggle(app, 1000.0);
  show_panel(app);
  EXPECT_TRUE(popover().visible);
  EXPECT_EQ(popover().panel_shows, 1);
  EXPECT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{678, 26}));
  hide_popover(app);
  show_panel(app);
  EXPECT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1546, 26}));
}

TEST_F(PopoverPanel, LosingTheFocusHidesIt) {
  show_panel(app);
  shell.lose_focus("popover");
  EXPECT_FALSE(popover().visible);
}

TEST_F(PopoverPanel, TrayClickThatTookTheFocusDoesNotReopenIt) {
  toggle(app, 1800.0);
  shell.advance(2s);
  shell.lose_focus("popover");  // the press on the tray icon
  shell.advance(120ms);
  toggle(app, 1800.0);  // the release: the same click
  EXPECT_FALSE(popover().visible);
  shell.advance(1s);
  toggle(app, 1800.0);  // a later click opens it again
  EXPECT_TRUE(popover().visible);
}

TEST_F(PopoverPanel, LaterOrKeyboardTogglesAfterAnAutoHideStillOpen) {
  show_panel(app);
  shell.lose_focus("popover");
  shell.advance(kAutoHideClickWindow);
  toggle(app, 1800.0);
  EXPECT_TRUE(popover().visible);

  shell.lose_focus("popover");
  toggle(app, std::nullopt);  // the global shortcut: no anchor, not a tray click
  EXPECT_TRUE(popover().visible);
}

TEST_F(PopoverPanel, FocusLossOfAHiddenPopoverDoesNotSwallowTheNextClick) {
  toggle(app, 1800.0);
  toggle(app, 1800.0);          // hidden by the tray click itself
  shell.lose_focus("popover");  // the window manager's late focus-out of the now hidden window
  toggle(app, 1800.0);
  EXPECT_TRUE(popover().visible);
}

TEST_F(PopoverPanel, FailedPlacementIsLoggedAndThePanelShownAnyway) {
  testing::LogTail log;
  shell.fail_placement = "window is gone";
  toggle(app, std::nullopt);
  resize_popover(app, 600);
  EXPECT_TRUE(popover().visible);
  EXPECT_TRUE(log.has("WARN", "position popover failed: window is gone"));
  EXPECT_TRUE(log.has("WARN", "resize popover failed: window is gone"));
}

TEST_F(PopoverPanel, UnknownMonitorOrSizeLeavesThePanelWhereItIs) {
  shell.primary = std::nullopt;
  show_panel(app);
  EXPECT_TRUE(popover().visible);
  EXPECT_FALSE(popover().position);
  hide_popover(app);
  shell.primary = kFullHd;
  popover().outer = std::nullopt;
  show_panel(app);
  EXPECT_FALSE(popover().position);
}

TEST_F(PopoverPanel, ResizeUsesTheWindowsOwnMonitor) {
  popover().monitor = kRetina;
  resize_popover(app, 2000);
  EXPECT_EQ(popover().size, (std::pair<double, double>{366, 1069}));
  popover().monitor = std::nullopt;
  resize_popover(app, 2000);
  EXPECT_EQ(popover().size, (std::pair<double, double>{366, 900}));
  resize_popover(app, 100);
  EXPECT_EQ(popover().size, (std::pair<double, double>{366, 200}));
}

// The notch last told to the popover's page, as {edge, offset} of its script.
std::string last_notch(const platform::FakeShell& shell) {
  for (auto it = shell.evals.rbegin(); it != shell.evals.rend(); ++it) {
    if (auto at = it->script.find("window.twNotch = "); at != std::string::npos) {
      return it->script.substr(at + 17, it->script.find(';', at) - at - 17);
    }
  }
  return "";
}

// A window manager keeps the popover elsewhere than asked (off a panel's strip): the notch follows the window
// along its edge, still at the icon and within the card's straight edge; placed where asked, it stays.
TEST_F(PopoverPanel, TheNotchFollowsWhereTheWindowManagerReallyPutsThePopover) {
  toggle(app, TrayAnchor{1800, 12});
  ASSERT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1478, 26}));
  // (the page starts with its notch 322 from the left: nothing to tell it yet)
  std::size_t told = shell.evals.size();
  shell.place_by_window_manager("popover", 1478, 26);
  EXPECT_EQ(shell.evals.size(), told) << "placed where asked: nothing to tell";
  shell.place_by_window_manager("popover", 1500, 40);
  EXPECT_EQ(last_notch(shell), R"({"edge":"top","offset":300.0})");
  shell.place_by_window_manager("popover", 1300, 26);
  EXPECT_EQ(last_notch(shell), R"({"edge":"top","offset":333.0})") << "held at the card's straight edge";
  toggle(app, TrayAnchor{1800, 12});

  // A tray on the right edge: the notch is along the window's left side, from its top.
  toggle(app, TrayAnchor{1908, 540, platform::ScreenRect{1897, 529, 22, 22}});
  ASSERT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1532, 500}));
  EXPECT_EQ(last_notch(shell), R"({"edge":"right","offset":40.0})");
  shell.place_by_window_manager("popover", 1532, 470);
  EXPECT_EQ(last_notch(shell), R"({"edge":"right","offset":70.0})");

  hide_popover(app);
  told = shell.evals.size();
  shell.place_by_window_manager("popover", 1532, 400);
  EXPECT_EQ(shell.evals.size(), told) << "a hidden popover's page is left alone";
}

TEST(PanelSetup, MissingHudIsLoggedAndEveryHudOperationDoesNothing) {
  testing::LogTail log;
  platform::FakeShell shell;
  App app(shell);
  configure_hud_panel(app);
  EXPECT_TRUE(log.has("WARN", "hud window missing — skipping panel setup"));

  shell.add_window("hud");
  shell.fail_make_panel = "refused";
  configure_hud_panel(app);
  EXPECT_TRUE(log.has("WARN", "could not convert hud window to panel"));
  EXPECT_FALSE(shell.has_panel("hud"));
}

TEST(PanelSetupDeathTest, MissingOrUnconvertiblePopoverStopsTheProgram) {
  EXPECT_EXIT(
      {
        platform::FakeShell shell;
        App app(shell);
        configure_popover_panel(app);
      },
      ::testing::ExitedWithCode(101), "popover window exists");
  EXPECT_EXIT(
      {
        platform::FakeShell shell;
        shell.add_window("popover");
        shell.fail_make_panel = "no such thing";
        App app(shell);
        configure_popover_panel(app);
      },
      ::testing::ExitedWithCode(101), "convert window to panel: no such thing");
}

TEST(PanelSetup, WithoutPanelsTheOperationsDoNothing) {
  platform::FakeShell shell;
  shell.primary = kFullHd;
  shell.add_window("popover");
  App app(shell);
  toggle(app, 100.0);
  show_panel(app);
  EXPECT_FALSE(shell.is_visible("popover"));
  EXPECT_FALSE(shell.window("popover")->position);
}

}  // namespace
}  // namespace tarnwick::app
