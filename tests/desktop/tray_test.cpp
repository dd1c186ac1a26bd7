// The tray icon of the real program under Xvfb and openbox: in an XEmbed tray (trayer), clicked with xdotool;
// and as a StatusNotifierItem on a private session bus, driven with gdbus as a panel would. A screenshot of
// the tray with its open menu is kept in the build folder's artifacts/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/desktop_session.hpp"
#include "support/tray_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x_fence.hpp"

// Xlib's macros collide with names below.
#undef Status
#undef None

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kAnchorOffset = 322;  // logical pixels from the popover's left edge to the click
constexpr int kPopoverTop = 26;
constexpr int kRightBound = 1920 - 366 - 8;

// How long a user may wait on a busy two-core machine, where the program's start, its web processes and
// their first page loads share the cores with other sessions:
constexpr auto kStartLimit = 20s;      // from the start to the icon in the tray (and its first pictures)
constexpr auto kFirstShowLimit = 20s;  // a window's first show: its page loads and paints first
constexpr auto kReactionLimit = 10s;   // a shown program answering a click, key or call

std::optional<WindowInfo> popover() {
  auto id = find_window_by_role("popover");
  return id ? window_info(*id) : std::nullopt;
}
bool popover_shown() {
  auto info = popover();
  return info && info->viewable;
}

// A mapped window of ours that is neither the icon nor a panel: the open tray menu.
std::optional<WindowInfo> open_menu() {
  std::istringstream ids(capture({"xdotool", "search", "--onlyvisible", "--class", "^tarnwick$"}));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty()) continue;
    auto info = window_info(std::stoull(id));
    if (info && info->viewable && info->height > 60 && info->height < 300 && info->width < 400) return info;
  }
  return std::nullopt;
}

// The colours an XEmbed tray may publish for its icons (_NET_SYSTEM_TRAY_COLORS on its manager window):
// foreground, then error, warning and success, 16 bits a channel.
void announce_tray_foreground(unsigned long red, unsigned long green, unsigned long blue) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  Window manager = XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False));
  ASSERT_NE(manager, 0u) << "no XEmbed tray on the screen";
  long colours[12] = {static_cast<long>(red),
                      static_cast<long>(green),
                      static_cast<long>(blue),
                      0xffff,
                      0,
                      0,
                      0xffff,
                      0xffff,
                      0,
                      0,
                      0xffff,
                      0};
  XChangeProperty(x, manager, XInternAtom(x, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(colours), 12);
  XSync(x, False);
  XCloseDisplay(x);
}

struct Rgb {
  int r, g, b;
};
// The screen's pixels in a rectangle, by ImageMagick's text dump.
std::vector<Rgb> pixels(const WindowInfo& area) {
  std::string geometry = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) +
                         "+" + std::to_string(area.y);
  std::istringstream dump(capture({"import", "-window", "root", "-crop", geometry, "-depth", "8", "txt:-"}));
  static const std::regex kPixel(R"(^\d+,\d+: \((\d+),(\d+),(\d+))");
  std::vector<Rgb> out;
  std::smatch match;
  for (std::string line; std::getline(dump, line);) {
    if (std::regex_search(line, match, kPixel)) {
      out.push_back({std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])});
    }
  }
  return out;
}

// --- the XEmbed tray

class XembedTray : public ::testing::Test {
 protected:
  // No session bus: the program has no StatusNotifierWatcher to find and goes to the XEmbed tray.
  void start() { program_ = std::make_unique<Program>(home, Environment{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}); }

  // The icon once it sits in the tray at its final size, and the middle of it.
  WindowInfo icon() {
    std::optional<WindowInfo> found;
    bool embedded = eventually([&] { return (found = find_tray_icon()) && found->width >= 16; }, kStartLimit);
    if (!embedded) throw std::runtime_error("the tray icon never embedded: " + program_->output());
    return *found;
  }
  std::pair<int, int> middle_of_icon() {
    WindowInfo at = icon();
    return {at.x + at.width / 2, at.y + at.height / 2};
  }

  DesktopSession desktop;
  CentredTray tray;
  PrivateHome home;
  std::unique_ptr<Program> program_;
};

TEST_F(XembedTray, LeftClickShowsThePopoverUnderTheClickAndTheNextOneHidesIt) {
  start();
  auto [x, y] = middle_of_icon();
  click_at(x, y, 1);
  ASSERT_TRUE(eventually(popover_shown, kFirstShowLimit));
  auto shown = popover();
  // A tray in the middle of the screen: the click, not the screen's edge, places the popover.
  EXPECT_EQ(shown->x, x - kAnchorOffset);
  EXPECT_EQ(shown->y, kPopoverTop);

  click_at(x, y, 1);
  EXPECT_TRUE(eventually([] { return !popover_shown(); }, kReactionLimit));
  ASSERT_TRUE(x_fence(shown->id, kReactionLimit));
  EXPECT_FALSE(popover_shown()) << "the click that hid the popover must not open it again";
}

