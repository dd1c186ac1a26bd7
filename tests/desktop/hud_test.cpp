// The HUD and the popover as panels on a composited desktop, with the program's own pages and context: the
// HUD shows at the top centre without taking the focus, hides 1,600 ms after "done", a click on it opens
// the popover; over a focused full-screen window with and without a compositor, never showing the last
// upload's outcome; and a screenshot of both, kept in the build folder's artifacts/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro; ours is platform::Status

#include "app/commands.hpp"
#include "app/hud.hpp"
#include "app/panels.hpp"
#include "app/startup.hpp"
#include "context/context.hpp"
#include "context/page_server.hpp"
#include "shell_harness.hpp"
#include "support/log_capture.hpp"
#include "support/screen_pixels.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

std::optional<WindowInfo> shown(std::string_view role) {
  auto id = find_window_by_role(role);
  auto info = id ? window_info(*id) : std::nullopt;
  return info && info->viewable ? info : std::nullopt;
}

// The program's own pages and windows, as the real program serves and opens them.
void serve_the_programs_pages(ShellHarness& harness) {
  context::AppContext ctx = context::build();
  harness.options.pages = [table = ctx.pages, policy = std::string(ctx.release_policy)](
                              std::string_view path) -> std::optional<platform::gtk::Page> {
    auto answer = pages::answer(*table, path, policy);
    if (!answer) return std::nullopt;
    return platform::gtk::Page{std::move(answer->body), std::string(answer->mime_type),
                               std::move(answer->content_security_policy)};
  };
  for (const auto& window : ctx.windows) harness.options.windows.push_back(app::window_spec(window));
}

class HudOnTheDesktop : public ::testing::Test {
 protected:
  HudOnTheDesktop() : harness({}) { serve_the_programs_pages(harness); }

  DesktopSession desktop{{.compositor = true}};
  ScratchFolder scratch{"tarnwick-hud"};
  ShellHarness harness;
};

TEST_F(HudOnTheDesktop, ShowsAtTheTopCentreWithoutTheFocusAndHides1600MillisecondsAfterDone) {
  LogTail log;
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    ASSERT_EQ(harness.ask("hud", kHudUpdateSpy), true);
    auto other = open_other_window(scratch / "xmessage.log", 100, 400);
    std::uint64_t focus = focused_window();

    const std::string host = "dev@box \"q\" \\";
    std::thread([&] { app::hud_uploading(app, host); }).join();  // as the beam's worker does
    std::optional<WindowInfo> hud;
    ASSERT_TRUE(pump_until([&] { return (hud = shown("hud")).has_value(); }, 10s));
    EXPECT_EQ(hud->x, (1920 - 360) / 2);
    EXPECT_EQ(hud->y, 36);
    EXPECT_EQ(hud->width, 360);
    EXPECT_EQ(hud->height, 120);
    pump_for(300ms);
    EXPECT_EQ(focused_window(), focus) << "the HUD never takes the focus";

    auto done_at = std::chrono::steady_clock::now();
    std::thread([&] { app::hud_done(app, host); }).join();
    pump_for(1200ms);
    EXPECT_TRUE(shown("hud")) << "still showing the outcome";
    ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 3s));
    auto hidden_after = std::chrono::steady_clock::now() - done_at;
    EXPECT_GE(hidden_after, 1600ms);
    EXPECT_LT(hidden_after, 2800ms);

    nlohmann::json expected = nlohmann::json::array({{{"error", nullptr}, {"host", host}, {"phase", "uploading"}},
                                                     {{"error", nullptr}, {"host", host}, {"phase", "done"}}});
    EXPECT_EQ(harness.ask("hud", "window.__updates"), expected);
  });
  EXPECT_FALSE(log.has("WARN", "hud update eval failed: "));
  for (const auto& line : log.lines())
    EXPECT_THAT(line.message, ::testing::Not(::testing::HasSubstr("hud update eval")));
}

