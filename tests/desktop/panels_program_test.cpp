// The popover of the real program, driven through its own bridge by WebKitWebDriver under Xvfb and openbox;
// and opened from trayer on each edge of the screen, with and without a compositor, judged by the screen's
// pixels: next to the icon with its notch at it, as tall as its page, the window behind reachable and visible
// around the card, and the first key going to the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/image.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"
#include "support/screen_pixels.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class DrivenPopover : public ::testing::Test {
 protected:
  bool viewable(std::uint64_t id) {
    auto info = window_info(id);
    return info && info->viewable;
  }

  DesktopSession desktop;
  PrivateHome home;
  DrivenProgram program{home};
};

TEST_F(DrivenPopover, ShowsAtTheTopRightWithTheFocusAndHidesWhenAnotherWindowTakesIt) {
  auto shown = program.invoke("show_popover");
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(shown.value, nullptr);

  std::optional<std::uint64_t> popover;
  ASSERT_TRUE(eventually([&] { return (popover = find_window_by_role("popover")) && viewable(*popover); }, 10s));
  auto info = window_info(*popover);
  ASSERT_TRUE(info);
  // 1920 wide primary monitor: right bound 1920 - 366 - 8; 26 pixels from the top.
  EXPECT_EQ(info->x, 1546);
  EXPECT_EQ(info->y, 26);
  EXPECT_EQ(info->width, 366);  // the height follows the page's content
  EXPECT_TRUE(eventually([&] { return focused_window() == *popover; }, 5s));

  auto other = open_other_window(home.root() / "xmessage.log", 100, 300);
  EXPECT_TRUE(eventually([&] { return !viewable(*popover); }, 5s)) << "the popover hides when it loses the focus";

  // Shown again from the page, it comes back in the same place.
  ASSERT_TRUE(program.invoke("show_popover").ok);
  EXPECT_TRUE(eventually([&] { return viewable(*popover); }, 5s));
  ASSERT_TRUE(program.invoke("hide_popover").ok);
  EXPECT_TRUE(eventually([&] { return !viewable(*popover); }, 5s));
}

TEST_F(DrivenPopover, TheBridgeAnswersWithValuesAndBareErrors) {
  auto version = program.invoke("app_version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.value, "0.1.5");

  auto unknown = program.invoke("beam_all_the_things");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "command beam_all_the_things not found");

  auto bad = program.invoke("resize_popover", {{"height", "tall"}});
  EXPECT_FALSE(bad.ok);
  ASSERT_TRUE(bad.value.is_string()) << bad.value;
  EXPECT_THAT(bad.value.get<std::string>(), ::testing::AllOf(HasSubstr("height"), HasSubstr("resize_popover")));
}

TEST_F(DrivenPopover, QuitEndsTheProgramAfterLoggingIt) {
  ASSERT_TRUE(program.program_pid());
  // Asked a moment later, so that this script's own answer is not lost with the program.
  program.execute("setTimeout(() => window.__TARNWICK__.invoke('quit_app'), 100); return true;");
  EXPECT_TRUE(program.program_ended(10s));
  EXPECT_TRUE(home.log_has("INFO", "quit requested from the popover"));
}

// ---- the popover on every kind of desktop: a compositor or none, the tray on each edge of the screen

struct Desk {
  std::string name;
  const char* compositor;  // none, "xcompmgr" or "picom"
  const char* edge;        // trayer's edge; the tray sits in the middle of it
  // The window behind covers the whole screen (the tray too) and has the focus: the popover opens by the
  // shortcut, at the top right, and must show over it.
  bool full_screen = false;
  int scale = 1;       // GDK_SCALE for the program: its windows, offsets and page in physical pixels times this
  bool later = false;  // the compositor starts only once the program runs
};

constexpr Rgb kBehind{32, 56, 128};  // the window under the popover
bool card_coloured(const Rgb& p) { return p.r > 225 && p.g > 225 && p.b > 225; }

