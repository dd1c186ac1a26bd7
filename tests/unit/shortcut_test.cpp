// The global shortcut on the fake shell: what a press does with the configuration on disk, releases, the
// start-up registration, and set_hotkey with its fall-back to the default.
#include "app/shortcut.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/panels.hpp"
#include "app/startup.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogTail;

// A std::string copy of the constant, used as the key of the fake's refusals and inside the
// expected JSON and lists.
const std::string kDefault(kDefaultShortcut);

// Points XDG_CONFIG_HOME at a scratch folder, so the configuration a press reads is the one
// store_config wrote there, not that of the user who runs the tests. Without a call to
// store_config there is no file, which is the first-run case.
class Shortcut : public ::testing::Test {
 protected:
  Shortcut() : config_home("XDG_CONFIG_HOME", scratch.path().string()), app(shell) {
    shell.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    shell.add_window("popover");
    shell.window("popover")->outer = platform::PhysicalSize{366, 500};
    configure_popover_panel(app);
  }

  void store_config(std::string_view text) { scratch.write("com.tarnwick.app/config.json", text); }
  bool popover_visible() { return shell.is_visible("popover"); }
  platform::FakeShortcuts& keys() { return shell.shortcut_keys; }

  // Declaration order matters here, because members are built from top to bottom and destroyed in
  // reverse: config_home needs the path of scratch, and app holds on to shell, so scratch and
  // shell must come first and go last.
  testing::ScratchFolder scratch{"tarnwick-shortcut"};
  testing::ScopedEnv config_home;
  platform::FakeShell shell;
  App app;
  LogTail log;
};

// --- a press, by what the configuration on disk says

struct PressCase {
  // One configuration and the outcome of a press under it. The expected line names the two
  // conditions, immediate and has_host, that lead to the popover when either is false.
  const char* name;
  std::optional<const char*> config;  // nothing: no config.json
  bool beams;                         // else it toggles the popover
  const char* line;
};

class ShortcutPress : public Shortcut, public ::testing::WithParamInterface<PressCase> {};

TEST_P(ShortcutPress, BeamsAtOnceOrTogglesThePopover) {
  if (GetParam().config) store_config(*GetParam().config);
  ASSERT_TRUE(register_default_shortcut(app));
  // The press must find a registered shortcut: press returns false for an accelerator that is not
  // registered, as SetHotkeyReplacesTheDefault shows.
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();

  EXPECT_TRUE(log.has("INFO", GetParam().line)) << GetParam().line;
  if (GetParam().beams) {
    ASSERT_EQ(shell.evals.size(), 1u);
    EXPECT_EQ(shell.evals[0].label, "popover");
    EXPECT_EQ(shell.evals[0].script, "window.twBeam && window.twBeam()");
    EXPECT_FALSE(popover_visible()) << "the page decides whether the popover shows";
  } else {
    EXPECT_THAT(shell.evals, IsEmpty());
    EXPECT_TRUE(popover_visible());
    // With the monitor 1920 wide and the popover 366 wide, x is 1920 - 366 - 8 = 1546, which
    // leaves a gap of 8 at the right edge; y is 26.
    EXPECT_EQ(shell.window("popover")->position, (std::pair<std::int32_t, std::int32_t>{1920 - 366 - 8, 26}))
        << "shown top right, without an anchor";
  }
  // The expected line is the whole log, so neither branch may add a second one on this path.
  EXPECT_EQ(log.lines().size(), 1u);
}