TEST_F(HudOnTheDesktop, AClickOnTheHudHidesItAndOpensThePopover) {
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    harness.set_commands([&](platform::Invocation& call) { return app::dispatch(app, call); });
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    app::hud_uploading(app, "box");
    app::hud_failed(app, "box", "auth");
    ASSERT_TRUE(pump_until([&] { return shown("hud").has_value(); }, 10s));
    // What the HUD page does on a click.
    EXPECT_EQ(harness.ask("hud", "window.__TARNWICK__.invoke('hud_open')"), nullptr);
    std::optional<WindowInfo> popover;
    EXPECT_TRUE(pump_until([&] { return !shown("hud") && (popover = shown("popover")); }, 5s));
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->x, 1920 - 366 - 8);
    EXPECT_EQ(popover->y, 26);
  });
}

TEST_F(HudOnTheDesktop, ScreenshotOfThePopoverAndTheHud) {
  std::filesystem::path artifact = std::filesystem::path(TARNWICK_ARTIFACTS_DIR) / "shell-popover-hud.png";
  std::filesystem::remove(artifact);
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("popover"));
    ASSERT_TRUE(harness.wait_for_page("hud"));
    app::show_panel(app);
    app::hud_uploading(app, "build-server");
    ASSERT_TRUE(pump_until([&] { return shown("popover") && shown("hud"); }, 10s));
    pump_for(1500ms);  // the first frames reach the X server a moment after the windows map
    screenshot(artifact);
  });
  ASSERT_TRUE(std::filesystem::exists(artifact));
  EXPECT_GT(std::filesystem::file_size(artifact), 1000u);
}

// At scale 2 the cards' shadows end inside their windows: every pixel a pixel in from a window's edge is the
// desktop behind it, where a shadow too wide for the window would be cut off there in a visible rectangle.
TEST_F(HudOnTheDesktop, AtScaleTwoTheShadowsOfBothCardsEndInsideTheirWindows) {
  harness.run([&](platform::Shell& shell) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_set_window_scale(display, 2);
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("popover"));
    ASSERT_TRUE(harness.wait_for_page("hud"));
    ScreenReader screen;
    const Rgb desk = screen.at(10, 1070);
    // The pixels a pixel in from the window's edges that are not the desktop's.
    auto shadow_at_the_edges = [&](const WindowInfo& w) {
      std::vector<std::string> offenders;
      for (int i = 1; i < 8; ++i) {
        int x = w.x + w.width * i / 8, y = w.y + w.height * i / 8;
        for (auto [px, py] : {std::pair{x, w.y + 1}, std::pair{x, w.y + w.height - 2}, std::pair{w.x + 1, y},
                              std::pair{w.x + w.width - 2, y}}) {
          Rgb p = screen.at(px, py);
          if (!p.near(desk, 3)) {
            offenders.push_back(std::to_string(px) + "," + std::to_string(py) + "=" + std::to_string(p.r) + "/" +
                                std::to_string(p.g) + "/" + std::to_string(p.b));
          }
        }
      }
      return offenders;
    };
    // One panel at a time (at scale 2 they would overlap): the card painted, then its window's edges judged.
    auto judge = [&](std::string_view role, const std::function<bool(const WindowInfo&)>& painted, int width) {
      std::optional<WindowInfo> w;
      ASSERT_TRUE(pump_until([&] { return (w = shown(role)) && painted(*w); }, 10s)) << role << " not painted";
      EXPECT_EQ(w->width, width);
      std::vector<std::string> offenders;
      bool clear = pump_until([&] { return (offenders = shadow_at_the_edges(*w)).empty(); }, 3s);
      EXPECT_TRUE(clear) << "shadow at the " << role << "'s edges: " << ::testing::PrintToString(offenders);
      if (!clear) {
        screenshot(std::filesystem::path(TARNWICK_ARTIFACTS_DIR) / ("shadow-at-scale-2-" + std::string(role) + ".png"));
      }
    };
    app::hud_uploading(app, "build-server");
    judge(
        "hud", [&](const WindowInfo& w) { return !screen.at(w.x + w.width / 2, w.y + 60).near(desk, 6); }, 720);
    shell.hide("hud");
    ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 5s));
    // As the page would size it: within the screen, whose bottom edge is then judged too.
    app::resize_popover(app, 400);
    app::show_panel(app);
    judge(
        "popover",
        [&](const WindowInfo& w) {
          Rgb card = screen.at(w.x + 66, w.y + 26);
          return card.r > 225 && card.g > 225 && card.b > 225;
        },
        732);
    gdk_x11_display_set_window_scale(display, 1);
  });
}