class PopoverOnEveryDesktop : public ::testing::TestWithParam<Desk> {
 protected:
  PopoverOnEveryDesktop() {
    // A host whose port is closed: a beam to it starts, and fails at once.
    fs::path ssh = home.root() / "home" / ".ssh";
    fs::create_directories(ssh);
    std::ofstream(ssh / "config") << "Host nowhere\n  HostName 127.0.0.1\n  Port 1\n";
  }
  ~PopoverOnEveryDesktop() override {
    program.reset();
    if (xclip) xclip->stop();
  }

  // `behind_geometry`: where the window behind goes (X geometry).
  void start(const std::string& behind_geometry = "1700x900+110+90") {
    behind = std::make_unique<Process>(std::vector<std::string>{"xmessage", "-bg", "#203880", "-fg", "#203880",
                                                                "-geometry", behind_geometry, "behind"},
                                       Environment{}, home.root() / "behind.log");
    behind_id = wait_for_xmessage(*behind);
    if (GetParam().full_screen) {
      std::string id = std::to_string(behind_id);
      capture({"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"});
      capture({"xdotool", "windowactivate", "--sync", id});
      ASSERT_TRUE(eventually(
          [&] {
            auto info = window_info(behind_id);
            return info && info->width == 1920 && info->height == 1080 && focused_window() == behind_id;
          },
          10s));
    }
    // No session bus: the icon goes to the XEmbed tray.
    program = std::make_unique<DrivenProgram>(
        home, Environment{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"GDK_SCALE", std::to_string(GetParam().scale)}});
    ASSERT_TRUE(
        eventually([&] { return program->execute("return document.readyState === 'complete';") == true; }, 30s));
    // A user past the first run, with the host added and a picture on the clipboard.
    program->execute(R"js(
      const doc = JSON.parse(localStorage.getItem("tarnwick.config.v1") || "{}");
      doc.addedIds = ["nowhere"];
      doc.defaultId = "nowhere";
      doc.setupComplete = true;
      doc.settings = { ...doc.settings, immediate: false };  // the shortcut opens the popover
      localStorage.setItem("tarnwick.config.v1", JSON.stringify(doc));
      window.__TARNWICK__.invoke("set_config", { value: doc }).then(() => location.reload());
      return true;)js");
    ASSERT_TRUE(eventually(
        [&] {
          try {
            return program->execute(
                       "return document.readyState === 'complete' && !!document.querySelector('.pv-card');") == true;
          } catch (const std::exception&) {
            return false;  // reloading
          }
        },
        30s));
    fs::path png = home.root() / "picture.png";
    std::vector<std::uint8_t> rgba(64 * 48 * 4, 200);
    ASSERT_TRUE(services::image::encode_png_file(png, 64, 48, rgba));
    xclip = std::make_unique<Process>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
        Environment{}, home.root() / "xclip.log");
    ASSERT_TRUE(eventually([] { return clipboard_offers("image/png"); }, 5s));
    ASSERT_TRUE(icon = settled_tray_icon(10s));
  }

  std::optional<WindowInfo> popover() {
    auto id = find_window_by_role("popover");
    auto info = id ? window_info(*id) : std::nullopt;
    return info && info->viewable ? info : std::nullopt;
  }

  // Clicks the icon (or, over a full-screen window, presses the shortcut) and waits for the card to be on the
  // screen.
  WindowInfo open() {
    if (GetParam().full_screen) {
      capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
    } else {
      click_at(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
    }
    std::optional<WindowInfo> shown;
    const int s = GetParam().scale;
    bool painted = eventually(
        [&] { return (shown = popover()) && card_coloured(screen.at(shown->x + 33 * s, shown->y + 13 * s)); }, 10s);
    if (!painted) {
      std::string log;
      for (const auto& line : home.log_lines()) log += "\n  " + line.level + " " + line.message;
      throw std::runtime_error("the popover's card was not painted" +
                               (shown ? " at " + std::to_string(shown->x) + "," + std::to_string(shown->y) : "") +
                               "; the program's log:" + log);
    }
    return *shown;
  }

  // The notch points at the icon: the card's colour 4 pixels from the notch's tip, in line with the icon's
  // middle (cx, cy), and not 14 pixels to either side of that.
  void expect_notch_at_the_icon(const WindowInfo& at, int cx, int cy) {
    const std::string edge = GetParam().edge;
    const int s = GetParam().scale;
    struct Probe {
      int x, y, dx, dy;
    };
    Probe tip = edge == "top"      ? Probe{cx, at.y + 6 * s, 14 * s, 0}
                : edge == "bottom" ? Probe{cx, at.y + at.height - 17 * s, 14 * s, 0}
                : edge == "left"   ? Probe{at.x + 10 * s, cy, 0, 14 * s}
                                   : Probe{at.x + at.width - 10 * s, cy, 0, 14 * s};
    // (the notch is the card's lowest part over a bottom tray: it is waited for as the rest of the card was)
    bool notch = eventually([&] { return card_coloured(screen.at(tip.x, tip.y)); }, 5s);
    EXPECT_TRUE(notch) << "no notch at the icon";
    if (!notch) screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / ("popover-no-notch-" + GetParam().name + ".png"));
    EXPECT_FALSE(card_coloured(screen.at(tip.x - tip.dx, tip.y - tip.dy)));
    EXPECT_FALSE(card_coloured(screen.at(tip.x + tip.dx, tip.y + tip.dy)));
  }

  // Around the card, by the window's bottom edge away from the notch (or its top over a bottom tray), the
  // window behind shows: never black, never the card's light ground, and without a compositor its very colour.
  void expect_behind_around_the_card(const WindowInfo& at, bool composited) {
    const int s = GetParam().scale;
    int y = std::string(GetParam().edge) == "bottom" ? at.y + 3 * s : at.y + at.height - 6 * s;
    Rgb margin = screen.at(at.x + at.width / 2, y);
    EXPECT_FALSE(margin.black()) << "a black band around the card";
    EXPECT_FALSE(card_coloured(margin)) << "a light band around the card";
    if (card_coloured(margin) || margin.black()) {
      screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / ("popover-band-" + GetParam().name + ".png"));
    }
    if (!composited) {
      EXPECT_TRUE(margin.near(kBehind, 8)) << margin.r << "," << margin.g << "," << margin.b;
    }
  }

  int page_height() {
    return program->execute("return Math.ceil(document.querySelector('.tw-wrap').getBoundingClientRect().height);")
        .get<int>();
  }

  DesktopSession desktop{{.compositor = GetParam().compositor != nullptr && !GetParam().later,
                          .compositor_program = GetParam().compositor ? GetParam().compositor : "",
                          .tray = true,
                          .tray_edge = GetParam().edge,
                          .tray_align = "center"}};
  PrivateHome home;
  ScreenReader screen;
  std::unique_ptr<Process> behind;
  std::uint64_t behind_id = 0;
  std::unique_ptr<DrivenProgram> program;
  std::unique_ptr<Process> xclip;
  std::optional<WindowInfo> icon;
};