// A beam needs both an added host and the immediate setting, which counts as true when the file
// does not give it. The text of UnreadableConfig breaks off after a comma, so it is not valid
// JSON; its "web" is ignored and the press acts as on a first run.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutPress,
    ::testing::Values(PressCase{"FirstRun", std::nullopt, false,
                                "shortcut pressed → toggle popover (immediate=true, has_host=false)"},
                      PressCase{"ImmediateWithAHost", R"({"addedIds":["web"],"settings":{"immediate":true}})", true,
                                "shortcut pressed → immediate beam"},
                      PressCase{"ImmediateByDefaultWithAHost", R"({"addedIds":["web"]})", true,
                                "shortcut pressed → immediate beam"},
                      PressCase{"NotImmediate", R"({"addedIds":["web","db"],"settings":{"immediate":false}})", false,
                                "shortcut pressed → toggle popover (immediate=false, has_host=true)"},
                      PressCase{"NoHostAdded", R"({"addedIds":[],"settings":{"immediate":true}})", false,
                                "shortcut pressed → toggle popover (immediate=true, has_host=false)"},
                      PressCase{"UnreadableConfig", R"({"addedIds":["web"],)", false,
                                "shortcut pressed → toggle popover (immediate=true, has_host=false)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Shortcut, PressesToggleAndReleasesDoNothing) {
  ASSERT_TRUE(register_default_shortcut(app));
  keys().press(kDefault);
  keys().release(kDefault);
  EXPECT_TRUE(popover_visible());
  // The second press hides what the first one showed. The checks after the releases would fail if
  // a release toggled too, since the popover would then flip back at once.
  keys().press(kDefault);
  EXPECT_FALSE(popover_visible());
  keys().release(kDefault);
  EXPECT_FALSE(popover_visible());
  EXPECT_EQ(log.count("INFO", "shortcut pressed → toggle popover (immediate=true, has_host=false)"), 2u);
  EXPECT_EQ(log.lines().size(), 2u) << "a release writes nothing";
}

TEST_F(Shortcut, ReadsTheConfigurationOnEveryPress) {
  ASSERT_TRUE(register_default_shortcut(app));
  keys().press(kDefault);
  EXPECT_TRUE(popover_visible());
  // The file changes after registration and after a press, with nothing told to the app. Had the
  // press used the earlier configuration, it would have toggled the popover and hidden it; that it
  // stays visible and one script is evaluated shows the new content was read.
  store_config(R"({"addedIds":["web"]})");
  keys().press(kDefault);
  EXPECT_TRUE(popover_visible()) << "the beam branch leaves the popover alone";
  EXPECT_EQ(shell.evals.size(), 1u);
}

TEST_F(Shortcut, ABeamTriggerThatFailsIsAWarning) {
  store_config(R"({"addedIds":["web"]})");
  shell.fail_eval = "ReferenceError: boom";
  ASSERT_TRUE(register_default_shortcut(app));
  keys().press(kDefault);
  shell.run_ready();
  EXPECT_TRUE(log.has("WARN", "immediate-beam eval failed: ReferenceError: boom"));
}

TEST_F(Shortcut, WithoutAPopoverWindowTheBeamBranchOnlyLogs) {
  store_config(R"({"addedIds":["web"]})");
  // The window goes but the configuration still asks for a beam. The press must cope with the
  // missing window: it logs its usual line, evaluates nothing and gives no warning.
  shell.destroy("popover");
  ASSERT_TRUE(register_default_shortcut(app));
  keys().press(kDefault);
  shell.run_ready();
  EXPECT_THAT(shell.evals, IsEmpty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "shortcut pressed → immediate beam");
}

// --- a beaming press that the popover's page cannot take yet (loading, reloading, still starting)

class ShortcutWhileThePageStarts : public Shortcut {
 protected:
  // Registration is checked with EXPECT because GoogleTest's ASSERT macros return from the
  // function, which a constructor does not allow. The answer lambda reads the flag at each
  // evaluation, so a test can make the page ready in the middle of a wait by setting it.
  ShortcutWhileThePageStarts() {
    store_config(R"({"addedIds":["web"]})");
    // The page's answer: "null" while it has no trigger yet, "true" once its trigger took the press.
    shell.eval_answer = [this](const platform::FakeShell::Eval&) { return ready ? "true" : "null"; };
    EXPECT_TRUE(register_default_shortcut(app));
  }
  // Offers are counted as evaluated scripts: one offer is one evaluation in the popover's page.
  std::size_t offers() const { return shell.evals.size(); }

  bool ready = false;
};

TEST_F(ShortcutWhileThePageStarts, APressIsOfferedAgainUntilThePageTakesItAndThenNoMore) {
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  EXPECT_EQ(offers(), 1u);
  EXPECT_TRUE(log.has("INFO", "shortcut press waits for the popover's page"));
  // One offer at the press and one for each of the five intervals make six.
  shell.advance(kPressOfferedAgainAfter * 5);
  EXPECT_EQ(offers(), 6u);
  EXPECT_FALSE(popover_visible()) << "the page, not the native side, decides what the press shows";

  ready = true;
  shell.advance(kPressOfferedAgainAfter);
  EXPECT_EQ(offers(), 7u);
  EXPECT_TRUE(log.has("INFO", "shortcut press taken by the popover's page"));
  // Thirty seconds is longer than the 20 s for which a waiting press is kept, so a timer left
  // running after the press was taken would show up here as an eighth offer.
  shell.advance(std::chrono::seconds(30));
  EXPECT_EQ(offers(), 7u) << "a press is acted on once";
  for (const auto& eval : shell.evals) EXPECT_EQ(eval.script, "window.twBeam && window.twBeam()");
  EXPECT_EQ(log.count("INFO", "shortcut press waits for the popover's page"), 1u);
}

// A second press during the wait joins the one that is waiting. The first press makes one offer,
// the second adds none, and three intervals add three, which gives four; a queue of presses would
// offer more and could start two beams once the page is ready.
TEST_F(ShortcutWhileThePageStarts, PressesWhileOneWaitsCountAsThatOne) {
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  keys().release(kDefault);
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  shell.advance(kPressOfferedAgainAfter * 3);
  EXPECT_EQ(offers(), 4u) << "one offer per turn, not one per press";
  EXPECT_EQ(log.count("INFO", "shortcut pressed → immediate beam"), 2u) << "each press is logged";

  ready = true;
  // The fifth offer is the one the page takes. The further second shows that the joined press did
  // not leave an offer of its own behind.
  shell.advance(kPressOfferedAgainAfter);
  shell.advance(std::chrono::seconds(1));
  EXPECT_EQ(offers(), 5u);
  // Once taken, the next press is a press of its own.
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  EXPECT_EQ(offers(), 6u);
}

TEST_F(ShortcutWhileThePageStarts, APressThePageNeverTakesIsDroppedWithAWarningAndTheNextStartsAfresh) {
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  // One interval more than the keeping time, so that a turn falls after the limit and can notice
  // that the press is too old.
  shell.advance(kPressKeptFor + kPressOfferedAgainAfter);
  EXPECT_TRUE(log.has("WARN", "shortcut press dropped: the popover's page did not take it within 20 s"));
  const std::size_t offered = offers();
  shell.advance(std::chrono::seconds(5));
  EXPECT_EQ(offers(), offered) << "given up on";

  // The page becomes ready only after the press was given up. The new press makes a single offer,
  // which is taken at once, so nothing of the dropped press comes back with it.
  ready = true;
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  EXPECT_EQ(offers(), offered + 1);
}

TEST_F(ShortcutWhileThePageStarts, AnEvaluationThatFailsIsWarnedOnceAndTheEndedPageIsAskedAgain) {
  // A web process that ended takes its page with it: the evaluation fails until the page is loaded again.
  shell.fail_eval = "the web process ended";
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  // The press and the two intervals after it all fall while evaluation fails, yet the log must
  // hold a single warning. A failure does not end the wait either: once evaluation works again,
  // the next interval delivers the same press.
  shell.advance(kPressOfferedAgainAfter * 2);
  EXPECT_EQ(log.count("WARN", "immediate-beam eval failed: the web process ended"), 1u);
  shell.fail_eval.clear();
  ready = true;
  shell.advance(kPressOfferedAgainAfter);
  EXPECT_TRUE(log.has("INFO", "shortcut press taken by the popover's page"));
  const std::size_t offered = offers();
  shell.advance(std::chrono::seconds(1));
  EXPECT_EQ(offers(), offered);
}

TEST_F(ShortcutWhileThePageStarts, APopoverWindowThatGoesAwayEndsTheWait) {
  ASSERT_TRUE(keys().press(kDefault));
  shell.run_ready();
  // With the window gone there is no page left to ask, so the count stays at the one offer made
  // before. The waiting state kept in the app must be cleared as well, or a later press would be
  // taken for one that is already waiting.
  shell.destroy("popover");
  shell.advance(std::chrono::seconds(1));
  EXPECT_EQ(offers(), 1u);
  EXPECT_FALSE(app.beam_press);
}

TEST_F(Shortcut, StartUpRegistersTheDefaultWithTheHandler) {
  register_startup_shortcut(app);
  EXPECT_THAT(keys().registered, ElementsAre(kDefault));
  EXPECT_TRUE(keys().has_handler());
  // A successful start-up registration is silent, unlike set_hotkey, which logs the accelerator it
  // has set.
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(Shortcut, AStartUpRefusalIsLoggedAndStartGoesOn) {
  // The fake refuses an accelerator listed here and returns the given text as the error. The
  // start-up function reports it in the log alone, so the program can run on without a shortcut.
  keys().refusals[kDefault] = "the shortcut \"CmdOrCtrl+Shift+7\" is taken: another program holds these keys";
  register_startup_shortcut(app);
  EXPECT_THAT(keys().registered, IsEmpty());
  EXPECT_TRUE(log.has("ERROR", "global shortcut CmdOrCtrl+Shift+7 could not be registered at start-up: the shortcut "
                               "\"CmdOrCtrl+Shift+7\" is taken: another program holds these keys"));
}

// --- the connection a shortcut beam will share, opened at the press

struct TargetCase {
  const char* name;
  const char* config;
  std::optional<const char*> target;  // nothing: no connection is opened
};

class ShortcutConnection : public Shortcut, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ShortcutConnection, IsOpenedForTheHostThePageBeamsTo) {
  // The callback refers to this local list while app belongs to the fixture and outlives it, so no
  // press may follow once the test body has ended.
  std::vector<std::string> opened;
  app.prepare_connection = [&](std::string target) { opened.push_back(std::move(target)); };
  store_config(GetParam().config);
  ASSERT_TRUE(register_default_shortcut(app));
  // The check follows without running the shell's loop: the connection is asked for during the
  // press itself, ahead of the page's beam.
  ASSERT_TRUE(keys().press(kDefault));
  if (GetParam().target) {
    EXPECT_THAT(opened, ElementsAre(*GetParam().target));
  } else {
    EXPECT_THAT(opened, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutConnection,
    ::testing::Values(
        TargetCase{"TheDefaultHost", R"({"addedIds":["web","db"],"defaultId":"db"})", "db"},
        TargetCase{"ElseTheFirstAdded", R"({"addedIds":["web","db"],"defaultId":null})", "web"},
        TargetCase{"AHostAddedByHandByItsAddress",
                   R"({"addedIds":["web","box"],"defaultId":"box","manualHosts":[{"id":"box","name":"Box",)"
                   R"("user":"me","address":"10.0.0.2","online":true,"manual":true}]})",
                   "me@10.0.0.2"},
        // The popover beams to a default host that is not added, so the connection goes there too.
        TargetCase{"ADefaultThatIsNotAdded", R"({"addedIds":["web"],"defaultId":"old"})", "old"},
        // The shortcut only toggles the popover: no beam follows the press by itself.
        TargetCase{"NotImmediate", R"({"addedIds":["web"],"settings":{"immediate":false}})", std::nullopt},
        TargetCase{"NoHost", R"({"addedIds":[]})", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// --- set_hotkey

TEST_F(Shortcut, SetHotkeyReplacesTheDefault) {
  ASSERT_TRUE(register_default_shortcut(app));
  auto set = set_hotkey(app, "Ctrl+Alt+K");
  ASSERT_TRUE(set) << set.error();
  EXPECT_THAT(keys().registered, ElementsAre("Ctrl+Alt+K"));
  // Clearing happens once, in set_hotkey; registering the default at the start does not clear
  // anything.
  EXPECT_EQ(keys().unregisters, 1);
  EXPECT_TRUE(log.has("INFO", "global shortcut set to 'Ctrl+Alt+K'"));
  EXPECT_FALSE(keys().press(kDefault)) << "the default no longer fires";
  ASSERT_TRUE(keys().press("Ctrl+Alt+K"));
  EXPECT_TRUE(popover_visible()) << "the new shortcut reaches the same handler";
}

// Asking for the accelerator already in force is not skipped. It is cleared and registered again,
// so the list still holds one entry, and both calls are logged.
TEST_F(Shortcut, SetHotkeyWithTheRegisteredAcceleratorRegistersItAgain) {
  ASSERT_TRUE(register_default_shortcut(app));
  ASSERT_TRUE(set_hotkey(app, kDefault));
  ASSERT_TRUE(set_hotkey(app, kDefault));
  EXPECT_THAT(keys().registered, ElementsAre(kDefault));
  EXPECT_EQ(log.count("INFO", "global shortcut set to 'CmdOrCtrl+Shift+7'"), 2u);
}

TEST_F(Shortcut, ARefusedAcceleratorFallsBackToTheDefaultAndReturnsItsError) {
  ASSERT_TRUE(register_default_shortcut(app));
  keys().refusals["Hyper+K"] = "unknown key or modifier \"Hyper\" in the shortcut \"Hyper+K\"";
  auto set = set_hotkey(app, "Hyper+K");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "unknown key or modifier \"Hyper\" in the shortcut \"Hyper+K\"");
  // The old shortcut is cleared before the new one is tried, so after the refusal nothing is
  // registered and the default has to be registered a second time. That is why it appears at both
  // ends of the attempts.
  EXPECT_THAT(keys().attempts, ElementsAre(kDefault, "Hyper+K", kDefault));
  EXPECT_THAT(keys().registered, ElementsAre(kDefault));
  EXPECT_TRUE(log.has("ERROR",
                      "set_hotkey 'Hyper+K' failed: unknown key or modifier \"Hyper\" in the shortcut \"Hyper+K\" "
                      "— fell back to CmdOrCtrl+Shift+7"));
  EXPECT_FALSE(log.has("INFO", "global shortcut set to 'Hyper+K'"));
  // The reply carries the error of the requested accelerator together with what is registered now,
  // which after the fall-back is the default and not the text the page asked for.
  EXPECT_EQ(refusal_reply(app, set.error()), (nlohmann::json{{"error", set.error()}, {"inForce", kDefault}}))
      << "the page learns that the default is in force";
}

TEST_F(Shortcut, WhenTheDefaultIsRefusedTooNothingIsRegistered) {
  ASSERT_TRUE(register_default_shortcut(app));
  keys().refusals["Ctrl+Alt+K"] = "taken K";
  keys().refusals[kDefault] = "taken 7";
  auto set = set_hotkey(app, "Ctrl+Alt+K");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "taken K") << "the caller learns why its own accelerator failed";
  EXPECT_THAT(keys().registered, IsEmpty());
  EXPECT_TRUE(log.has("ERROR",
                      "set_hotkey 'Ctrl+Alt+K' failed: taken K; default fallback CmdOrCtrl+Shift+7 also failed: "
                      "taken 7"));
  EXPECT_EQ(refusal_reply(app, set.error()), (nlohmann::json{{"error", "taken K"}, {"inForce", nullptr}}))
      << "no page may say that the default is in force";
  // The status names the accelerator the caller asked for and its error, not the default that was
  // refused after it; the refusal of the default appears in the log line alone.
  EXPECT_EQ(shortcut_status(app),
            (nlohmann::json{{"inForce", nullptr}, {"refused", {{"accelerator", "Ctrl+Alt+K"}, {"error", "taken K"}}}}));
}

TEST_F(Shortcut, TheStatusFollowsEveryRegistrationFromStartUpOn) {
  keys().refusals[kDefault] = "taken 7";
  ASSERT_FALSE(register_default_shortcut(app));
  EXPECT_EQ(shortcut_status(app),
            (nlohmann::json{{"inForce", nullptr}, {"refused", {{"accelerator", kDefault}, {"error", "taken 7"}}}}))
      << "a start-up refusal stands until a shortcut is registered";
  // A successful registration replaces the whole status: the new accelerator is in force and the
  // start-up refusal is gone, even though the default would still be refused.
  ASSERT_TRUE(set_hotkey(app, "Ctrl+Alt+K"));
  EXPECT_EQ(shortcut_status(app), (nlohmann::json{{"inForce", "Ctrl+Alt+K"}, {"refused", nullptr}}));
}

TEST_F(Shortcut, AFailedClearingIsAWarningAndRegistrationGoesOn) {
  // Failing to clear does not stop set_hotkey: it warns and still tries the new accelerator.
  // Nothing was registered before this call, so the list holds just the new one.
  keys().fail_unregister = "no display";
  auto set = set_hotkey(app, "Ctrl+Alt+K");
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(log.has("WARN", "unregister global shortcuts failed: no display"));
  EXPECT_THAT(keys().registered, ElementsAre("Ctrl+Alt+K"));
}

}  // namespace
}  // namespace tarnwick::app