TEST_F(XembedTray, PressingWithoutReleasingDoesNothingYet) {
  start();
  auto [x, y] = middle_of_icon();
  capture({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
  capture({"xdotool", "mousedown", "1"});
  auto popover_window = find_window_by_role("popover");
  ASSERT_TRUE(popover_window);
  ASSERT_TRUE(x_fence(*popover_window, kReactionLimit));
  EXPECT_FALSE(popover_shown());
  capture({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(eventually(popover_shown, kFirstShowLimit));
}

TEST_F(XembedTray, RightClickOpensTheMenuWhosePreferencesItemOpensTheWindow) {
  start();
  auto [x, y] = middle_of_icon();
  click_at(x, y, 3);
  std::optional<WindowInfo> menu;
  ASSERT_TRUE(eventually([&] { return (menu = open_menu()).has_value(); }, kReactionLimit));
  EXPECT_LE(menu->y, 40) << "the menu opens under the tray";
  // Drawn once the menu shows more than its background: the entries' text.
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<Rgb> seen = pixels(*menu);
        return !seen.empty() && std::count_if(seen.begin(), seen.end(), [&](const Rgb& p) {
                                  return p.r != seen.front().r || p.g != seen.front().g || p.b != seen.front().b;
                                }) > 50;
      },
      kReactionLimit));
  fs::path artifact = fs::path(TARNWICK_ARTIFACTS_DIR) / "tray-menu.png";
  fs::remove(artifact);
  screenshot(artifact);
  EXPECT_GT(fs::file_size(artifact), 1000u);
  EXPECT_FALSE(popover_shown()) << "a right click never toggles the popover";

  // The second entry, Preferences…
  capture({"xdotool", "key", "Down", "Down", "Return"});
  std::optional<std::uint64_t> window;
  ASSERT_TRUE(eventually(
      [&] {
        window = find_window_by_role("preferences");
        auto info = window ? window_info(*window) : std::nullopt;
        return info && info->viewable;
      },
      kFirstShowLimit));
  EXPECT_FALSE(open_menu().has_value());
  EXPECT_THAT(client_list(), ::testing::Contains(*window));
  EXPECT_THAT(capture({"wmctrl", "-l"}), HasSubstr("Tarnwick Preferences"));
  EXPECT_THAT(window_state(*window), Not(HasSubstr("SKIP_TASKBAR"))) << "shown in the task bar while open";
  EXPECT_TRUE(home.log_has("INFO", "preferences opened (tab=None)"));

  capture({"wmctrl", "-c", "Tarnwick Preferences"});
  EXPECT_TRUE(eventually([&] { return !find_window_by_role("preferences"); }, kReactionLimit));
  EXPECT_THAT(client_list(), Not(::testing::Contains(*window)));
}

TEST_F(XembedTray, TemplatePictureTakesTheForegroundColourTheTrayAnnounces) {
  announce_tray_foreground(0xffff, 0, 0);
  start();
  std::vector<Rgb> seen;
  auto red = [](const Rgb& p) { return p.r > 200 && p.g < 60 && p.b < 60; };
  auto dark = [](const Rgb& p) { return p.r < 90 && p.g < 90 && p.b < 90; };
  // Until the red picture is whole: a grab while the icon is redrawn can hold parts of both pictures.
  bool recoloured = eventually(
      [&] {
        seen = pixels(icon());
        return std::count_if(seen.begin(), seen.end(), red) > 10 && std::count_if(seen.begin(), seen.end(), dark) == 0;
      },
      kStartLimit);
  EXPECT_TRUE(recoloured) << "no pixel of the icon took the tray's red";
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), dark), 0) << "the black artwork still shows";
}

TEST_F(XembedTray, AtScaleTwoThePictureFillsTheTwentyFourPixelPanelWhole) {
  // A red template picture on the panel's grey: every red pixel is the artwork.
  announce_tray_foreground(0xffff, 0, 0);
  program_ =
      std::make_unique<Program>(home, Environment{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"GDK_SCALE", "2"}});
  auto red = [](const Rgb& p) { return p.r > 150 && p.g < 100 && p.b < 100; };
  WindowInfo area;
  std::vector<Rgb> seen;
  bool drawn = eventually(
      [&] {
        area = icon();
        seen = pixels(area);
        return std::count_if(seen.begin(), seen.end(), red) > 20;
      },
      kStartLimit);
  ASSERT_TRUE(drawn) << "no red artwork in the icon";
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(area.width * area.height));
  int top = area.height, bottom = -1, left = area.width, right = -1;
  for (int i = 0; i < static_cast<int>(seen.size()); ++i) {
    if (!red(seen[i])) continue;
    top = std::min(top, i / area.width);
    bottom = std::max(bottom, i / area.width);
    left = std::min(left, i % area.width);
    right = std::max(right, i % area.width);
  }
  // The idle artwork is 18 × 34 of its 36 × 36 picture: drawn whole it keeps that shape and spans nearly the
  // panel. GTK's 16-logical-pixel picture in this 11-logical-pixel slot lost its top and bottom instead,
  // which left a stump wider than it is tall in proportion.
  double shape = static_cast<double>(right - left + 1) / (bottom - top + 1);
  EXPECT_NEAR(shape, 18.0 / 34.0, 0.12) << "artwork " << right - left + 1 << " × " << bottom - top + 1
                                        << " in an icon of " << area.width << " × " << area.height;
  EXPECT_GE(bottom - top + 1, area.height * 3 / 4) << "drawn smaller than the panel gives";
}

