// The show/hide life of a floating panel without a display: a panel is revealed only once its page has
// answered the newest paint fence and fresh frames are drawn, a fence lost with a replaced document is sent
// again, a timer of an earlier state never acts, and a managed panel is parked only once its window manager
// has let it go.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/panel_lifecycle.hpp"

namespace tarnwick::platform::gtk {
namespace {

using namespace std::chrono_literals;

// The window's side, recorded: what the lifecycle had it do, in order, and the timers still pending.
class RecordedWindow final : public PanelWindow {
 public:
  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
  };
  class Timer final : public PanelTimer {
   public:
    Timer(RecordedWindow& window, int id) : window_(window), id_(id) {}
    ~Timer() override { window_.timers.erase(id_); }

   private:
    RecordedWindow& window_;
    int id_;
  };

  void park() override { did.push_back("park"); }
  void withdraw() override { did.push_back("withdraw"); }
  void reveal() override { did.push_back("reveal"); }
  bool held_by_window_manager() override { return managed; }
  void hold_animations(bool held) override { did.push_back(held ? "hold" : "release"); }
  void send_fence(unsigned fence) override {
    last_fence = fence;
    did.push_back("fence " + std::to_string(fence));
  }
  void apply_shape(const std::string& shape) override { did.push_back("shape " + shape); }
  void paint_late(std::chrono::milliseconds) override { did.push_back("late"); }
  std::unique_ptr<PanelTimer> after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    int id = next_timer++;
    timers[id] = Pending{delay, std::move(fire)};
    return std::make_unique<Timer>(*this, id);
  }

  // Fires the one pending timer, which must have `delay`.
  void fire(std::chrono::milliseconds delay) {
    ASSERT_EQ(timers.size(), 1u) << "one timer at a time";
    ASSERT_EQ(timers.begin()->second.delay, delay);
    auto fire = timers.begin()->second.fire;  // the timer may be replaced while it fires
    fire();
  }
  std::vector<std::string> take() { return std::exchange(did, {}); }

  bool managed = false;
  unsigned last_fence = 0;
  std::vector<std::string> did;
  std::map<int, Pending> timers;
  int next_timer = 0;
};

using Steps = std::vector<std::string>;

class Lifecycle : public ::testing::Test {
 protected:
  Lifecycle() {
    panel.start();
    window.take();
  }
  // Shown, and through the page's answer and two draws onto the screen.
  void show_on_screen() {
    panel.show();
    panel.fence_answered(window.last_fence, std::string("[]"));
    panel.view_drawn();
    panel.view_drawn();
    window.fire(0ms);
    window.take();
  }

  RecordedWindow window;
  PanelLifecycle panel{window};
};

TEST_F(Lifecycle, AShowRevealsOnlyAfterTheAnswerAndTwoFreshDraws) {
  EXPECT_EQ(panel.phase(), PanelPhase::Parked);
  EXPECT_FALSE(panel.shown());
  panel.view_drawn();  // a draw before any show does nothing
  panel.show();
  EXPECT_EQ(window.take(), (Steps{"release", "fence 1"}));
  EXPECT_TRUE(panel.shown()) << "shown for the program from the show on";
  EXPECT_FALSE(panel.on_screen());
  panel.view_drawn();  // a frame from before the answer does not count
  panel.fence_answered(1, std::string("[card]"));
  EXPECT_EQ(window.take(), (Steps{"shape [card]"}));
  EXPECT_EQ(panel.phase(), PanelPhase::Drawing);
  panel.view_drawn();
  EXPECT_EQ(panel.phase(), PanelPhase::Drawing);
  panel.view_drawn();
  EXPECT_TRUE(window.take().empty()) << "revealed on the loop's next turn, once the paint has ended";
  window.fire(0ms);
  EXPECT_EQ(window.take(), (Steps{"reveal"}));
  EXPECT_TRUE(panel.on_screen());
  EXPECT_TRUE(window.timers.empty());
}

TEST_F(Lifecycle, ADrawTheProgramAskedForIsNoFreshFrame) {
  panel.show();
  panel.fence_answered(1, std::string("[]"));
  panel.view_drawn();
  // A compositor came: the window is drawn again with what the view held, and one more draw is waited for.
  panel.redrawn_by_program();
  panel.view_drawn();
  EXPECT_EQ(panel.phase(), PanelPhase::Drawing);
  panel.view_drawn();
  window.fire(0ms);
  EXPECT_TRUE(panel.on_screen());
  // On the screen, the program's redraws change nothing.
  window.take();
  panel.redrawn_by_program();
  EXPECT_TRUE(window.take().empty());
  EXPECT_TRUE(panel.on_screen());
}

