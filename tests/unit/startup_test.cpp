// The set-up step, the window-event hook, quitting, the panic hook chain and the context thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "app/startup.hpp"
#include "platform/blocking.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/panic.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

// Puts the panic hook chain back as it was, so one test's hooks do not reach the next.
class PanicHookGuard {
 public:
  // The hook is taken and at once put back, so the test starts with the chain it found while
  // saved_ keeps it for the destructor.
  PanicHookGuard() : saved_(platform::take_panic_hook()) { platform::set_panic_hook(saved_); }
  ~PanicHookGuard() { platform::set_panic_hook(saved_); }

 private:
  platform::PanicHook saved_;
};

class Startup : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: scratch must exist before its path goes into
  // XDG_CONFIG_HOME, and shell before app, which is handed it. They go in reverse order, so hooks,
  // declared first, restores the chain last.
  Startup() : config_home("XDG_CONFIG_HOME", scratch.path().string()), app(shell) {
    shell.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    // Both are only added as windows here. The first set-up test expects to find them as panels
    // once setup has run.
    shell.add_window("popover");
    shell.add_window("hud", false);
  }
  PanicHookGuard hooks;
  testing::LogTail log;
  // The set-up step reads config.json and keeps the autostart entry in step: both in a folder of the test's.
  testing::ScratchFolder scratch{"tarnwick-startup"};
  testing::ScopedEnv config_home;
  platform::FakeShell shell;
  App app;
};

TEST_F(Startup, StartLineNamesVersionSystemAndProcessor) {
#if defined(__x86_64__)
  // The version is written out here and below, so a new version number means changing both lines.
  EXPECT_EQ(start_line(), "Tarnwick 0.1.5 started (linux x86_64)");
#endif
  EXPECT_THAT(start_line(), ::testing::StartsWith("Tarnwick 0.1.5 started (linux "));
}

TEST_F(Startup, SetupLogsTheStartLineFirstAndLeavesHiddenPanelsInMenuBarOnlyMode) {
  ASSERT_TRUE(setup(app));
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().level, "INFO");
  EXPECT_EQ(lines.front().message, start_line());
  EXPECT_EQ(shell.app_mode(), platform::AppMode::MenuBarOnly);
  EXPECT_TRUE(shell.has_panel("popover"));
  EXPECT_TRUE(shell.has_panel("hud"));
  EXPECT_FALSE(shell.is_visible("popover"));
  EXPECT_FALSE(shell.is_visible("hud"));
}

TEST_F(Startup, TheStartUpShortcutIsRegisteredAfterTheLogIsSetUpSoARefusalReachesIt) {
  // Refusals are keyed by the accelerator, and the text given here must come out unchanged at the
  // end of the log line below.
  shell.shortcut_keys.refusals["CmdOrCtrl+Shift+7"] = "the shortcut \"CmdOrCtrl+Shift+7\" is taken";
  ASSERT_TRUE(setup(app)) << "another program holding the keys does not stop the start";
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, start_line());
  EXPECT_TRUE(log.has("ERROR", "global shortcut CmdOrCtrl+Shift+7 could not be registered at start-up: the shortcut "
                               "\"CmdOrCtrl+Shift+7\" is taken"));
  // The refused accelerator is remembered while in_force stays false, so the state tells a refusal
  // from a working shortcut.
  EXPECT_EQ(app.shortcut.refused, "CmdOrCtrl+Shift+7");
  EXPECT_FALSE(app.shortcut.in_force);
}

TEST_F(Startup, SetupBringsTheAutostartEntryInStepWithTheStoredLaunchSetting) {
  // This has to be on disk before setup runs, because setup reads the launch setting from it.
  scratch.write("com.tarnwick.app/config.json", R"({"settings": {"launch": true}})");
  app.updates.program = "/opt/tarnwick/bin/tarnwick";
  ASSERT_TRUE(setup(app));
  // The line breaks on both sides make this match a whole line, so an extra argument after the
  // program's path would fail.
  EXPECT_THAT(testing::read_file(scratch / "autostart/com.tarnwick.app.desktop"),
              ::testing::HasSubstr("\nExec=/opt/tarnwick/bin/tarnwick\n"));
}