// --- a StatusNotifierItem

class StatusNotifierTray : public ::testing::Test {
 protected:
  std::string item() { return "org.kde.StatusNotifierItem-" + std::to_string(program.process().pid()) + "-1"; }
  void wait_for_registration() {
    ASSERT_TRUE(eventually([&] { return bus.registered_items().find(item()) != std::string::npos; }, kStartLimit))
        << bus.registered_items() << "\n"
        << program.output();
  }
  std::string call(std::string_view path, std::string_view method, const std::vector<std::string>& arguments = {}) {
    int status = 0;
    std::string reply = bus.call(item(), path, method, arguments, &status);
    EXPECT_EQ(status, 0) << method << ": " << reply;
    return reply;
  }
  // The dbusmenu id of the entry labelled `label`.
  int menu_id(const std::string& layout, const std::string& label) {
    std::smatch match;
    std::regex entry(R"(\((\d+), \{[^}]*'label': <')" + label + "'>");
    if (!std::regex_search(layout, match, entry)) throw std::runtime_error("no menu entry " + label + " in " + layout);
    return std::stoi(match[1]);
  }

  DesktopSession desktop;
  StatusNotifierSession bus;
  PrivateHome home;
  Program program{home, bus.environment()};
};

TEST_F(StatusNotifierTray, ItemRegistersAndActivateShowsThePopoverAtThatPosition) {
  wait_for_registration();
  std::string properties =
      call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.GetAll", {"org.kde.StatusNotifierItem"});
  EXPECT_THAT(properties, HasSubstr("'Id': <'tarnwick'>"));
  EXPECT_THAT(properties, HasSubstr("'Status': <'Active'>"));
  EXPECT_THAT(properties, HasSubstr("'ItemIsMenu': <false>"));
  EXPECT_THAT(properties, HasSubstr("'Menu': <objectpath '/MenuBar'>"));
  EXPECT_THAT(properties, HasSubstr("'Tarnwick', '')"));     // the tooltip's title
  EXPECT_THAT(properties, HasSubstr("[(36, 36, [byte 0x"));  // the idle picture
  EXPECT_FALSE(find_tray_icon()) << "one icon only, on the bus";

  call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"1000", "20"});
  ASSERT_TRUE(eventually(popover_shown, kFirstShowLimit));
  EXPECT_EQ(popover()->x, 1000 - kAnchorOffset);
  EXPECT_EQ(popover()->y, kPopoverTop);

  call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"1000", "20"});
  EXPECT_TRUE(eventually([] { return !popover_shown(); }, kReactionLimit));
}

TEST_F(StatusNotifierTray, MenuOpenTogglesThePopoverAndQuitEndsTheProgram) {
  wait_for_registration();
  std::string layout = call("/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  EXPECT_THAT(layout, HasSubstr("'shortcut': <[['Control', 'comma']]>, 'label': <'Preferences…'>"));
  EXPECT_THAT(layout, HasSubstr("'type': <'separator'>"));
  int open = menu_id(layout, "Open Tarnwick");
  int quit = menu_id(layout, "Quit Tarnwick");

  call("/MenuBar", "com.canonical.dbusmenu.Event", {std::to_string(open), "clicked", "<0>", "0"});
  ASSERT_TRUE(eventually(popover_shown, kFirstShowLimit));
  EXPECT_EQ(popover()->x, kRightBound) << "shown at its place without anchor";
  call("/MenuBar", "com.canonical.dbusmenu.Event", {std::to_string(open), "clicked", "<0>", "0"});
  EXPECT_TRUE(eventually([] { return !popover_shown(); }, kReactionLimit));

  call("/MenuBar", "com.canonical.dbusmenu.Event", {std::to_string(quit), "clicked", "<0>", "0"});
  EXPECT_EQ(program.process().wait(kReactionLimit), 0);
}

}  // namespace
}  // namespace tarnwick::testing