// A parked panel's page keeps counting as visible, but an animation that never ends draws nothing while the
// panel is away, and goes on once it shows: judged by the frames its view draws.
TEST_F(HudOnTheDesktop, AnEndlessAnimationDrawsOnlyWhileItsPanelShows) {
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    ASSERT_TRUE(harness.wait_for_page("popover"));
    GtkWidget* view = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
      if (role && std::string_view(role) == "popover") view = gtk_bin_get_child(GTK_BIN(l->data));
    }
    g_list_free(windows);
    ASSERT_NE(view, nullptr);
    int draws = 0;
    auto count = +[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
      ++*static_cast<int*>(data);
      return FALSE;
    };
    gulong handler = g_signal_connect(view, "draw", G_CALLBACK(count), &draws);
    // A pulse on the page, as a host being reached or a beam under way shows one.
    ASSERT_EQ(
        harness.ask("popover",
                    "document.body.insertAdjacentHTML('beforeend', '<style>@keyframes t-pulse { to { opacity: .2 } "
                    "}</style><div id=\"pulse\" style=\"position:fixed;left:60px;top:60px;width:8px;height:8px;"
                    "background:#0a0;animation:t-pulse 1s infinite alternate\"></div>'), true"),
        true);
    auto pulse_state = [&] {
      return harness.ask("popover", "document.getElementById('pulse').getAnimations()[0].playState");
    };

    app::show_panel(app);
    ASSERT_TRUE(pump_until([&] { return shown("popover").has_value(); }, 10s));
    EXPECT_EQ(pulse_state(), "running");
    // The first-run illustration, shown, beams in, lands and comes to rest on timers of its own; its landing
    // would draw frames in the hidden panel that belong to no endless animation.
    ASSERT_TRUE(pump_until(
        [&] { return harness.ask("popover", "!document.querySelector('.bm-uploading, .bm-landing')") == true; }, 15s));
    // The pulse's rate, shown: the time its view takes to draw a few dozen frames, as slow as the machine
    // is, and at least a second.
    constexpr int kShownDraws = 30;
    draws = 0;
    const auto shown_from = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] { return draws >= kShownDraws; }, 15s)) << "shown, the pulse draws: " << draws;
    const auto measured_for =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown_from),
                 std::chrono::milliseconds(1s));

    shell.hide("popover");
    ASSERT_TRUE(pump_until([&] { return !shown("popover") && pulse_state() == "paused"; }, 5s));
    // The page's animations that end (a beam mark's landing pop after the hide) run to their end; then the
    // frames of the hide itself come to an end: a quarter of a second without one, which an animation
    // drawing every frame never leaves; then a while with next to none.
    ASSERT_TRUE(pump_until(
        [&] {
          return harness.ask("popover", "document.getAnimations().every((a) => a.playState !== 'running')") == true;
        },
        10s))
        << "an animation still runs in the hidden page";
    int seen = draws;
    auto last_draw = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump_until(
        [&] {
          if (draws != seen) {
            seen = draws;
            last_draw = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - last_draw > 250ms;
        },
        3s))
        << "the hidden panel kept drawing";
    draws = 0;
    pump_for(measured_for);
    // What the page itself changes meanwhile still draws (a first-run illustration's next step), but
    // nothing like the pulse's every frame.
    EXPECT_LT(draws * 3, kShownDraws)
        << "frames drawn in " << measured_for.count() << " ms while the panel was away; animations: "
        << harness
               .ask("popover", "JSON.stringify(document.getAnimations().map((a) => [a.animationName || "
                               "a.transitionProperty || 'script', a.playState]))")
               ->dump();

    app::show_panel(app);
    ASSERT_TRUE(pump_until([&] { return shown("popover").has_value(); }, 10s));
    EXPECT_EQ(pulse_state(), "running");
    draws = 0;
    EXPECT_TRUE(pump_until([&] { return draws > 10; }, 3s)) << "shown again, the pulse draws: " << draws;
    g_signal_handler_disconnect(view, handler);
  });
}

