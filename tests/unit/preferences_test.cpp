// The Preferences window on the fake shell: the tab rule and page address, building hidden and showing when
// the page is ready or after the fallback, an open window brought forward, and the application mode and icon.
#include "app/preferences.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using platform::AppMode;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Fixture for one Preferences window on a fake shell whose time moves only when a test advances
// it. shell_ is declared before app_ because app_ is constructed from it, so it also outlives
// app_.
class PreferencesTest : public ::testing::Test {
 protected:
  // Looks the window up afresh on each call: null before a build, and a different window after a
  // close and reopen, so tests don't keep the pointer.
  const platform::FakeShell::Window* window() { return shell_.window(kPreferences); }
  // Opens Preferences and lets the posted mode switch and icon task run.
  std::expected<void, std::string> open(std::optional<std::string_view> tab) {
    // The result is taken before the posted tasks run. run_ready does not move time, so the
    // fallback is still waiting when this returns.
    auto opened = open_preferences(app_, tab);
    shell_.run_ready();
    return opened;
  }

  platform::FakeShell shell_;
  App app_{shell_};
  testing::LogTail log_;
};

// --- the tab rule, as the page address of a new window and the INFO line show it

struct TabCase {
  const char* name;
  // nullopt asks for no tab; an empty string is a tab name of its own and gives a different
  // address.
  std::optional<std::string_view> tab;
  std::string page;
  // The text expected between "(tab=" and ")" in the INFO line, which shows the tab after the rule
  // was applied, not as passed.
  std::string logged;
};

class PreferencesTab : public PreferencesTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(PreferencesTab, NamesThePageOfANewWindow) {
  const TabCase& c = GetParam();
  ASSERT_TRUE(open(c.tab));
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->spec.url, c.page);
  // ElementsAre also fails on a second line, so a dropped tab name must not add a warning.
  EXPECT_THAT(log_.lines(), ElementsAre(::testing::Field(&testing::LogTail::Line::message,
                                                         "preferences opened (tab=" + c.logged + ")")));
}

