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

const Monitor kRetina{0, 0, 3456, 2234, 2.0, {}};
const Monitor kFullHd{0, 0, 1920, 1080, 1.0, {}};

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
    ::testing::Values(PopoverCase{"under_the_click", kRetina, 732, 3000.0, 2356, 52},
                      PopoverCase{"no_anchor_top_right", kRetina, 732, std::nullopt, 2716, 52},
                      PopoverCase{"anchor_near_left_edge", kRetina, 732, 100.0, 8, 52},
                      // 10.5 - 322 = -311.5, rounded away from zero to -312, then held at the left bound.
                      PopoverCase{"half_rounds_away_from_zero", kFullHd, 366, 10.5, 8, 26},
                      PopoverCase{"anchor_past_right_edge", kFullHd, 366, 5000.0, 1546, 26},
                      PopoverCase{"monitor_offset", Monitor{-1920, 100, 1920, 1080, 1.0, {}}, 366, -100.0, -422, 126},
                      PopoverCase{"nan_anchor_is_zero", Monitor{-500, 0, 2000, 1080, 1.0, {}}, 366, kNaN, 0, 26},
                      PopoverCase{"huge_anchor_saturates", kFullHd, 366, 1e300, 1546, 26},
                      PopoverCase{"huge_negative_anchor_saturates", kFullHd, 366, -1e300, 8, 26},
                      // Wider than the monitor less the margins: the bounds cross and the left edge stays on screen.
                      PopoverCase{"bounds_cross_without_anchor", Monitor{0, 0, 300, 600, 1.0, {}}, 366, std::nullopt, 8,
                                  26},
                      PopoverCase{"bounds_cross_with_anchor", Monitor{0, 0, 300, 600, 1.0, {}}, 366, 290.0, 8, 26},
                      PopoverCase{"sums_saturate", Monitor{kMax - 1000, kMax - 10, 3000, 2000, 1.0, {}}, 366,
                                  std::nullopt, kMax, kMax},
                      PopoverCase{"nan_scale", Monitor{0, 0, 1920, 1080, kNaN, {}}, 366, 500.0, 8, 0}),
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
                      HudCase{"wider_than_monitor_truncates", Monitor{0, 0, 100, 50, 1.0, {}}, 105, -2, 36},
                      HudCase{"scaled_and_offset", Monitor{1920, 40, 3456, 2234, 2.0, {}}, 720, 1920 + 1368, 112}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PopoverHeight, HeldBetween200AndTheMonitorLess48) {
  EXPECT_EQ(popover_height(100, kRetina), 200);
  EXPECT_EQ(popover_height(2000, kRetina), 1069);
  EXPECT_EQ(popover_height(540, kRetina), 540);
  EXPECT_EQ(popover_height(2000, std::nullopt), 900);
  EXPECT_EQ(popover_height(640, std::nullopt), 640);
  // 400 physical pixels at scale 2 leave 152 logical: the bounds cross and the minimum wins.
  EXPECT_EQ(popover_height(100, Monitor{0, 0, 800, 400, 2.0, {}}), 200);
  EXPECT_EQ(popover_height(1000, Monitor{0, 0, 800, 400, 2.0, {}}), 200);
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
        // A click 12 from the right edge: the card goes to the screen's edge, its notch at the click.
        EdgeCase{"top_held_right", kFullHd, {366, 400}, {1908, 12}, {1567, 26, TrayEdge::Top, 341}},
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
                 Monitor{0, 0, 3840, 2160, 2.0, {}},
                 {732, 800},
                 {1920, 2136, platform::ScreenRect{1898, 2114, 44, 44}},
                 {1276, 1330, TrayEdge::Bottom, 322}},
        // A panel that reserves its strip (24 pixels): the window stays off it, as a window manager would move
        // it off at its next move; the notch is placed from there. The top keeps its arithmetic.
        EdgeCase{"bottom_off_the_panels_strip",
                 Monitor{0, 0, 1920, 1080, 1.0, platform::ScreenRect{0, 0, 1920, 1056}},
                 {366, 400},
                 {960, 1068, kIconBottom},
                 {638, 656, TrayEdge::Bottom, 322}},
        EdgeCase{"left_off_the_panels_strip",
                 Monitor{0, 0, 1920, 1080, 1.0, platform::ScreenRect{24, 0, 1896, 1080}},
                 {366, 400},
                 {12, 540, kIconLeft},
                 {24, 500, TrayEdge::Left, 40}},
        EdgeCase{"right_off_the_panels_strip",
                 Monitor{0, 0, 1920, 1080, 1.0, platform::ScreenRect{0, 0, 1896, 1080}},
                 {366, 400},
                 {1908, 540, kIconRight},
                 {1530, 500, TrayEdge::Right, 40}},
        EdgeCase{"top_under_the_panels_strip",
                 Monitor{0, 0, 1920, 1080, 1.0, platform::ScreenRect{0, 24, 1920, 1056}},
                 {366, 400},
                 {960, 12, kIconTop},
                 {638, 26, TrayEdge::Top, 322}},
        // A StatusNotifierItem's click (no icon area) on a second monitor's bottom panel.
        EdgeCase{"second_monitor_bottom",
                 Monitor{1920, 0, 1280, 1024, 1.0, {}},
                 {366, 400},
                 {2560, 1012},
                 {2238, 609, TrayEdge::Bottom, 322}}),
    [](const auto& test) { return std::string(test.param.name); });

