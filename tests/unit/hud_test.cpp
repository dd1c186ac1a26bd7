// The HUD's phases, its delayed hides and the generation counter that cancels them, on the fake shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/hud.hpp"
#include "app/panels.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The keys come out in alphabetical order, and an absent error is written as null. The test for
// window.hudUpdate in front keeps the script from throwing in a page that has not defined its hook
// yet.
TEST(HudScript, WrapsTheCompactUpdateObject) {
  EXPECT_EQ(hud_script("uploading", "box", std::nullopt),
            R"(window.hudUpdate && window.hudUpdate({"error":null,"host":"box","phase":"uploading"}))");
  EXPECT_EQ(hud_script("failed", "dev@10.0.0.2", "auth"),
            R"(window.hudUpdate && window.hudUpdate({"error":"auth","host":"dev@10.0.0.2","phase":"failed"}))");
}

TEST(HudScript, EscapesQuotesBackslashesAndControlsOnly) {
  EXPECT_EQ(hud_script("done", "a\"b\\c\n\x01", std::nullopt),
            R"(window.hudUpdate && window.hudUpdate({"error":null,"host":"a\"b\\c\n\u0001","phase":"done"}))");
  EXPECT_EQ(hud_script("done", "hôte-😀</script>", std::nullopt),
            R"(window.hudUpdate && window.hudUpdate({"error":null,"host":"hôte-😀</script>","phase":"done"}))");
}

// Builds an app with both windows and their panels on a fake shell whose clock moves only when a
// test advances it.
class Hud : public ::testing::Test {
 protected:
  // The windows are added before the panels are configured, because configuring works on windows
  // that exist. The monitor and the HUD's size also determine the position checked below.
  Hud() : app(shell) {
    shell.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    shell.add_window("popover").outer = platform::PhysicalSize{366, 540};
    shell.add_window("hud", false).outer = platform::PhysicalSize{721, 120};
    configure_popover_panel(app);
    configure_hud_panel(app);
  }
  // Returns a reference to the shell's own record, so each use sees the current state. The window
  // must exist.
  platform::FakeShell::Window& hud() { return *shell.window("hud"); }
  // Keeps only the HUD's scripts, in the order they were evaluated, so updates sent to the popover
  // do not disturb the comparison.
  std::vector<std::string> hud_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& e : shell.evals) {
      if (e.label == "hud") scripts.push_back(e.script);
    }
    return scripts;
  }
  // The host is fixed to "box", so tests that compare with this must start their phases for that
  // host.
  static std::string script(const char* phase, const char* error = nullptr) {
    return hud_script(phase, "box", error ? std::optional<std::string_view>(error) : std::nullopt);
  }

  // Declared before app because app is constructed from it; members are built in this order and
  // destroyed in reverse.
  platform::FakeShell shell;
  App app;
};

TEST_F(Hud, UploadingShowsTheHudAtTheTopCentreWithoutFocus) {
  hud_uploading(app, "box");
  EXPECT_FALSE(hud().visible);  // nothing happens until the main loop runs the task
  shell.run_ready();
  EXPECT_THAT(hud_scripts(), ElementsAre(script("uploading")));
  EXPECT_TRUE(hud().visible);
  EXPECT_FALSE(hud().focused);
  // The monitor is 1920 wide and the HUD 721, so the left edge is (1920 - 721) / 2 = 599.5, cut to
  // 599.
  EXPECT_EQ(hud().position, (std::pair<std::int32_t, std::int32_t>{599, 36}));
}

TEST_F(Hud, DoneHidesAfter1600Milliseconds) {
  hud_uploading(app, "box");
  shell.run_ready();
  hud_done(app, "box");
  // Advancing the clock also runs the tasks that are ready, so the "done" script appears without
  // another run_ready().
  shell.advance(1599ms);
  EXPECT_THAT(hud_scripts(), ElementsAre(script("uploading"), script("done")));
  EXPECT_TRUE(hud().visible);
  shell.advance(1ms);
  EXPECT_FALSE(hud().visible);
}

// A failure stays on screen longer than a success, and its error code travels in the script.
TEST_F(Hud, FailedHidesAfter4500Milliseconds) {
  hud_uploading(app, "box");
  hud_failed(app, "box", "auth");
  shell.advance(4499ms);
  EXPECT_THAT(hud_scripts(), ElementsAre(script("uploading"), script("failed", "auth")));
  EXPECT_TRUE(hud().visible);
  shell.advance(1ms);
  EXPECT_FALSE(hud().visible);
}

// The first hide is due at 1600 ms. The second upload starts at 1000 ms, and 600 ms later that
// hide falls due but belongs to an older generation, so it does nothing. Only the second
// hud_done() starts a delay that counts.
TEST_F(Hud, ANewerUploadCancelsTheEarlierHide) {
  hud_uploading(app, "box");
  hud_done(app, "box");
  shell.advance(1000ms);
  hud_uploading(app, "box");  // the second beam starts while the first hide is pending
  shell.advance(600ms);
  EXPECT_TRUE(hud().visible) << "the first beam's hide must not hide the second beam";
  shell.advance(5000ms);
  EXPECT_TRUE(hud().visible) << "an upload still running keeps the HUD";
  hud_done(app, "box");
  shell.advance(1599ms);
  EXPECT_TRUE(hud().visible);
  shell.advance(1ms);
  EXPECT_FALSE(hud().visible);
  EXPECT_THAT(hud_scripts(), ElementsAre(script("uploading"), script("done"), script("uploading"), script("done")));
}