// A red window over the whole screen, with the keyboard focus; `holder` keeps its process.
std::uint64_t open_full_screen_window(std::unique_ptr<Process>& holder, const std::filesystem::path& log) {
  holder = std::make_unique<Process>(
      std::vector<std::string>{"xmessage", "-bg", "red", "-fg", "red", "-geometry", "+200+200", "full screen"},
      Environment{}, log);
  const std::string id = std::to_string(wait_for_xmessage(*holder));
  capture({"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"});
  capture({"xdotool", "windowactivate", "--sync", id});
  const std::uint64_t window = std::stoull(id);
  EXPECT_TRUE(pump_until(
      [&] {
        auto info = window_info(window);
        return info && info->width == 1920 && info->height == 1080 && focused_window() == window;
      },
      10s));
  return window;
}

// The HUD over a focused full-screen window, with and without a compositor, judged by the screen's pixels:
// the card shows over the full-screen window, nothing around it is black, the focus stays where it was, and
// a new upload never shows the last one's outcome, not even for a frame.
class HudOverAFullScreenWindow : public ::testing::TestWithParam<bool> {
 protected:
  HudOverAFullScreenWindow() : harness({}) { serve_the_programs_pages(harness); }

  std::uint64_t full_screen_window() { return open_full_screen_window(red_, scratch / "xmessage.log"); }

  DesktopSession desktop{{.compositor = GetParam()}};
  ScratchFolder scratch{"tarnwick-hud-full-screen"};
  ShellHarness harness;
  std::unique_ptr<Process> red_;
};

bool reddish(const Rgb& p) { return p.r > 200 && p.g < 60 && p.b < 60; }
// --success in the light theme, as the lane and the check mark of "done" draw it.
bool success_green(const Rgb& p) { return p.near({40, 167, 69}, 40) && p.g > p.r + 60; }

// What the inside of the HUD's card looks like on the screen: the light theme's card is near white with dark
// text on it (pale pink with a compositor, translucent over the red window). A card drawn as a black block,
// or not drawn at all over the red window, is neither.
struct CardInside {
  std::size_t light = 0;  // the card's own colour
  std::size_t dark = 0;   // its text
  std::size_t black = 0;
  std::size_t total = 0;
  bool drawn() const { return light * 2 > total && dark > 20 && black * 4 < total; }
  std::string describe() const {
    return std::to_string(light) + " light, " + std::to_string(dark) + " dark, " + std::to_string(black) +
           " black of " + std::to_string(total);
  }
};

// The card's title and lane, inside its rounded edge: 300 wide, centred, from 6 pixels below the window's top.
CardInside read_card(const ScreenReader& screen, int window_left, int window_top) {
  CardInside inside;
  for (const Rgb& p : screen.area(window_left + 30 + 16, window_top + 6 + 8, 300 - 32, 36)) {
    ++inside.total;
    if (p.r > 200 && p.g > 150 && p.b > 150) ++inside.light;
    if (p.r + p.g + p.b < 3 * 140) ++inside.dark;
    if (p.black()) ++inside.black;
  }
  return inside;
}

// The HUD's window as the screen shows it once it has stopped changing (its card's entrance and lane ended).
std::vector<Rgb> settled(const ScreenReader& screen, int left, int top) {
  std::vector<Rgb> last = screen.area(left, top, 360, 120);
  auto since = std::chrono::steady_clock::now();
  pump_until(
      [&] {
        std::vector<Rgb> now = screen.area(left, top, 360, 120);
        if (!std::equal(now.begin(), now.end(), last.begin(), last.end(),
                        [](const Rgb& a, const Rgb& b) { return a.near(b, 0); })) {
          last = std::move(now);
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > 400ms;
      },
      5s);
  return last;
}

// The HUD's window: 360 × 120 at the top centre; its card 300 wide, 6 pixels below the window's top.
constexpr int kHudLeft = (1920 - 360) / 2, kHudTop = 36;

bool green_in_hud(const ScreenReader& screen) {
  auto area = screen.area(kHudLeft, kHudTop, 360, 120);
  return std::any_of(area.begin(), area.end(), success_green);
}

// "done" handed to the HUD while it shows "uploading" looks on the screen as "done" shown on its own: no ghost
// of the uploading card (its title, its lane) under it. Leaves the HUD showing "done"; `artifact` names the
// screenshot kept when there is a ghost.
void expect_done_without_a_ghost(platform::Shell& shell, app::App& app, const ScreenReader& screen,
                                 const std::string& artifact) {
  app::hud_eval(app, "done", "box", std::nullopt);
  ASSERT_TRUE(pump_until([&] { return green_in_hud(screen); }, 10s)) << "\"done\" shows in green";
  std::vector<Rgb> over_uploading = settled(screen, kHudLeft, kHudTop);
  shell.hide("hud");
  ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 5s));
  shell.show_panel("hud");
  ASSERT_TRUE(pump_until([&] { return shown("hud") && green_in_hud(screen); }, 10s));
  std::vector<Rgb> on_its_own = settled(screen, kHudLeft, kHudTop);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < over_uploading.size() && i < on_its_own.size(); ++i) {
    if (!over_uploading[i].near(on_its_own[i], 8)) ++differ;
  }
  EXPECT_EQ(over_uploading.size(), on_its_own.size());
  EXPECT_LT(differ, over_uploading.size() / 200) << differ << " pixels differ: a ghost of the uploading card";
  if (differ >= over_uploading.size() / 200) screenshot(std::filesystem::path(TARNWICK_ARTIFACTS_DIR) / artifact);
}