TEST_F(Startup, PanicsAfterSetupAreLoggedOnceThenReportedByThePreviousHook) {
  std::vector<std::string> reported;
  // Installed before setup, so that setup finds it as the previous hook and has to pass the panic
  // on to it.
  platform::set_panic_hook([&](std::string_view d) { reported.emplace_back(d); });
  ASSERT_TRUE(setup(app));
  platform::report_panic("index out of range");
  std::string description = platform::panic_description("index out of range");
  // The log has the description behind "PANIC: " and the earlier hook gets it bare. Counting
  // exactly one catches a hook that logs twice.
  EXPECT_EQ(log.count("ERROR", "PANIC: " + description), 1u);
  EXPECT_THAT(reported, ::testing::ElementsAre(description));
}

TEST_F(Startup, AJobThatThrowsIsOnePanicAndAFailedOutcome) {
  ASSERT_TRUE(setup(app));
  std::optional<platform::Outcome<int>> outcome;
  // The lambda names int as its return type because a body that only throws would otherwise be
  // deduced as void. The name "job" comes back in the panic message.
  platform::run_blocking(
      shell, "job", []() -> int { throw std::runtime_error("clipboard went away"); },
      [&](platform::Outcome<int> o) { outcome = o; });
  // The job has to be over before outcome is read, since the callback is what fills it.
  shell.join_jobs();
  ASSERT_TRUE(outcome);
  // Two layers: the optional holds a value once the callback has run, and the Outcome inside it is
  // false because the job threw.
  EXPECT_FALSE(*outcome);
  auto lines = log.lines();
  auto panics = std::count_if(lines.begin(), lines.end(), [](const auto& l) {
    return l.level == "ERROR" && l.message == "PANIC: thread 'job' panicked: clipboard went away";
  });
  EXPECT_EQ(panics, 1);
}

TEST_F(Startup, OnlyADestroyedPreferencesWindowReturnsToMenuBarOnly) {
  // Starting from Regular makes a wrong switch by the popover or the hud visible.
  shell.set_app_mode(platform::AppMode::Regular);
  window_event_hook(app, "popover", platform::WindowEvent::Destroyed);
  window_event_hook(app, "hud", platform::WindowEvent::Destroyed);
  EXPECT_EQ(shell.app_mode(), platform::AppMode::Regular);
  window_event_hook(app, "preferences", platform::WindowEvent::Destroyed);
  EXPECT_EQ(shell.app_mode(), platform::AppMode::MenuBarOnly);
}

TEST_F(Startup, QuitLogsAndExitsWithZero) {
  quit_app(app);
  EXPECT_EQ(shell.exit_status, 0);
  EXPECT_TRUE(log.has("INFO", "quit requested from the popover"));
}

TEST(ContextThread, RunsNamedWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  auto ran = run_on_thread(kContextThreadName, kContextThreadStack, [&] {
    // Linux thread names take at most 16 bytes with the closing zero, so 32 is ample.
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attributes;
    // This asks for the attributes of the running thread, not the defaults for new ones. What it
    // fills in must be destroyed again afterwards.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(name, kContextThreadName);
  EXPECT_GE(stack, kContextThreadStack);
  // The stack may come out somewhat larger than asked for. With the eight mebibytes of the test's
  // name, 8 MiB up to just under 9 MiB passes.
  EXPECT_LT(stack, kContextThreadStack + 1024 * 1024);
}

TEST(ContextThread, AThrowIsReportedAsThatThreadsPanic) {
  // These tests do without the Startup fixture, so this one needs a guard of its own.
  PanicHookGuard hooks;
  std::vector<std::string> reported;
  platform::set_panic_hook([&](std::string_view d) { reported.emplace_back(d); });
  auto ran = run_on_thread("build-context", kContextThreadStack, [] { throw std::logic_error("bad table"); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), ThreadFailure::Panicked);
  EXPECT_THAT(reported, ::testing::ElementsAre("thread 'build-context' panicked: bad table"));
}

TEST(ContextThread, AStackTooSmallToStartIsReported) {
  // One byte is below the smallest stack that pthreads accept, so the thread cannot be created and
  // the failure is CannotStart, not Panicked.
  auto ran = run_on_thread("tiny", 1, [] {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), ThreadFailure::CannotStart);
}

}  // namespace
}  // namespace tarnwick::app