TEST_F(Hud, AClickHidesTheHudShowsThePopoverAndCancelsThePendingHide) {
  hud_uploading(app, "box");
  hud_failed(app, "box", "timeout");
  shell.advance(100ms);
  // HUD_GEN is shared by the whole program and keeps its value between tests, so it is compared
  // with its value just before the click and not with a fixed number.
  auto generation = HUD_GEN.load();
  hud_open(app);
  EXPECT_EQ(HUD_GEN.load(), generation + 1);
  EXPECT_TRUE(shell.is_visible("popover")) << "the popover is shown at once";
  EXPECT_TRUE(hud().visible) << "the HUD hides on the main loop's next turn";
  shell.run_ready();
  EXPECT_FALSE(hud().visible);
  // A new upload within the old hide's delay is no longer cut short by it.
  hud_uploading(app, "box");
  // 100 ms had passed before the click, so 4400 more reach the 4500 ms at which the old hide was
  // due.
  shell.advance(4400ms);
  EXPECT_TRUE(hud().visible);
}

TEST_F(Hud, AHiddenHudStaysHiddenWhenItsHideFallsDue) {
  hud_uploading(app, "box");
  hud_done(app, "box");
  shell.run_ready();
  shell.hide("hud");
  shell.advance(2s);
  EXPECT_FALSE(hud().visible);
  // The count of one is the upload's own show: neither the "done" phase nor the hide falling due
  // at 1600 ms has brought the panel back.
  EXPECT_EQ(hud().panel_shows, 1);
}

// A script that fails is treated differently from a page that answers null: the failure is logged
// as a warning and the HUD still appears.
TEST_F(Hud, FailedEvaluationIsLoggedAndThePanelShownAnyway) {
  testing::LogTail log;
  shell.fail_eval = "ReferenceError: boom";
  hud_uploading(app, "box");
  shell.run_ready();
  EXPECT_TRUE(hud().visible);
  EXPECT_TRUE(log.has("WARN", "hud update eval failed: ReferenceError: boom"));
}

TEST_F(Hud, APageWithoutItsHookYetGetsNoHudShown) {
  // Still loading: the update is dropped, and an empty card, or a black box without a compositor, must not show.
  shell.eval_answer = [](const platform::FakeShell::Eval&) { return std::string("null"); };
  hud_uploading(app, "box");
  shell.run_ready();
  // The script was sent once, so it is the page's answer that keeps the panel from being shown.
  EXPECT_THAT(hud_scripts(), ElementsAre(script("uploading")));
  EXPECT_FALSE(hud().visible);
  EXPECT_EQ(hud().panel_shows, 0);
}

TEST_F(Hud, AClickBeforeThePageAnswersKeepsTheHudHidden) {
  // The user clicks while the page takes the update: its answer, which comes after, shows nothing.
  shell.eval_answer = [this](const platform::FakeShell::Eval& e) {
    if (e.label == "hud") hud_open(app);
    return std::string("true");
  };
  hud_uploading(app, "box");
  shell.run_ready();
  // The click moves the generation on before the answer arrives, so the show that waits for this
  // answer is out of date and is dropped.
  EXPECT_FALSE(hud().visible);
  EXPECT_TRUE(shell.is_visible("popover"));
}

// Without a HUD window the phases must neither evaluate a script nor fail, even after the delay
// for hiding has passed.
TEST(HudWithoutWindow, PhasesDoNothing) {
  platform::FakeShell shell;
  App app(shell);
  hud_uploading(app, "box");
  hud_done(app, "box");
  shell.advance(2s);
  EXPECT_TRUE(shell.evals.empty());
}

// The window exists here, but configure_hud_panel() was not called, so the script is evaluated and
// the step that shows the panel has nothing to act on.
TEST(HudWithoutPanel, UpdatesThePageButNeverShowsIt) {
  platform::FakeShell shell;
  shell.add_window("hud");
  App app(shell);
  hud_uploading(app, "box");
  shell.run_ready();
  EXPECT_EQ(shell.evals.size(), 1u);
  EXPECT_FALSE(shell.is_visible("hud"));
}

// The phases may be called from any thread, since they only queue work for the main loop.
TEST_F(Hud, PhasesFromWorkerThreadsKeepTheirOrder) {
  std::thread worker([this] {
    hud_uploading(app, "box");
    hud_failed(app, "box", "perm");
  });
  // Joining first means that both phases are queued before the main loop runs, so the order seen
  // below is the order of the calls.
  worker.join();
  shell.advance(4500ms);
  EXPECT_THAT(hud_scripts(), ElementsAre(script("uploading"), script("failed", "perm")));
  EXPECT_FALSE(hud().visible);
}

}  // namespace
}  // namespace tarnwick::app