TEST_F(Lifecycle, FramesThatNeverComeRevealAfterTheDrawLimit) {
  panel.show();
  panel.fence_answered(1, std::nullopt);
  window.take();
  window.fire(PanelLifecycle::kDrawLimit);
  EXPECT_EQ(window.take(), (Steps{"reveal"}));
}

TEST_F(Lifecycle, AFenceLostWithAReloadedDocumentIsSentAgainOnceTheNewOneHasLoaded) {
  panel.show();
  window.take();
  panel.page_loaded();
  EXPECT_EQ(window.take(), (Steps{"fence 2"}));
  ASSERT_EQ(window.timers.size(), 1u) << "the first fence's limit is gone";
  // The old document's answer comes at its collection, without a value: it does not count.
  panel.fence_answered(1, std::nullopt);
  EXPECT_EQ(panel.phase(), PanelPhase::Painting);
  panel.fence_answered(2, std::string("[]"));
  EXPECT_EQ(panel.phase(), PanelPhase::Drawing);
}

TEST_F(Lifecycle, APageLateToAnswerIsLoggedAndAskedAgainAndAnEarlierAnswerOfTheShowCounts) {
  panel.show();
  window.take();
  window.fire(PanelLifecycle::kFenceLimit);
  EXPECT_EQ(window.take(), (Steps{"late", "fence 2"}));
  window.fire(PanelLifecycle::kFenceLimit);
  EXPECT_EQ(window.take(), (Steps{"late", "fence 3"}));
  // The page was only busy: its answer to the first fence of this show comes, with its outline.
  panel.fence_answered(1, std::string("[a]"));
  EXPECT_EQ(window.take(), (Steps{"shape [a]"}));
  EXPECT_EQ(panel.phase(), PanelPhase::Drawing);
  panel.fence_answered(3, std::string("[b]"));
  EXPECT_TRUE(window.take().empty()) << "one answer per show";
}

TEST_F(Lifecycle, AnAnswerFromAnEarlierShowNeverRevealsALaterOne) {
  panel.show();
  panel.hide();
  EXPECT_EQ(window.take(), (Steps{"release", "fence 1", "hold"}));
  EXPECT_TRUE(window.timers.empty()) << "the hide cancelled the fence's limit";
  panel.fence_answered(1, std::string("[]"));
  EXPECT_EQ(panel.phase(), PanelPhase::Parked);
  panel.show();
  EXPECT_EQ(window.take(), (Steps{"release", "fence 2"}));
  panel.fence_answered(1, std::string("[old]"));
  EXPECT_EQ(panel.phase(), PanelPhase::Painting) << "fence 1 belongs to the show that was hidden";
  // A show while one is still drawing asks the page again: what it was handed since counts now.
  panel.fence_answered(2, std::string("[]"));
  panel.show();
  EXPECT_EQ(window.take(), (Steps{"shape []", "release", "fence 3"}));
  panel.view_drawn();
  panel.view_drawn();
  EXPECT_EQ(panel.phase(), PanelPhase::Painting);
}

TEST_F(Lifecycle, AnUnmanagedPanelIsParkedAtOnceAManagedOneOnceItsWindowManagerLetsItGo) {
  show_on_screen();
  panel.hide();
  EXPECT_EQ(window.take(), (Steps{"park"}));
  EXPECT_FALSE(panel.shown());

  window.managed = true;
  show_on_screen();
  panel.hide();
  EXPECT_EQ(window.take(), (Steps{"withdraw"}));
  EXPECT_EQ(panel.phase(), PanelPhase::Leaving);
  EXPECT_FALSE(panel.shown());
  panel.page_loaded();
  EXPECT_EQ(window.take(), (Steps{"hold"}));
  panel.let_go();
  EXPECT_EQ(window.take(), (Steps{"park"}));
  EXPECT_TRUE(window.timers.empty());
  panel.let_go();
  EXPECT_TRUE(window.take().empty());

  // A window manager that never lets go: parked after the limit.
  show_on_screen();
  panel.hide();
  window.take();
  window.fire(PanelLifecycle::kLeaveLimit);
  EXPECT_EQ(window.take(), (Steps{"park"}));
}

TEST_F(Lifecycle, ShownAgainWhileLeavingComesBackAtOnce) {
  window.managed = true;
  show_on_screen();
  panel.hide();
  window.take();
  panel.show();
  EXPECT_EQ(window.take(), (Steps{"release", "reveal"}));
  EXPECT_TRUE(panel.on_screen());
  EXPECT_TRUE(window.timers.empty()) << "the leave limit never parks the shown panel";
  panel.show();
  EXPECT_TRUE(window.take().empty()) << "a shown panel stays as it is";
}

}  // namespace
}  // namespace tarnwick::platform::gtk