// Lower-case ASCII letters pass, and so does the empty name, which leaves a bare "#". A name with
// any other character counts as no tab: "hosts " is not trimmed, "Hosts" is not lowered, and the
// open still succeeds.
INSTANTIATE_TEST_SUITE_P(Tabs, PreferencesTab,
                         ::testing::Values(TabCase{"none", std::nullopt, "preferences.html", "None"},
                                           TabCase{"hosts", "hosts", "preferences.html#hosts", "Some(\"hosts\")"},
                                           TabCase{"empty", "", "preferences.html#", "Some(\"\")"},
                                           TabCase{"capital", "Hosts", "preferences.html", "None"},
                                           TabCase{"hyphen", "host-list", "preferences.html", "None"},
                                           TabCase{"digit", "tab2", "preferences.html", "None"},
                                           TabCase{"quote", "a'b", "preferences.html", "None"},
                                           TabCase{"accent", "général", "preferences.html", "None"},
                                           TabCase{"space", "hosts ", "preferences.html", "None"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PreferencesTest, WindowIsBuiltHiddenWithItsSizesAndOverlayTitleBar) {
  ASSERT_TRUE(open(std::nullopt));
  const platform::WindowSpec& spec = window()->spec;
  EXPECT_EQ(spec.label, "preferences");
  EXPECT_EQ(spec.title, "Tarnwick Preferences");
  EXPECT_EQ(spec.width, 720);
  EXPECT_EQ(spec.height, 552);
  EXPECT_EQ(spec.min_width, 560);
  EXPECT_EQ(spec.min_height, 480);
  EXPECT_TRUE(spec.resizable);
  EXPECT_TRUE(spec.overlay_title_bar);
  EXPECT_TRUE(spec.focus);
  EXPECT_FALSE(spec.skip_taskbar);
  EXPECT_FALSE(spec.always_on_top);
  EXPECT_FALSE(window()->visible);
}

// --- shown when the page is ready, or after the fallback

TEST_F(PreferencesTest, ReadyPageShowsItAndTheFallbackFindsItVisible) {
  ASSERT_TRUE(open(std::nullopt));
  shell_.advance(300ms);
  EXPECT_FALSE(window()->visible);
  show_preferences_window(app_, kShowReady);
  EXPECT_TRUE(window()->visible);
  EXPECT_TRUE(window()->focused);
  EXPECT_EQ(window()->focus_requests, 1);

  // 300 ms + 1200 ms reaches the fallback at 1500 ms. The focus count staying at 1 shows it did
  // not take the focus again, and nothing pending shows that it has run.
  shell_.advance(1200ms);
  EXPECT_EQ(window()->focus_requests, 1);
  EXPECT_EQ(shell_.pending(), 0u);
}

TEST_F(PreferencesTest, SilentPageIsShownAfterTheFallback) {
  ASSERT_TRUE(open(std::nullopt));
  // Pins the fallback to exactly 1500 ms: hidden at 1499, shown one millisecond later.
  shell_.advance(1499ms);
  EXPECT_FALSE(window()->visible);
  shell_.advance(1ms);
  EXPECT_TRUE(window()->visible);
  EXPECT_TRUE(window()->focused);
}

TEST_F(PreferencesTest, ShowWithoutWindowDoesNothing) {
  show_preferences_window(app_, kShowFallback);
  EXPECT_FALSE(shell_.has_window(kPreferences));
  EXPECT_TRUE(log_.lines().empty());
}

// --- regular mode and the application icon, on every call

TEST_F(PreferencesTest, EveryOpenSwitchesToRegularModeAndSetsTheIcon) {
  shell_.set_app_mode(AppMode::MenuBarOnly);
  ASSERT_TRUE(open(std::nullopt));
  ASSERT_TRUE(open("hosts"));
  // The first entry is the test's own call above; each open then adds one Regular, even when the
  // mode is Regular already.
  EXPECT_THAT(shell_.mode_switches, ElementsAre(AppMode::MenuBarOnly, AppMode::Regular, AppMode::Regular));
  ASSERT_EQ(shell_.app_icons.size(), 2u);
  auto icon = app_icon_png();
  EXPECT_EQ(shell_.app_icons[0], std::vector<std::uint8_t>(icon.begin(), icon.end()));
}

TEST_F(PreferencesTest, AppIconIsA512PixelSquareRgbaPng) {
  auto png = app_icon_png();
  // 8 signature bytes, then the IHDR chunk: 4 of length, 4 of type, 13 of data and 4 of checksum,
  // 33 in all. This must hold before the fixed offsets below are read.
  ASSERT_GE(png.size(), 33u);
  // PNG integers are big-endian: 512 is stored as 0, 0, 2, 0. The bytes are widened before the
  // shift so that the top one stays unsigned.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST_F(PreferencesTest, ModeSwitchWaitsForTheEventLoop) {
  shell_.set_app_mode(AppMode::MenuBarOnly);
  // Calls open_preferences directly, since the fixture's open would run the posted switch at once.
  ASSERT_TRUE(open_preferences(app_, std::nullopt));
  EXPECT_EQ(shell_.app_mode(), AppMode::MenuBarOnly);
  shell_.run_ready();
  EXPECT_EQ(shell_.app_mode(), AppMode::Regular);
}

// --- an open window

TEST_F(PreferencesTest, OpenWindowSwitchesTabAndComesForwardWhereItIs) {
  ASSERT_TRUE(open(std::nullopt));
  // Lets the fallback show the window, which makes the first of the focus requests counted below.
  shell_.advance(1500ms);
  shell_.set_position(kPreferences, 300, 200);

  ASSERT_TRUE(open("hosts"));
  EXPECT_EQ(shell_.window(kPreferences)->spec.url, "preferences.html");  // the same window
  EXPECT_EQ(window()->position, std::pair(300, 200));
  EXPECT_EQ(window()->focus_requests, 2);
  ASSERT_EQ(shell_.evals.size(), 1u);
  EXPECT_EQ(shell_.evals[0].label, "preferences");
  EXPECT_EQ(shell_.evals[0].script, "window.location.hash = 'hosts'");

  ASSERT_TRUE(open(""));
  // An empty tab is valid and clears the hash; "Hosts" and nullopt below run no script, so the
  // count stays at 2 while each open still asks for focus.
  EXPECT_EQ(shell_.evals.back().script, "window.location.hash = ''");
  ASSERT_TRUE(open("Hosts"));
  ASSERT_TRUE(open(std::nullopt));
  EXPECT_EQ(shell_.evals.size(), 2u);
  EXPECT_EQ(window()->focus_requests, 5);
}

TEST_F(PreferencesTest, HiddenOpenWindowIsShownAtOnce) {
  ASSERT_TRUE(open(std::nullopt));
  ASSERT_TRUE(open(std::nullopt));
  // No time has passed and the page has not reported ready: the second open shows the window
  // itself.
  EXPECT_TRUE(window()->visible);
  EXPECT_TRUE(window()->focused);
}

TEST_F(PreferencesTest, FailedTabScriptIsLogged) {
  ASSERT_TRUE(open(std::nullopt));
  shell_.fail_eval = "page is gone";
  // The open still succeeds: a failed script costs only the tab change, not the window coming
  // forward.
  ASSERT_TRUE(open("hosts"));
  EXPECT_TRUE(log_.has("WARN", "preferences tab eval failed: page is gone"));
  EXPECT_TRUE(window()->visible);
}

// --- building fails, closing and opening again

TEST_F(PreferencesTest, WindowThatCannotBeBuiltIsTheCallersErrorWithoutFallback) {
  shell_.set_app_mode(AppMode::MenuBarOnly);
  shell_.fail_create = "no more windows";
  auto opened = open("hosts");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no more windows");
  // A failed build must leave no fallback timer behind.
  EXPECT_EQ(shell_.pending(), 0u);
  // Regular mode and the icon were asked for before the build, and stay.
  EXPECT_EQ(shell_.app_mode(), AppMode::Regular);
  EXPECT_EQ(shell_.app_icons.size(), 1u);
  EXPECT_EQ(log_.lines().size(), 1u);  // the INFO line alone
}

TEST_F(PreferencesTest, ClosingReturnsToTheTrayAndTheNextOpenBuildsAFreshWindow) {
  shell_.set_app_mode(AppMode::MenuBarOnly);
  ASSERT_TRUE(open("hosts"));
  // Runs the first window's fallback out before the close, so that it cannot be what acts on the
  // second window.
  shell_.advance(1500ms);
  shell_.destroy(kPreferences);
  // The test hands over the Destroyed event itself, after the window is gone; the hook is what
  // restores the menu bar mode.
  window_event_hook(app_, kPreferences, platform::WindowEvent::Destroyed);
  EXPECT_EQ(shell_.app_mode(), AppMode::MenuBarOnly);

  ASSERT_TRUE(open(std::nullopt));
  ASSERT_NE(window(), nullptr);
  EXPECT_FALSE(window()->visible);
  EXPECT_EQ(window()->spec.url, "preferences.html");
  // The first tab went into the address and the second open built a window, so neither needed a
  // script.
  EXPECT_TRUE(shell_.evals.empty());
  EXPECT_EQ(shell_.app_mode(), AppMode::Regular);
}

}  // namespace
}  // namespace tarnwick::app
