// The popover opened from an icon at the very end of a tray: trayer aligned to the right at the top and at the
// bottom of the screen, with and without a compositor. Judged by the X server's pixels: the notch's tip in line
// with the icon's middle, the card's end at the screen's edge (only the window's transparent margin past it),
// and the card's corner beside the notch drawn with the radius that leaves the notch's base on its edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/screen_pixels.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The popover page's card inside its window, and the notch beyond it (logical pixels, scale 1 here).
constexpr int kCardSide = 13;
constexpr int kCardTop = 9;
constexpr int kCardBottom = 20;
constexpr int kNotchHalf = 8;
constexpr int kCardRadius = 12;
constexpr int kScreenWidth = 1920;

// A user past the first run, with one host added by hand.
constexpr std::string_view kSettings = R"({
  "addedIds": ["box"], "defaultId": "box",
  "manualHosts": [{"id": "box", "name": "box", "user": "dev", "address": "127.0.0.1", "online": true, "manual": true}],
  "settings": {"locale": "en", "immediate": false}, "setupComplete": true})";

struct TrayEnd {
  std::string name;
  const char* compositor;  // none or "xcompmgr"
  const char* edge;        // trayer's edge of the screen; it sits at that edge's right end
};

void PrintTo(const TrayEnd& end, std::ostream* out) { *out << end.name; }

bool card_coloured(const Rgb& p) { return p.r > 225 && p.g > 225 && p.b > 225; }

// What the screen shows of the popover: its window, and the card-coloured run across one row of its notch
// (screen x of the run's first and last pixel).
struct Seen {
  WindowInfo window;
  int notch_first = -1;
  int notch_last = -1;
  double notch_middle() const { return (notch_first + notch_last) / 2.0; }
};

class NotchAtTheTraysEnd : public ::testing::TestWithParam<TrayEnd> {
 protected:
  NotchAtTheTraysEnd() {
    fs::path settings = home.root() / "config" / "com.tarnwick.app" / "config.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << kSettings;
  }

  bool bottom() const { return std::string(GetParam().edge) == "bottom"; }

  std::optional<Seen> look() const {
    auto id = find_window_by_role("popover");
    auto window = id ? window_info(*id) : std::nullopt;
    if (!window || !window->viewable) return std::nullopt;
    Seen seen{.window = *window};
    // 3 pixels beyond the card's edge the notch is about 8 pixels wide, centred on its tip.
    int row = bottom() ? window->y + window->height - kCardBottom + 3 : window->y + kCardTop - 4;
    int first = std::max(window->x, 0);
    int last = std::min(window->x + window->width, screen.width());
    auto pixels = screen.area(first, row, last - first, 1);
    for (int i = 0; i < static_cast<int>(pixels.size()); ++i) {
      if (!card_coloured(pixels[i])) continue;
      if (seen.notch_first < 0) seen.notch_first = first + i;
      seen.notch_last = first + i;
    }
    return seen;
  }

  DesktopSession desktop{{.compositor = GetParam().compositor != nullptr,
                          .compositor_program = GetParam().compositor ? GetParam().compositor : "",
                          .tray = true,
                          .tray_edge = GetParam().edge,
                          .tray_align = "right"}};
  PrivateHome home;
  ScreenReader screen;
};

TEST_P(NotchAtTheTraysEnd, PointsAtTheIconsMiddleFromACardAtTheScreensEdge) {
  // No session bus: the icon goes to the XEmbed tray.
  Program program(home, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  std::optional<WindowInfo> icon;
  ASSERT_TRUE(icon = settled_tray_icon(20s)) << program.output();
  double middle = icon->x + icon->width / 2.0;
  ASSERT_GT(middle, kScreenWidth - 41) << "the icon is not at the screen's end: its middle at " << middle;

  click_at(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
  // The pointer leaves the icon, as a user's does: its tooltip, left to show, would cover the notch.
  capture({"xdotool", "mousemove", "960", "540"});
  std::optional<Seen> seen;
  const bool at_the_icon = eventually(
      [&] {
        // (trayer may still move its icon as it settles: judged against where the icon is now)
        if (auto now = find_tray_icon()) middle = now->x + now->width / 2.0;
        seen = look();
        return seen && seen->notch_first >= 0 && seen->notch_last - seen->notch_first <= 14 &&
               std::abs(seen->notch_middle() - middle) <= 2;
      },
      20s);
  if (!at_the_icon) {
    fs::create_directories(TARNWICK_ARTIFACTS_DIR);
    screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / ("notch-at-the-trays-end-" + GetParam().name + ".png"));
  }
  ASSERT_TRUE(at_the_icon) << "the icon's middle at " << middle << "; "
                           << (seen ? "the window at " + std::to_string(seen->window.x) + "," +
                                          std::to_string(seen->window.y) + " " + std::to_string(seen->window.width) +
                                          "x" + std::to_string(seen->window.height) +
                                          ", the notch's row card-coloured from " + std::to_string(seen->notch_first) +
                                          " to " + std::to_string(seen->notch_last)
                                    : std::string("no popover on the screen"))
                           << "\n"
                           << home.log_text();

  // The card ends at the screen's edge; only the window's margin, its shadow, lies past it.
  const WindowInfo& at = seen->window;
  const int card_end = at.x + at.width - kCardSide;
  EXPECT_EQ(card_end, kScreenWidth);

  // The corner beside the notch: as round as the room between the notch's base and the card's end allows.
  const double offset = middle - at.x;
  const int radius = static_cast<int>(std::clamp(at.width - kCardSide - offset - kNotchHalf, 0.0, double(kCardRadius)));
  ASSERT_LT(radius, kCardRadius) << "the icon leaves room for the whole corner: nothing here to judge";
  const int edge_row = bottom() ? at.y + at.height - kCardBottom - 1 : at.y + kCardTop;
  const int inwards = bottom() ? -1 : 1;
  const int last_column = std::min(card_end, kScreenWidth) - 1;
  // The corner takes its radius from the page's answer about the moved notch, and without a compositor the
  // window's outline follows that answer a moment after the notch shows: judged once it has had that moment.
  eventually(
      [&] {
        return card_coloured(screen.at(last_column - radius, edge_row)) &&
               card_coloured(screen.at(last_column, edge_row + inwards * radius)) &&
               (radius < 3 || !card_coloured(screen.at(last_column, edge_row)));
      },
      5s);
  EXPECT_TRUE(card_coloured(screen.at(last_column - radius, edge_row))) << "the card's edge stops short of the corner";
  EXPECT_TRUE(card_coloured(screen.at(last_column, edge_row + inwards * radius)))
      << "the card's end stops short of the corner";
  if (radius >= 3) {
    Rgb corner = screen.at(last_column, edge_row);
    EXPECT_FALSE(card_coloured(corner)) << "a square corner where it should be rounded by " << radius;
  }
  if (HasFailure()) {
    fs::create_directories(TARNWICK_ARTIFACTS_DIR);
    screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / ("notch-at-the-trays-end-" + GetParam().name + ".png"));
  }
}

INSTANTIATE_TEST_SUITE_P(TrayEnds, NotchAtTheTraysEnd,
                         ::testing::Values(TrayEnd{"TopNoCompositor", nullptr, "top"},
                                           TrayEnd{"TopXcompmgr", "xcompmgr", "top"},
                                           TrayEnd{"BottomNoCompositor", nullptr, "bottom"},
                                           TrayEnd{"BottomXcompmgr", "xcompmgr", "bottom"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tarnwick::testing