TEST_P(PopoverOnEveryDesktop, NextToTheIconAsTallAsItsPageClickThroughAndTheFirstKeyCounts) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string edge = GetParam().edge;
  const int s = GetParam().scale;
  const int cx = GetParam().full_screen ? 1920 - (366 + 8 - 322) * s : icon->x + icon->width / 2;
  const int cy = icon->y + icon->height / 2;
  WindowInfo at = open();

  // On the screen, on the side of the icon away from the screen's edge.
  EXPECT_GE(at.x, 0);
  EXPECT_GE(at.y, 0);
  EXPECT_LE(at.x + at.width, 1920);
  EXPECT_LE(at.y + at.height, 1080);
  if (GetParam().full_screen) {
    EXPECT_EQ(at.x, 1920 - (366 + 8) * s) << "without a click, at the top right";
    EXPECT_EQ(at.y, 26 * s);
  } else if (edge == "top") {
    EXPECT_EQ(at.y, 26 * s);
    // (at scale 2 a window sits on whole logical pixels: an odd physical x is one pixel less)
    EXPECT_NEAR(at.x, cx - 322 * s, s - 1) << "the top edge keeps its arithmetic";
  } else if (edge == "bottom") {
    EXPECT_LT(at.y + at.height, icon->y + 16);
  } else if (edge == "left") {
    EXPECT_GT(at.x, icon->x + icon->width - 16);
  } else {
    EXPECT_LT(at.x + at.width, icon->x + 16);
  }

  // As tall as its page, whatever the page asks later; never shorter than 200.
  // (the page may still be settling a line when the card first paints: its last height is what counts)
  EXPECT_TRUE(eventually([&] { return popover() && popover()->height == page_height() * s; }, 5s))
      << (popover() ? popover()->height : -1) << " for a page of " << page_height();
  // Judged where the window is once it has its page's height (over a bottom tray it grew upwards to it).
  if (auto settled = popover()) expect_notch_at_the_icon(*settled, cx, cy);
  for (auto [asked, given] : {std::pair{250, 250}, std::pair{100, 200}}) {
    ASSERT_TRUE(program->invoke("resize_popover", {{"height", asked}}).ok);
    EXPECT_TRUE(eventually([&, given = given] { return popover() && popover()->height == given * s; }, 5s))
        << asked << " gave " << (popover() ? popover()->height : -1);
  }
  int height = page_height();
  ASSERT_TRUE(program->invoke("resize_popover", {{"height", height}}).ok);
  ASSERT_TRUE(eventually([&] { return popover() && popover()->height == height * s; }, 5s));
  if (edge == "bottom") {
    EXPECT_EQ(popover()->y + popover()->height, at.y + at.height) << "a popover over a bottom tray grows upwards";
  }
  at = *popover();

  // The margin around the card is the window behind: never black, and a click there reaches that window
  // (which takes the focus, so the popover hides).
  int margin_x = at.x + at.width / 2;
  int margin_y = edge == "bottom" ? at.y + 3 * s : at.y + at.height - 6 * s;
  ASSERT_TRUE(eventually([&] { return card_coloured(screen.at(at.x + 33 * s, at.y + 13 * s)); }, 5s));
  expect_behind_around_the_card(at, GetParam().compositor != nullptr);
  click_at(margin_x, margin_y, 1);
  EXPECT_TRUE(eventually([&] { return focused_window() == behind_id; }, 5s)) << "the click stayed in the popover";
  EXPECT_TRUE(eventually([&] { return !popover(); }, 5s));

  // Opened again, the first key goes to the page: Return on the focused "Beam screenshot" starts the beam.
  std::this_thread::sleep_for(500ms);  // past the popover's guard against the click that closed it
  WindowInfo again = open();
  // A user presses Return once the popover has the keyboard, which its focused beam button shows.
  EXPECT_TRUE(eventually([&] { return focused_window() == again.id; }, 5s)) << "the popover did not take the focus";
  EXPECT_TRUE(eventually(
      [&] {
        return program->execute("return document.hasFocus() && "
                                "!!document.activeElement?.matches('[data-primary]:not([disabled])');") == true;
      },
      5s))
      << "the beam button does not have the focus";
  capture({"xdotool", "key", "Return"});
  EXPECT_TRUE(eventually(
      [&] {
        return program->execute("return !!document.querySelector('.bm-bar') || "
                                "document.body.innerText.includes('nowhere didn’t answer');") == true;
      },
      10s))
      << "Return did not beam";
}

