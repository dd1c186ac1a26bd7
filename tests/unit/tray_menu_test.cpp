// The tray icon "main", its menu and handlers, the menu refresh and the onboarding restart, on the fake shell.
#include "app/tray_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/first_run.hpp"
#include "app/preferences.hpp"
#include "engine/config.hpp"
#include "engine/i18n.hpp"
#include "engine/tray.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using platform::ButtonState;
using platform::MenuItem;
using platform::MouseButton;
using platform::TrayEvent;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A menu as the labels of its entries, "—" for the separator, so a failure reads like the menu.
std::vector<std::string> labels(const platform::TrayMenu& menu) {
  std::vector<std::string> out;
  // The kind alone decides, so the Quit entry still shows its label.
  for (const auto& item : menu) out.push_back(item.kind == MenuItem::Kind::Separator ? "—" : item.label);
  return out;
}

// A popover panel on a 1920 × 1080 monitor, config.json in a folder of the test's own, and the tray icon
// built as the set-up step builds it.
class TrayMenuTest : public ::testing::Test {
 protected:
  // The 1920 wide monitor at scale 1.0 and the 366 wide popover are what the expected positions in
  // the tests below are worked out from. If an ASSERT fails here, GoogleTest skips the test's
  // body.
  void SetUp() override {
    shell_.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    auto& popover = shell_.add_window(std::string(kPopover));
    popover.outer = platform::PhysicalSize{366, 540};
    ASSERT_TRUE(shell_.make_panel(kPopover));
  }
  // Tests call this before the code that reads the language. A failed ASSERT in here leaves only
  // this helper; the calling test carries on.
  void store_locale(const std::string& code) {
    nlohmann::json document = {
        {"addedIds", nlohmann::json::array()},
        {"settings",
         {{"immediate", true}, {"locale", code}, {"sentence", "Use this screenshot: {path}"}, {"copySentence", true}}}};
    ASSERT_TRUE(config::set_config(document));
  }
  fs::path config_file() const { return root_ / "com.tarnwick.app" / "config.json"; }

  // The first call builds the icon and later calls return the same one. A locale or a shell
  // setting that should affect the build must therefore be in place before the first call. EXPECT
  // is used because ASSERT cannot return from a function with a result.
  platform::FakeTrayIcon& icon() {
    if (!shell_.tray_icons.icon(tray::kIconId)) {
      EXPECT_TRUE(build_tray_icon(app_));
    }
    return *shell_.tray_icons.icon(tray::kIconId);
  }
  const platform::FakeShell::Window& popover() { return *shell_.window(kPopover); }

  testing::ScratchFolder scratch_{"tarnwick-tray"};
  // The order of these members matters: the folder comes first, then its path, then the
  // environment variable that sends config.json there, and only then the shell and the app that
  // uses it.
  fs::path root_ = scratch_.path();
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.string()};
  platform::FakeShell shell_;
  App app_{shell_};
  testing::LogTail log_;
};

// --- the menu

struct MenuCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* language;
  std::vector<std::string> labels;
};

class TrayMenuLabels : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuLabels, FollowTheLanguageGiven) { EXPECT_EQ(labels(tray_menu(GetParam().language)), GetParam().labels); }

// Also the menu expected when a refresh is given an unknown language.
const std::vector<std::string> kEnglish = {"Open Tarnwick", "Preferences…", "Restart onboarding", "—", "Quit Tarnwick"};