// An icon near the end of its tray: the window goes as near the monitor's edge as the notch needs to reach
// the icon's middle with the card's corner whole, at most until the card meets the edge (its transparent
// margin past it); nearer still, the corner beside the notch shrinks, square for an icon 8 from the edge.
struct ReachCase {
  const char* name;
  Monitor monitor;
  PhysicalSize outer;
  TrayAnchor anchor;
  std::int32_t x;
  std::int32_t y;
  TrayEdge edge;
  double offset;  // logical, from the window's left (top, bottom) or top (left, right)
  double start_radius;
  double end_radius;
};

class NotchAtAnIconNearTheEnd : public ::testing::TestWithParam<ReachCase> {};

TEST_P(NotchAtAnIconNearTheEnd, ReachesTheIconsMiddle) {
  const auto& c = GetParam();
  PopoverPlace place = place_popover(c.monitor, c.outer, c.anchor);
  EXPECT_EQ(place, (PopoverPlace{c.x, c.y, c.edge, c.offset}));
  EXPECT_EQ(notch_at(c.monitor, c.outer, c.anchor, place.x, place.y),
            (NotchPlace{c.edge, c.offset, c.start_radius, c.end_radius}));
}

const Monitor kUhdAtTwo{0, 0, 3840, 2160, 2.0, {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, NotchAtAnIconNearTheEnd,
    ::testing::Values(
        // A top tray ending at the right edge. The card ends at 1920 (window 1567 + 366 − 13); the notch's base
        // 8 either side of its middle.
        ReachCase{"top_right_icon_8_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1912, 8, platform::ScreenRect{1904, 0, 16, 16}},
                  1567,
                  26,
                  TrayEdge::Top,
                  345,
                  12,
                  0},
        ReachCase{"top_right_icon_12_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1908, 12, platform::ScreenRect{1896, 0, 24, 24}},
                  1567,
                  26,
                  TrayEdge::Top,
                  341,
                  12,
                  4},
        // Moved on only as far as the whole corner allows the notch to reach.
        ReachCase{"top_right_icon_20_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1900, 12, platform::ScreenRect{1888, 0, 24, 24}},
                  1567,
                  26,
                  TrayEdge::Top,
                  333,
                  12,
                  12},
        ReachCase{"top_right_icon_30_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1890, 12, platform::ScreenRect{1878, 0, 24, 24}},
                  1557,
                  26,
                  TrayEdge::Top,
                  333,
                  12,
                  12},
        // Reached from the usual place 8 inside the monitor: nothing changes.
        ReachCase{"top_right_icon_41_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1879, 12, platform::ScreenRect{1868, 1, 22, 22}},
                  1546,
                  26,
                  TrayEdge::Top,
                  333,
                  12,
                  12},
        ReachCase{"top_far_in", kFullHd, {366, 400}, {960, 12, kIconTop}, 638, 26, TrayEdge::Top, 322, 12, 12},
        // The click, when the tray does not tell where its icon is.
        ReachCase{"top_right_click_only", kFullHd, {366, 400}, TrayAnchor{1910}, 1567, 26, TrayEdge::Top, 343, 12, 2},
        ReachCase{"top_left_icon_8_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {8, 8, platform::ScreenRect{0, 0, 16, 16}},
                  -13,
                  26,
                  TrayEdge::Top,
                  21,
                  0,
                  12},
        ReachCase{"top_left_icon_12_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {12, 12, platform::ScreenRect{0, 0, 24, 24}},
                  -13,
                  26,
                  TrayEdge::Top,
                  25,
                  4,
                  12},
        ReachCase{"top_left_icon_41_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {41, 12, platform::ScreenRect{30, 1, 22, 22}},
                  8,
                  26,
                  TrayEdge::Top,
                  33,
                  12,
                  12},
        // A bottom tray: the same along the edge; the height keeps its rule.
        ReachCase{"bottom_right_icon_8_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1912, 1072, platform::ScreenRect{1904, 1064, 16, 16}},
                  1567,
                  665,
                  TrayEdge::Bottom,
                  345,
                  12,
                  0},
        ReachCase{"bottom_right_icon_12_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1908, 1068, platform::ScreenRect{1896, 1056, 24, 24}},
                  1567,
                  665,
                  TrayEdge::Bottom,
                  341,
                  12,
                  4},
        ReachCase{"bottom_right_icon_41_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {1879, 1068, platform::ScreenRect{1868, 1057, 22, 22}},
                  1546,
                  665,
                  TrayEdge::Bottom,
                  333,
                  12,
                  12},
        ReachCase{"bottom_left_icon_12_from_the_edge",
                  kFullHd,
                  {366, 400},
                  {12, 1068, platform::ScreenRect{0, 1056, 24, 24}},
                  -13,
                  665,
                  TrayEdge::Bottom,
                  25,
                  4,
                  12},
        ReachCase{
            "bottom_far_in", kFullHd, {366, 400}, {960, 1068, kIconBottom}, 638, 665, TrayEdge::Bottom, 322, 12, 12},
        // At scale 2 the margins and the notch are twice as many physical pixels; the 8-pixel hold inside the
        // monitor is not.
        ReachCase{"top_right_icon_8_from_the_edge_scale_two",
                  kUhdAtTwo,
                  {732, 800},
                  {3824, 16, platform::ScreenRect{3808, 0, 32, 32}},
                  3134,
                  52,
                  TrayEdge::Top,
                  345,
                  12,
                  0},
        ReachCase{"top_right_icon_12_from_the_edge_scale_two",
                  kUhdAtTwo,
                  {732, 800},
                  {3816, 24, platform::ScreenRect{3792, 0, 48, 48}},
                  3134,
                  52,
                  TrayEdge::Top,
                  341,
                  12,
                  4},
        ReachCase{"top_right_icon_41_from_the_edge_scale_two",
                  kUhdAtTwo,
                  {732, 800},
                  {3758, 22, platform::ScreenRect{3736, 0, 44, 44}},
                  3100,
                  52,
                  TrayEdge::Top,
                  329,
                  12,
                  12},
        ReachCase{"bottom_left_icon_12_from_the_edge_scale_two",
                  kUhdAtTwo,
                  {732, 800},
                  {24, 2136, platform::ScreenRect{0, 2112, 48, 48}},
                  -26,
                  1330,
                  TrayEdge::Bottom,
                  25,
                  4,
                  12},
        ReachCase{"bottom_far_in_scale_two",
                  kUhdAtTwo,
                  {732, 800},
                  {1920, 2136, platform::ScreenRect{1898, 2114, 44, 44}},
                  1276,
                  1330,
                  TrayEdge::Bottom,
                  322,
                  12,
                  12},
        // Side trays: along the window's height, with its 9-pixel margin above the card and 20 below.
        ReachCase{"left_second_icon_from_the_top",
                  kFullHd,
                  {366, 400},
                  {12, 36, platform::ScreenRect{1, 25, 22, 22}},
                  22,
                  7,
                  TrayEdge::Left,
                  29,
                  12,
                  12},
        ReachCase{"left_icon_8_from_the_top",
                  kFullHd,
                  {366, 400},
                  {6, 8, platform::ScreenRect{0, 0, 12, 16}, platform::TrayOrientation::Vertical},
                  22,
                  -9,
                  TrayEdge::Left,
                  17,
                  0,
                  12},
        ReachCase{"left_middle", kFullHd, {366, 400}, {12, 540, kIconLeft}, 22, 500, TrayEdge::Left, 40, 12, 12},
        ReachCase{"right_second_icon_from_the_bottom",
                  kFullHd,
                  {366, 400},
                  {1908, 1044, platform::ScreenRect{1897, 1033, 22, 22}},
                  1532,
                  684,
                  TrayEdge::Right,
                  360,
                  12,
                  12},
        ReachCase{"right_icon_8_from_the_bottom",
                  kFullHd,
                  {366, 400},
                  {1914, 1072, platform::ScreenRect{1908, 1064, 12, 16}, platform::TrayOrientation::Vertical},
                  1532,
                  700,
                  TrayEdge::Right,
                  372,
                  12,
                  0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TrayEdge, NearestEdgeOfTheIconsMonitorTiesGoingToTopAndBottom) {
  EXPECT_EQ(tray_edge(kFullHd, {1908, 12, platform::ScreenRect{1897, 1, 22, 22}}), TrayEdge::Top);  // top right corner
  EXPECT_EQ(tray_edge(kFullHd, {1908, 1068}), TrayEdge::Bottom);
  EXPECT_EQ(tray_edge(kFullHd, {5, 300}), TrayEdge::Left);
  EXPECT_EQ(tray_edge(kFullHd, {1915, 700}), TrayEdge::Right);
  EXPECT_EQ(tray_edge(kFullHd, TrayAnchor{700}), TrayEdge::Top) << "an x alone is a click in a top panel";
}

// An icon at the end of a tray in a screen's corner, its middle 9 from the side and 12 from the bottom: the
// tray's orientation says which edge the tray runs along; without it, the top or bottom, where trays usually run.
TEST(TrayEdge, TheTraysOrientationSettlesAnIconInACorner) {
  using platform::TrayOrientation;
  const platform::ScreenRect corner{1900, 1056, 22, 24};
  EXPECT_EQ(tray_edge(kFullHd, {1911, 1068, corner, TrayOrientation::Horizontal}), TrayEdge::Bottom);
  EXPECT_EQ(tray_edge(kFullHd, {1911, 1068, corner, TrayOrientation::Vertical}), TrayEdge::Right);
  EXPECT_EQ(tray_edge(kFullHd, {1911, 1068, corner}), TrayEdge::Bottom);
  EXPECT_EQ(tray_edge(kFullHd, {12, 11, platform::ScreenRect{0, 0, 24, 22}}), TrayEdge::Top);
  const platform::ScreenRect top_left{0, 0, 24, 22};
  EXPECT_EQ(tray_edge(kFullHd, {12, 11, top_left, TrayOrientation::Vertical}), TrayEdge::Left);
  EXPECT_EQ(tray_edge(kFullHd, {12, 11, top_left, TrayOrientation::Horizontal}), TrayEdge::Top);
  // Away from the corners the nearest edge wins, whatever the tray says (trayer on a side edge says horizontal).
  EXPECT_EQ(tray_edge(kFullHd, {12, 540, kIconLeft, TrayOrientation::Horizontal}), TrayEdge::Left);
  EXPECT_EQ(tray_edge(kFullHd, {960, 1068, kIconBottom, TrayOrientation::Vertical}), TrayEdge::Bottom);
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
  shell.primary = Monitor{0, 0, 1280, 720, 1.0, {}};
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

// The page asks for its height whenever it mounts: a page that loaded again after the notch was told (the
// click came while it still loaded) is told the notch again, hung from the top as from the bottom.
TEST_F(PopoverPanel, APageThatMountsAgainIsToldItsNotchAgain) {
  toggle(app, TrayAnchor{1908, 12, platform::ScreenRect{1896, 0, 24, 24}});
  const std::string top = R"({"corners":[12.0,4.0],"edge":"top","offset":341.0})";
  ASSERT_EQ(last_notch(shell), top);
  shell.evals.clear();
  resize_popover(app, 300);
  EXPECT_EQ(last_notch(shell), top);
  toggle(app, TrayAnchor{1908, 12});

  toggle(app, TrayAnchor{1908, 1068, platform::ScreenRect{1896, 1056, 24, 24}});
  const std::string bottom = R"({"corners":[12.0,4.0],"edge":"bottom","offset":341.0})";
  ASSERT_EQ(last_notch(shell), bottom);
  shell.evals.clear();
  resize_popover(app, 300);
  EXPECT_EQ(last_notch(shell), bottom);
}

// A window manager keeps the popover elsewhere than asked (off a panel's strip): the notch follows the window
// along its edge, still at the icon and as far as the card reaches; placed where asked, it stays.
TEST_F(PopoverPanel, TheNotchFollowsWhereTheWindowManagerReallyPutsThePopover) {
  toggle(app, TrayAnchor{1800, 12});
  ASSERT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1478, 26}));
  // (the page starts with its notch 322 from the left: nothing to tell it yet)
  std::size_t told = shell.evals.size();
  shell.place_by_window_manager("popover", 1478, 26);
  EXPECT_EQ(shell.evals.size(), told) << "placed where asked: nothing to tell";
  shell.place_by_window_manager("popover", 1500, 40);
  EXPECT_EQ(last_notch(shell), R"({"corners":[12.0,12.0],"edge":"top","offset":300.0})");
  shell.place_by_window_manager("popover", 1300, 26);
  EXPECT_EQ(last_notch(shell), R"({"corners":[12.0,0.0],"edge":"top","offset":345.0})")
      << "held at the card's end, the corner beside it square";
  toggle(app, TrayAnchor{1800, 12});

  // A tray on the right edge: the notch is along the window's left side, from its top.
  toggle(app, TrayAnchor{1908, 540, platform::ScreenRect{1897, 529, 22, 22}});
  ASSERT_EQ(popover().position, (std::pair<std::int32_t, std::int32_t>{1532, 500}));
  EXPECT_EQ(last_notch(shell), R"({"corners":[12.0,12.0],"edge":"right","offset":40.0})");
  shell.place_by_window_manager("popover", 1532, 470);
  EXPECT_EQ(last_notch(shell), R"({"corners":[12.0,12.0],"edge":"right","offset":70.0})");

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