void PrintTo(const Desk& desk, std::ostream* out) { *out << desk.name; }

// Every compositor (none, xcompmgr, picom) with the tray at the top and at the bottom, at scale 1 and 2; and the
// side trays and a full-screen window with a compositor and without.
std::vector<Desk> desks() {
  std::vector<Desk> all;
  for (const char* compositor : {static_cast<const char*>(nullptr), "xcompmgr", "picom"}) {
    for (const char* edge : {"top", "bottom"}) {
      for (int scale : {1, 2}) {
        std::string name = std::string(edge) == "top" ? "Top" : "Bottom";
        name += !compositor ? "NoCompositor" : std::string(compositor) == "picom" ? "Picom" : "Xcompmgr";
        if (scale == 2) name += "AtScale2";
        all.push_back(Desk{name, compositor, edge, false, scale});
      }
    }
  }
  all.push_back(Desk{"LeftNoCompositor", nullptr, "left"});
  all.push_back(Desk{"RightXcompmgr", "xcompmgr", "right"});
  all.push_back(Desk{"FullScreenNoCompositor", nullptr, "top", true});
  all.push_back(Desk{"FullScreenXcompmgr", "xcompmgr", "top", true});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Desktops, PopoverOnEveryDesktop, ::testing::ValuesIn(desks()),
                         [](const auto& test) { return test.param.name; });