// "system" is not resolved to a real language at this level, and the codes are matched with their
// case: "fr" is French while "FR" is English.
INSTANTIATE_TEST_SUITE_P(
    Languages, TrayMenuLabels,
    ::testing::Values(
        MenuCase{"french",
                 "fr",
                 {"Ouvrir Tarnwick", "Préférences…", "Recommencer la configuration", "—", "Quitter Tarnwick"}},
        MenuCase{"korean", "ko", {"Tarnwick 열기", "환경설정…", "온보딩 다시 시작", "—", "Tarnwick 종료"}},
        MenuCase{"english", "en", kEnglish},
        // Whatever a page sends goes to the table as it is: anything not among the eight codes is English.
        MenuCase{"unsupported", "it", kEnglish}, MenuCase{"system", "system", kEnglish},
        MenuCase{"empty", "", kEnglish}, MenuCase{"capitals", "FR", kEnglish}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TrayMenu, HasTheThreeIdsTheAcceleratorAndTheShellsOwnItems) {
  platform::TrayMenu menu = tray_menu("en");
  ASSERT_EQ(menu.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& item : menu) ids.push_back(item.id);
  // The separator and the Quit entry carry no id, so neither can be told apart by it. Quit is
  // recognised by its kind, and tray_menu_handler has no "quit" of its own.
  EXPECT_THAT(ids, ElementsAre("open", "prefs", "restart_onboarding", "", ""));
  EXPECT_EQ(menu[0].accelerator, std::nullopt);
  EXPECT_EQ(menu[1].accelerator, "CmdOrCtrl+Comma");
  EXPECT_EQ(menu[2].accelerator, std::nullopt);
  EXPECT_EQ(menu[3].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(menu[4].kind, MenuItem::Kind::Quit);
  for (const auto& item : menu) EXPECT_TRUE(item.enabled);
}

// --- the icon

TEST_F(TrayMenuTest, IconIsBuiltIdleAsATemplateWithTheMenuInTheSettingsLanguage) {
  // Stored before icon(), because the menu's language is read while the icon is being built.
  store_locale("de");
  platform::FakeTrayIcon& built = icon();
  auto idle = tray::png(tray::Image::Idle);
  // The built image is held as a vector, so the bytes of the idle picture are copied into one to
  // compare them by content.
  EXPECT_EQ(built.built_image, std::vector<std::uint8_t>(idle.begin(), idle.end()));
  EXPECT_TRUE(built.built_template);
  EXPECT_EQ(built.tooltip, "Tarnwick");
  // With the menu kept off the left button, a left click is free to toggle the popover.
  EXPECT_FALSE(built.menu_on_left_click);
  EXPECT_EQ(labels(built.menu), labels(tray_menu("de")));
}

TEST_F(TrayMenuTest, ShellRefusingTheIconIsTheSetUpsError) {
  // The shell's text must come through unchanged as the error. build_tray_icon is called directly
  // because icon() expects the build to succeed.
  shell_.tray_icons.fail_build = "no tray today";
  auto built = build_tray_icon(app_);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray today");
}

TEST_F(TrayMenuTest, WithNoTrayAtAllTheIconIsBuiltAndThePopoverShownWithAWarning) {
  // Having no tray is a different case from a refused build: the call still succeeds, and the
  // popover is shown because there would be no icon to open it from.
  shell_.tray_icons.present = false;
  ASSERT_TRUE(build_tray_icon(app_));
  EXPECT_TRUE(shell_.tray_icons.icon(tray::kIconId)) << "a tray that starts later still finds it";
  EXPECT_TRUE(log_.has("WARN", "no system tray found (no XEmbed tray, no StatusNotifierItem watcher): showing the "
                               "popover"));
  EXPECT_TRUE(shell_.is_visible(kPopover));
}

TEST_F(TrayMenuTest, WithATrayThePopoverStaysHidden) {
  ASSERT_TRUE(build_tray_icon(app_));
  EXPECT_FALSE(shell_.is_visible(kPopover));
  EXPECT_FALSE(log_.has("WARN", "no system tray found"));
}

// The `flash` setting: off, a beam finds no icon to animate; on or unset, it finds the tray's.
TEST_F(TrayMenuTest, ABeamAnimatesTheIconUnlessFlashIsOff) {
  // With the icon built first, a null result further down can only come from the setting.
  icon();
  EXPECT_TRUE(beam_tray_icons(app_).find_tray_icon(tray::kIconId)) << "no config.json: the default, on";
  ASSERT_TRUE(config::set_config({{"settings", {{"flash", true}}}}));
  EXPECT_TRUE(beam_tray_icons(app_).find_tray_icon(tray::kIconId));
  ASSERT_TRUE(config::set_config({{"settings", {{"flash", false}}}}));
  // The icon still exists in the shell; only the lookup made for beams hides it. beam_tray_icons
  // is called again after each save, so each check sees the setting just stored.
  EXPECT_EQ(beam_tray_icons(app_).find_tray_icon(tray::kIconId), nullptr);
}

// --- clicks on the icon

TEST_F(TrayMenuTest, LeftClickShowsThePopoverUnderItAndTheNextOneHidesIt) {
  // An unhindered popover starts 322 to the left of the click, as the second click below shows.
  // Here that would be 1900 − 322 = 1578, past the limit of 1567, so the limit wins.
  icon().click(1900, 12);
  EXPECT_TRUE(popover().visible);
  // A click this close to the edge: the popover goes right until its card ends at the screen's edge, its
  // transparent margin past it (1920 − 366 + 13), so that the notch reaches the click.
  EXPECT_EQ(popover().position, std::pair(1567, 26));

  // Hidden first, as the next click would otherwise close the popover instead of placing it again.
  shell_.hide(kPopover);
  icon().click(1000, 12);
  // Away from the edge the click decides: 1000 − 322 = 678.
  EXPECT_EQ(popover().position, std::pair(678, 26));

  icon().click(1000, 12);
  EXPECT_FALSE(popover().visible);
}

struct IgnoredCase {
  const char* name;
  TrayEvent event;
};

// TrayMenuTest is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test base.
class TrayIgnoredEvents : public TrayMenuTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(TrayIgnoredEvents, LeaveThePopoverAlone) {
  icon().send(GetParam().event);
  EXPECT_FALSE(popover().visible);
  // Hidden is not enough: an unset position shows that the popover was not even moved.
  EXPECT_EQ(popover().position, std::nullopt);
}

// Each case differs in one respect from a left button release of kind Click: the kind, the button
// or the state. The point is the same 1000, 12 that opens the popover in the click test, so the
// place cannot be the reason it stays shut.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayIgnoredEvents,
    ::testing::Values(
        IgnoredCase{"left_press", {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down, 1000, 12}},
        IgnoredCase{"right_release", {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up, 1000, 12}},
        IgnoredCase{"middle_release", {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, 1000, 12}},
        IgnoredCase{"double_click", {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up, 1000, 12}},
        IgnoredCase{"enter", {TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up, 1000, 12}},
        IgnoredCase{"move", {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up, 1000, 12}},
        IgnoredCase{"leave", {TrayEvent::Kind::Leave, MouseButton::Left, ButtonState::Up, 1000, 12}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- menu choices

TEST_F(TrayMenuTest, OpenTogglesThePopoverAtItsPlaceWithoutAnchor) {
  ASSERT_TRUE(icon().choose("open"));
  EXPECT_TRUE(popover().visible);
  // With no click to hang from, the popover sits 8 from the right edge of the monitor: 1920 − 366
  // − 8 = 1546.
  EXPECT_EQ(popover().position, std::pair(1546, 26));
  ASSERT_TRUE(icon().choose("open"));
  EXPECT_FALSE(popover().visible);
}

TEST_F(TrayMenuTest, PreferencesOpensTheWindowWithoutTab) {
  ASSERT_TRUE(icon().choose("prefs"));
  ASSERT_TRUE(shell_.has_window(kPreferences));
  // No tab was asked for, so the address is the bare page with nothing after it.
  EXPECT_EQ(shell_.window(kPreferences)->spec.url, "preferences.html");
  EXPECT_TRUE(log_.has("INFO", "preferences opened (tab=None)"));
}

TEST_F(TrayMenuTest, PreferencesThatCannotBeBuiltIsLogged) {
  shell_.fail_create = "out of windows";
  // The choice counts as handled even though the window cannot be made; the failure shows up only
  // in the log.
  ASSERT_TRUE(icon().choose("prefs"));
  EXPECT_TRUE(log_.has("WARN", "open preferences (tray) failed: out of windows"));
}

TEST_F(TrayMenuTest, UnknownIdsDoNothing) {
  // Ids are matched with their case, so "Open" is not "open".
  tray_menu_handler(app_, "Open");
  tray_menu_handler(app_, "quit");
  tray_menu_handler(app_, "");
  // Lets work that was put off to the main loop run before the checks, so a late reaction would be
  // caught too.
  shell_.run_ready();
  EXPECT_FALSE(popover().visible);
  EXPECT_FALSE(shell_.has_window(kPreferences));
  EXPECT_TRUE(shell_.evals.empty());
  EXPECT_TRUE(log_.lines().empty());
}

// --- refresh_tray_menu

TEST_F(TrayMenuTest, RefreshUsesTheGivenLanguageElseTheSettingsOne) {
  store_locale("ja");
  icon();
  refresh_tray_menu(app_, "fr");
  refresh_tray_menu(app_, std::nullopt);
  // An unknown code does not fall back to the stored language: the result is English although the
  // settings say "ja". Only a missing code, as in the call above, reads the settings.
  refresh_tray_menu(app_, "zz");
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(icon().replaced.size(), 3u);
  EXPECT_EQ(labels(icon().replaced[0]), labels(tray_menu("fr")));
  EXPECT_EQ(labels(icon().replaced[1]), labels(tray_menu("ja")));
  EXPECT_EQ(labels(icon().replaced[2]), kEnglish);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(TrayMenuTest, RefreshWithoutTheIconDoesNothingQuietly) {
  // icon() is avoided on purpose here, as it would build the icon. The check below also shows that
  // a refresh does not create one.
  refresh_tray_menu(app_, "fr");
  EXPECT_EQ(shell_.tray_icons.icon(tray::kIconId), nullptr);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(TrayMenuTest, RefusedReplacementIsLoggedAndTheOldMenuStays) {
  // A copy, not a reference: a reference would follow the icon's menu and compare it with itself.
  platform::TrayMenu before = icon().menu;
  shell_.tray_icons.fail_set_menu = "menu busy";
  refresh_tray_menu(app_, "fr");
  EXPECT_EQ(icon().menu, before);
  // ElementsAre also demands that this is the only line in the log.
  EXPECT_THAT(log_.lines(),
              ElementsAre(::testing::Field(&testing::LogTail::Line::message, "refresh tray menu failed: menu busy")));
}

// --- restart_onboarding

// The log as its messages, oldest first.
std::vector<std::string> messages(const testing::LogTail& log) {
  // Levels are dropped, so tests that care about WARN or ERROR ask the log itself.
  std::vector<std::string> out;
  for (const auto& line : log.lines()) out.push_back(line.message);
  return out;
}

TEST_F(TrayMenuTest, RestartKeepsTheOldFileResetsEveryPageAndShowsThePopover) {
  store_locale("fr");
  // Read now, because the restart moves the file away.
  const std::string old_text = config::get_config().value().dump();
  // Together with the popover from SetUp this makes three pages, and the scripts below are
  // expected in the order the windows were added.
  shell_.add_window(std::string(kPreferences));
  shell_.add_window(std::string(kHud));
  // Stands for a shortcut the user chose earlier; the restart has to release it, not just add the
  // default one.
  ASSERT_TRUE(shell_.shortcut_keys.register_accelerator("Ctrl+Alt+B"));
  ASSERT_TRUE(icon().choose("restart_onboarding"));
  // The restart leaves part of its work to the main loop, so the pages and the popover are checked
  // only after this.
  shell_.run_ready();

  EXPECT_FALSE(fs::exists(config_file()));
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(config_file().parent_path())) copies.push_back(entry.path());
  // One entry in the folder means the old file was renamed and neither a new config.json nor a
  // leftover was written beside it.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].filename().string().starts_with("config.json.before-onboarding-")) << copies[0];
  // Both sides are parsed and dumped again, so the comparison is about content and not about the
  // file's layout.
  EXPECT_EQ(config::load_from(copies[0]).value().dump(), old_text);

  // Every page stops writing local storage before any clears it, then each clears it and reloads, so none
  // keeps the old document in memory or saves it back in between.
  std::vector<std::string> evals;
  for (const auto& eval : shell_.evals) evals.push_back(eval.label + ": " + eval.script);
  // Replacing the method on the prototype stops writes to both local and session storage in that
  // page. It lasts until the reload, which gives the page a fresh prototype.
  const std::string stop = "void (Storage.prototype.setItem = function () {});";
  // The finally makes the page reload even when clearing the storage throws.
  const std::string reset = "try { window.localStorage.clear(); } finally { window.location.reload(); }";
  EXPECT_THAT(evals, ElementsAre("popover: " + stop, "preferences: " + stop, "hud: " + stop, "popover: " + reset,
                                 "preferences: " + reset, "hud: " + reset));
  // The default shortcut, the one every reloaded page shows, is the one in force.
  EXPECT_THAT(shell_.shortcut_keys.registered, ElementsAre("CmdOrCtrl+Shift+7"));
  EXPECT_TRUE(popover().visible);
  EXPECT_EQ(popover().position, std::pair(1546, 26));
  EXPECT_THAT(messages(log_),
              ElementsAre("onboarding restarted (config + localStorage cleared)",
                          "config.json kept as " + copies[0].string(), "global shortcut set to 'CmdOrCtrl+Shift+7'"));
}

TEST_F(TrayMenuTest, AfterARestartNothingIsStoredUntilTheFirstRunEnds) {
  store_locale("fr");
  // No run_ready follows: the refusal must hold as soon as the call returns, before any page has
  // reloaded.
  restart_onboarding(app_);
  // A page that saved its old document just before it reloaded, and the first run's own saves on the way.
  auto stale = store_config(app_, {{"addedIds", {"prod"}}, {"setupComplete", true}});
  // A document with setupComplete set is refused like the one below without it, so that flag in a
  // save does not end the waiting.
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kAwaitingFirstRun);
  EXPECT_FALSE(store_config(app_, {{"hotkey", {"ctrl", "opt", "b"}}}));
  EXPECT_FALSE(fs::exists(config_file()));
  // A missing file is not an error: it reads as a JSON null.
  EXPECT_EQ(config::get_config().value(), nlohmann::json(nullptr));

  const nlohmann::json chosen = {{"addedIds", {"new-box"}}, {"setupComplete", true}};
  // This call both stores the document and lifts the refusal, where store_config with much the
  // same content was turned away.
  ASSERT_TRUE(finish_first_run(app_, chosen));
  EXPECT_EQ(config::get_config().value(), chosen);
  // From now on every save is stored again.
  ASSERT_TRUE(store_config(app_, {{"addedIds", {"new-box", "other"}}}));
  EXPECT_EQ(config::read().addedIds, (std::vector<std::string>{"new-box", "other"}));
}

TEST_F(TrayMenuTest, RestartWithThePopoverOpenReloadsItInPlace) {
  shell_.show_panel(kPopover);
  // Deliberately not the 1546 of the default place, so that a popover moved by the restart would
  // be noticed.
  shell_.set_position(kPopover, 700, 26);
  restart_onboarding(app_);
  shell_.run_ready();
  // One page gets two scripts: the one that stops its writes and the one that clears and reloads.
  EXPECT_EQ(shell_.evals.size(), 2u);
  EXPECT_TRUE(popover().visible);
  EXPECT_EQ(popover().position, std::pair(700, 26));
  // The single show is the test's own show_panel, so the restart did not show an already open
  // popover again.
  EXPECT_EQ(popover().panel_shows, 1);
  // No config.json to keep: no line about it, and no WARN either.
  EXPECT_THAT(messages(log_), ElementsAre("onboarding restarted (config + localStorage cleared)",
                                          "global shortcut set to 'CmdOrCtrl+Shift+7'"));
}

TEST_F(TrayMenuTest, RestartWithoutPopoverStillKeepsTheConfigAside) {
  store_locale("fr");
  // The popover was the only window, so no page is left to reset, yet the file must still be moved
  // aside.
  shell_.destroy(kPopover);
  restart_onboarding(app_);
  shell_.run_ready();
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_TRUE(shell_.evals.empty());
  EXPECT_EQ(log_.lines().size(), 3u);  // restarted, kept as, shortcut; no WARN
}

TEST_F(TrayMenuTest, RestartWhenThePageCannotBeReachedIsLoggedAndGoesOn) {
  // The failure is reported for each script, but the shell still records what it was asked to run.
  shell_.fail_eval = "page crashed";
  restart_onboarding(app_);
  shell_.run_ready();
  EXPECT_TRUE(log_.has("WARN", "onboarding reset eval failed: page crashed"));
  // A failed first script must not cancel the second, so both are counted.
  EXPECT_EQ(shell_.evals.size(), 2u) << "the reload is still asked for";
  EXPECT_TRUE(popover().visible);
}

}  // namespace
}  // namespace tarnwick::app