TEST_P(HudOverAFullScreenWindow, ShowsOverItWithoutTheFocusAndNeverShowsTheLastOutcome) {
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    std::uint64_t full = full_screen_window();
    ScreenReader screen;
    // The HUD's window: 360 × 120 at the top centre; its card 300 wide, 6 pixels below the window's top.
    const int left = (1920 - 360) / 2, top = 36;
    ASSERT_TRUE(reddish(screen.at(960, top + 30))) << "the full-screen window covers the HUD's place";

    app::hud_uploading(app, "box");
    EXPECT_TRUE(pump_until([&] { return !reddish(screen.at(960, top + 30)); }, 5s))
        << "the HUD's card is drawn over the full-screen window";
    EXPECT_EQ(focused_window(), full) << "the HUD never takes the focus";
    // Around the card nothing is black: without a compositor the window is cut to the card, and the
    // full-screen window shows around it.
    for (auto [x, y] : {std::pair{left + 2, top + 2}, std::pair{left + 357, top + 2}, std::pair{960, top + 116}}) {
      Rgb p = screen.at(x, y);
      EXPECT_FALSE(p.black()) << "black at " << x << "," << y;
      if (!GetParam()) {
        EXPECT_TRUE(reddish(p)) << x << "," << y << ": " << p.r << "," << p.g << "," << p.b;
      }
    }
    CardInside first;
    EXPECT_TRUE(pump_until([&] { return (first = read_card(screen, left, top)).drawn(); }, 3s))
        << "the card's inside on the first show: " << first.describe();

    auto green_in_hud = [&] {
      auto area = screen.area(left, top, 360, 120);
      return std::any_of(area.begin(), area.end(), success_green);
    };
    // A few beams in a row: the old outcome, when it shows, shows only for the moment the window arrives. The
    // outcome is handed to the page without the HUD's own hide after it, which under load could come before
    // "done" reached the screen; the test hides the HUD once it has seen it, as that hide does.
    for (int beam = 1; beam <= 3; ++beam) {
      SCOPED_TRACE("beam " + std::to_string(beam));
      app::hud_eval(app, "done", "box", std::nullopt);
      ASSERT_TRUE(pump_until(green_in_hud, 10s)) << "\"done\" shows in green";
      shell.hide("hud");
      ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 5s));
      EXPECT_FALSE(green_in_hud());

      // The next upload: from the first frame the HUD is on the screen, it shows "Beaming to…", never "done".
      app::hud_uploading(app, "box");
      bool saw_green = false;
      std::optional<std::chrono::steady_clock::time_point> on_screen_since;
      pump_until(
          [&] {
            if (!on_screen_since && !reddish(screen.at(960, top + 30)))
              on_screen_since = std::chrono::steady_clock::now();
            if (on_screen_since) saw_green = saw_green || green_in_hud();
            return on_screen_since && std::chrono::steady_clock::now() - *on_screen_since > 500ms;
          },
          8s);
      EXPECT_TRUE(on_screen_since) << "the HUD showed again";
      EXPECT_FALSE(saw_green) << "the HUD showed the last upload's outcome";
      // And what shows is the card itself, its colour and its "Beaming to…" text, on every show.
      CardInside card;
      EXPECT_TRUE(pump_until([&] { return (card = read_card(screen, left, top)).drawn(); }, 3s))
          << "the card's inside: " << card.describe();
      if (!card.drawn()) screenshot(std::filesystem::path(TARNWICK_ARTIFACTS_DIR) / "hud-card-not-drawn.png");
    }

    // With a compositor or without.
    expect_done_without_a_ghost(shell, app, screen, "hud-done-ghost.png");
  });
}