// ---- a compositor that starts, stops and starts again while the program runs (users toggle compositing, and
// autostart order is not fixed): the program starts with none, and the compositor comes and goes while the
// popover is parked and while it is on the screen. Each time the card shows with its notch at the icon and
// nothing light around it: no band, and no notch left where the notch stood before.

// The screen's background in one colour for as long as it lives, in place of the X server's black and white
// weave: every pixel around a window then has that colour (or a shadow over it), nothing light.
class PlainScreenBackground {
 public:
  explicit PlainScreenBackground(unsigned long rgb) : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    // (the screen is 24-bit TrueColor: a pixel value is its colour)
    XSetWindowBackground(display_, DefaultRootWindow(display_), rgb);
    XClearWindow(display_, DefaultRootWindow(display_));
    XFlush(display_);
  }
  ~PlainScreenBackground() {
    XSetWindowBackgroundPixmap(display_, DefaultRootWindow(display_), 0);  // the server's own again
    XClearWindow(display_, DefaultRootWindow(display_));
    XCloseDisplay(display_);
  }
  PlainScreenBackground(const PlainScreenBackground&) = delete;
  PlainScreenBackground& operator=(const PlainScreenBackground&) = delete;

 private:
  Display* display_;
};

class PopoverWhileACompositorComesAndGoes : public PopoverOnEveryDesktop {
 protected:
  // Behind the popover only the screen's background, in the colour of the window behind: a window's light
  // title bar would cross its margins. (That window, away from the popover, still takes a click's focus.)
  void start() { PopoverOnEveryDesktop::start("100x100+40+500"); }

  // Opened from the icon, with the pointer then taken away from it: the icon's tooltip, shown after a while
  // under a pointer that rests there, would cover the notch.
  WindowInfo open() {
    WindowInfo at = PopoverOnEveryDesktop::open();
    capture({"xdotool", "mousemove", "0", "540"});
    return at;
  }

  PlainScreenBackground background{0x203880};

  // Pixels of the card's light colour in the popover's transparent margins, all around the card save the
  // notch's place at the icon: only the window behind and the card's shadow belong there. A light band around
  // the card, or the ground of a notch left where the notch once stood, shows there.
  std::size_t light_in_the_margins(const WindowInfo& at) {
    const int s = GetParam().scale;
    const std::string edge = GetParam().edge;
    const int cx = icon->x + icon->width / 2;
    std::size_t light = 0;
    // Rows (or columns) one pixel clear of the card's edge, which its anti-aliasing may lighten.
    auto count = [&](int x, int y, int w, int h, bool beside_the_notch) {
      std::vector<Rgb> pixels = screen.area(x, y, w, h);
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        int px = x + static_cast<int>(i % static_cast<std::size_t>(w));
        if (beside_the_notch && std::abs(px - cx) <= 10 * s) continue;
        if (card_coloured(pixels[i])) ++light;
      }
    };
    count(at.x, at.y, at.width, 8 * s, edge == "top");                           // the card is 9 down
    count(at.x, at.y + at.height - 19 * s, at.width, 19 * s, edge == "bottom");  // and 20 up
    count(at.x, at.y + 9 * s, 12 * s, at.height - 29 * s, false);                // and 13 in
    count(at.x + at.width - 12 * s, at.y + 9 * s, 12 * s, at.height - 29 * s, false);
    return light;
  }

  // The card's ground where its text is not, and the window behind all around it, as a user sees them once
  // they hold: never black or the card's light ground around the card, and without a compositor the window
  // behind's very colour.
  bool looks_right(const WindowInfo& at, bool composited) {
    const int s = GetParam().scale;
    int y = std::string(GetParam().edge) == "bottom" ? at.y + 3 * s : at.y + at.height - 6 * s;
    Rgb margin = screen.at(at.x + at.width / 2, y);
    bool around = !margin.black() && (composited || margin.near(kBehind, 8)) && light_in_the_margins(at) == 0;
    return around && card_coloured(screen.at(at.x + 33 * s, at.y + 13 * s));
  }

  // Waits for the popover to look right, and checks that it stays so and that its notch is at the icon.
  void expect_card_with_its_notch(bool composited, const std::string& when) {
    SCOPED_TRACE(when);
    const int s = GetParam().scale;
    // Judged once the window has its page's height (over a bottom tray it grows upwards to it).
    std::optional<WindowInfo> at;
    bool right = eventually(
        [&] { return (at = popover()) && at->height == page_height() * s && looks_right(*at, composited); }, 5s);
    if (!right) screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / ("compositor-" + GetParam().name + "-" + when + ".png"));
    ASSERT_TRUE(right) << "no clean card: "
                       << (at ? std::to_string(light_in_the_margins(*at)) + " light pixels around it, or no card"
                              : "no popover on the screen");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(looks_right(*at, composited)) << "the card did not stay clean";
    const int cx = icon->x + icon->width / 2;
    expect_notch_at_the_icon(*at, cx, icon->y + icon->height / 2);
  }
};

TEST_P(PopoverWhileACompositorComesAndGoes, ShowsItsCardWithTheNotchAndNoBandAfterEachChange) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string compositor = GetParam().compositor;
  const bool from_the_start = !GetParam().later;
  // Shown first without a click, at the top right with its notch at the top: then from the icon, its notch
  // moves to the icon (over a bottom tray, to the card's other edge), and must not stay where it was as well.
  ASSERT_TRUE(program->invoke("show_popover").ok);
  const int s = GetParam().scale;
  ASSERT_TRUE(eventually(
      [&] { return popover() && card_coloured(screen.at(popover()->x + 33 * s, popover()->y + 13 * s)); }, 10s));
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  ASSERT_TRUE(eventually([&] { return !popover(); }, 5s));
  open();
  expect_card_with_its_notch(from_the_start, "at-start");
  if (from_the_start) return;  // the notch's move under a compositor is all this one shows
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  ASSERT_TRUE(eventually([&] { return !popover(); }, 5s));

  desktop.start_compositor(compositor);
  open();
  expect_card_with_its_notch(true, "started-while-parked");

  desktop.stop_compositor();
  expect_card_with_its_notch(false, "stopped-while-shown");

  desktop.start_compositor(compositor);
  expect_card_with_its_notch(true, "started-again-while-shown");
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  ASSERT_TRUE(eventually([&] { return !popover(); }, 5s));

  desktop.stop_compositor();
  open();
  expect_card_with_its_notch(false, "stopped-while-parked");
}

// Both compositors coming and going, each with the tray at the top and at the bottom, at scale 1 and 2; and a
// compositor running from the start while the notch moves.
INSTANTIATE_TEST_SUITE_P(Desktops, PopoverWhileACompositorComesAndGoes,
                         ::testing::Values(Desk{"TopXcompmgr", "xcompmgr", "top", false, 1, true},
                                           Desk{"BottomXcompmgrAtScale2", "xcompmgr", "bottom", false, 2, true},
                                           Desk{"TopPicomAtScale2", "picom", "top", false, 2, true},
                                           Desk{"BottomPicom", "picom", "bottom", false, 1, true},
                                           Desk{"BottomPicomFromTheStart", "picom", "bottom", false, 1, false}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tarnwick::testing