// A page that paints late (here its script keeps it busy after taking the update): the HUD stays away, rather than
// showing the last outcome or, without a compositor, a black box; it says so in the log, and shows the new phase, cut
// to its card, once the page has painted it.
TEST_P(HudOverAFullScreenWindow, APageThatPaintsLateKeepsTheHudAwayUntilItHasPainted) {
  LogTail log;
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    full_screen_window();
    ScreenReader screen;
    const int left = (1920 - 360) / 2, top = 36;
    auto green_in_hud = [&] {
      auto area = screen.area(left, top, 360, 120);
      return std::any_of(area.begin(), area.end(), success_green);
    };
    // The last outcome, kept in the parked window.
    app::hud_uploading(app, "box");
    ASSERT_TRUE(pump_until([&] { return !reddish(screen.at(960, top + 30)); }, 10s));
    app::hud_eval(app, "done", "box", std::nullopt);
    ASSERT_TRUE(pump_until(green_in_hud, 10s)) << "\"done\" shows in green";
    shell.hide("hud");
    ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 5s));

    // The page takes the update at once, then its script keeps it busy before it can paint.
    shell.eval("hud",
               "{ const take = window.hudUpdate; window.hudUpdate = (u) => { window.hudUpdate = take;"
               " setTimeout(() => { const end = Date.now() + 4500; while (Date.now() < end) {} }, 0);"
               " return take(u); }; }",
               [](platform::Status) {});
    app::hud_uploading(app, "box");
    const std::string late = "the hud panel's page has not painted in 3 s; the panel shows once it has";
    const std::vector<std::pair<int, int>> around_the_card{
        {left + 2, top + 2}, {left + 357, top + 2}, {960, top + 116}};
    bool showed_early = false;
    ASSERT_TRUE(pump_until(
        [&] {
          showed_early = showed_early || !reddish(screen.at(960, top + 30));
          for (auto [x, y] : around_the_card) showed_early = showed_early || !reddish(screen.at(x, y));
          return log.has("WARN", late);
        },
        10s));
    EXPECT_FALSE(showed_early) << "the HUD showed before its page had painted";
    EXPECT_FALSE(shown("hud"));

    // Then the new phase, cut to its card, and never the last outcome.
    bool saw_green = false, saw_black = false;
    std::optional<std::chrono::steady_clock::time_point> on_screen_since;
    pump_until(
        [&] {
          if (!on_screen_since && !reddish(screen.at(960, top + 30)))
            on_screen_since = std::chrono::steady_clock::now();
          if (!on_screen_since) return false;
          saw_green = saw_green || green_in_hud();
          for (auto [x, y] : around_the_card) saw_black = saw_black || screen.at(x, y).black();
          return std::chrono::steady_clock::now() - *on_screen_since > 500ms;
        },
        15s);
    EXPECT_TRUE(on_screen_since) << "the HUD showed once its page had painted";
    EXPECT_FALSE(saw_green) << "the HUD showed the last upload's outcome";
    EXPECT_FALSE(saw_black) << "black around the HUD's card";
    if (!GetParam()) {
      for (auto [x, y] : around_the_card)
        EXPECT_TRUE(reddish(screen.at(x, y))) << "cut to the card at " << x << "," << y;
    }
  });
  EXPECT_EQ(log.count("WARN", "the hud panel's page has not painted in 3 s; the panel shows once it has"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Compositor, HudOverAFullScreenWindow, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Composited" : "NotComposited"; });

// A compositor that starts, stops and starts again while the program runs, with the HUD parked and with it on
// the screen: each time, the card alone over the full-screen window (the red window's very colour around it
// without a compositor; with one, the red window under the card's shadow, never a light or black band), and
// the "done" card without a ghost.
struct CompositorCase {
  std::string compositor;  // "xcompmgr" or "picom"
  // GTK's GL turned off, as the program turns it off: the pages are then painted without GL, also while a
  // compositor runs, and WebKit keeps what a page painted before under each new frame.
  bool gl_off = false;
  std::string name;
};

void PrintTo(const CompositorCase& test, std::ostream* out) { *out << test.name; }

class HudWhileACompositorComesAndGoes : public ::testing::TestWithParam<CompositorCase> {
 protected:
  HudWhileACompositorComesAndGoes() : harness({}) {
    // Read by GTK once a process, as it starts: CTest runs each desktop test in a process of its own.
    if (GetParam().gl_off) g_setenv("GDK_GL", "disable", TRUE);
    serve_the_programs_pages(harness);
  }
  ~HudWhileACompositorComesAndGoes() override {
    if (GetParam().gl_off) g_unsetenv("GDK_GL");
  }

  DesktopSession desktop;  // none at the start
  ScratchFolder scratch{"tarnwick-hud-compositor"};
  ShellHarness harness;
  std::unique_ptr<Process> red_;
};

TEST_P(HudWhileACompositorComesAndGoes, TheCardIsCleanAndDoneHasNoGhostAfterEachChange) {
  const std::string compositor = GetParam().compositor;
  harness.run([&](platform::Shell& shell) {
    if (GetParam().gl_off) {
      GdkWindow* root = gdk_get_default_root_window();
      GError* error = nullptr;
      GdkGLContext* gl = gdk_window_create_gl_context(root, &error);
      if (error) g_error_free(error);
      if (gl) g_object_unref(gl);
      ASSERT_EQ(gl, nullptr) << "GTK started with GL in this process before: run this test in a process of its own";
    }
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    open_full_screen_window(red_, scratch / "xmessage.log");
    ScreenReader screen;
    const std::vector<std::pair<int, int>> around_the_card{
        {kHudLeft + 2, kHudTop + 2}, {kHudLeft + 357, kHudTop + 2}, {960, kHudTop + 116}};
    auto red_around = [&](bool composited) {
      return std::all_of(around_the_card.begin(), around_the_card.end(), [&](auto at) {
        Rgb p = screen.at(at.first, at.second);
        return composited ? p.r > p.g + 60 && p.r > p.b + 60 : reddish(p);
      });
    };
    // None; started and stopped while the HUD is parked; started and stopped again while it shows.
    for (int change = 0; change <= 4; ++change) {
      const bool composited = change % 2 == 1;
      const bool while_shown = change >= 3;
      SCOPED_TRACE(std::string(composited ? "started" : "stopped") + (while_shown ? " while shown" : " while parked") +
                   " (change " + std::to_string(change) + ")");
      auto change_compositor = [&] {
        if (change == 0) return;
        if (composited) {
          desktop.start_compositor(compositor);
        } else {
          desktop.stop_compositor();
        }
      };
      if (!while_shown) change_compositor();
      app::hud_uploading(app, "box");
      CardInside card;
      ASSERT_TRUE(pump_until([&] { return (card = read_card(screen, kHudLeft, kHudTop)).drawn(); }, 10s))
          << "the card's inside: " << card.describe();
      if (while_shown) change_compositor();
      bool clean =
          pump_until([&] { return red_around(composited) && read_card(screen, kHudLeft, kHudTop).drawn(); }, 5s);
      if (!clean) {
        screenshot(std::filesystem::path(TARNWICK_ARTIFACTS_DIR) /
                   ("hud-compositor-" + GetParam().name + "-" + std::to_string(change) + ".png"));
      }
      ASSERT_TRUE(clean) << "a band around the HUD's card, or no card";
      pump_for(300ms);
      EXPECT_TRUE(red_around(composited)) << "the card did not stay clean";
      expect_done_without_a_ghost(shell, app, screen,
                                  "hud-compositor-ghost-" + GetParam().name + "-" + std::to_string(change) + ".png");
      shell.hide("hud");
      ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 5s));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Compositor, HudWhileACompositorComesAndGoes,
                         ::testing::Values(CompositorCase{"xcompmgr", false, "xcompmgr"},
                                           CompositorCase{"picom", false, "picom"},
                                           CompositorCase{"xcompmgr", true, "xcompmgrWithoutGL"},
                                           CompositorCase{"picom", true, "picomWithoutGL"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tarnwick::testing
