// The show/hide life of a floating panel (the popover, the HUD) as one explicit state, apart from GTK so that
// its transitions can be tested without a display. A hidden panel stays mapped, parked off every monitor, so
// its page keeps painting and a show needs no page to wake up; a show reveals the window only once its page
// has painted what it was handed and those frames are in the window:
//
//   parked --show--> painting --page answered--> drawing --fresh frames drawn--> shown
//     ^                 |  ^                        |                              |
//     |                 |  +--show, page reloaded---+                              | hide
//     +------hide-------+---------------hide--------+                              v
//     +--------------------------window manager let it go------------------ leaving (managed panels)
//
// The lifecycle owns the one timer of its state (the page's answer, the frames, the window manager) and cancels
// it on every transition, so no timer of an earlier state ever acts. Header-only: it needs no GTK, and the
// unit tests take it as it is. Internal to src/platform/gtk.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::platform::gtk {

enum class PanelPhase {
  Parked,    // hidden: off every monitor, mapped, its endless animations held
  Painting,  // shown by the program, still parked: waiting for the page to answer a paint fence
  Drawing,   // the page has painted; waiting for frames painted after that to be drawn into the window
  Shown,     // on the screen
  Leaving,   // hidden, unmapped: waiting for the window manager to let the window go before it is parked
};

// A pending timer; destroying it cancels it.
class PanelTimer {
 public:
  virtual ~PanelTimer() = default;
};

// What the lifecycle has the window and its page do.
class PanelWindow {
 public:
  virtual ~PanelWindow() = default;
  // Off every monitor, mapped, left to no window manager, its endless animations held.
  virtual void park() = 0;
  // Unmapped, for the window manager to let it go (the lifecycle then calls park()).
  virtual void withdraw() = 0;
  // Onto the screen at its place (from parked, or from leaving), raised, with the keyboard if it takes it.
  virtual void reveal() = 0;
  // Whether a window manager holds the window on the screen (a hide must then wait for it to let go).
  virtual bool held_by_window_manager() = 0;
  virtual void hold_animations(bool held) = 0;
  // Asks the page to answer once what it was handed is painted; the answer comes to fence_answered().
  virtual void send_fence(unsigned fence) = 0;
  // The page's outline, as a fence answered it.
  virtual void apply_shape(const std::string& shape) = 0;
  // The page has not answered a fence in time (said in the log).
  virtual void paint_late(std::chrono::milliseconds waited) = 0;
  virtual std::unique_ptr<PanelTimer> after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

class PanelLifecycle {
 public:
  // A page that has not painted by then is late, and says so in the log; it is asked again, as its answer may
  // be lost with a document replaced meanwhile. Its panel stays parked until it has painted: shown earlier, it
  // would show the page's last content, or black where the page never drew.
  static constexpr std::chrono::milliseconds kFenceLimit{3000};
  // The frames holding the new content, drawn into the window after the page's answer: two fresh draws (a
  // frame under way at the answer may still be older), or this long.
  static constexpr int kFreshDraws = 2;
  static constexpr std::chrono::milliseconds kDrawLimit{1000};
  // A window manager that has not let a hidden window go by then never will: it is parked all the same.
  static constexpr std::chrono::milliseconds kLeaveLimit{1000};

  explicit PanelLifecycle(PanelWindow& window) : window_(window) {}
  PanelLifecycle(const PanelLifecycle&) = delete;
  PanelLifecycle& operator=(const PanelLifecycle&) = delete;

  PanelPhase phase() const { return phase_; }
  // What the program sees: shown from the show on, also while the page is still painting for it.
  bool shown() const { return phase_ == PanelPhase::Painting || phase_ == PanelPhase::Drawing || on_screen(); }
  bool on_screen() const { return phase_ == PanelPhase::Shown; }

  // Parks the window: the state of a new panel.
  void start();
  void show();
  void hide();

  // The page's answer to fence `fence`: with the page's outline, or nothing when the page's document is gone
  // (answered at a later garbage collection) or the script failed.
  void fence_answered(unsigned fence, const std::optional<std::string>& shape);
  // The page has finished loading a new document.
  void page_loaded();
  // The view has drawn into the window.
  void view_drawn();
  // The program has the window drawn again for a reason of its own (a new ground, a compositor that came or
  // went): the view then draws what it already holds, which is no fresh frame, so one more draw is waited for.
  void redrawn_by_program();
  // The window manager has let the withdrawn window go.
  void let_go();

 private:
  void enter(PanelPhase phase);
  void fence_again();
  void fence_expired(unsigned fence);
  void drawn_in_window();
  void park();

  PanelWindow& window_;
  PanelPhase phase_ = PanelPhase::Parked;
  std::unique_ptr<PanelTimer> timer_;  // the current state's, cancelled on every transition
  unsigned fence_ = 0;                 // the newest fence sent
  unsigned first_fence_ = 0;           // the first fence of the show under way
  int draws_to_come_ = 0;
};

inline void PanelLifecycle::enter(PanelPhase phase) {
  timer_.reset();
  phase_ = phase;
}

inline void PanelLifecycle::start() { park(); }

inline void PanelLifecycle::park() {
  enter(PanelPhase::Parked);
  window_.park();
}

inline void PanelLifecycle::show() {
  switch (phase_) {
    case PanelPhase::Shown:
      return;
    case PanelPhase::Leaving:
      // Shown again before the window manager let it go: the page was on the screen a moment ago, so there
      // is nothing to wait for.
      enter(PanelPhase::Shown);
      window_.hold_animations(false);
      window_.reveal();
      return;
    case PanelPhase::Parked:
    case PanelPhase::Painting:
    case PanelPhase::Drawing:
      // Also while an earlier show still waits: what was handed to the page since its fence counts now.
      // Its animations run from here on: they run in the frames the page paints for the show.
      enter(PanelPhase::Painting);
      window_.hold_animations(false);
      first_fence_ = fence_ + 1;
      fence_again();
      return;
  }
}

inline void PanelLifecycle::hide() {
  switch (phase_) {
    case PanelPhase::Parked:
    case PanelPhase::Leaving:
      return;
    case PanelPhase::Painting:
    case PanelPhase::Drawing:
      // Never on the screen: it only stops waiting, and holds its animations again.
      enter(PanelPhase::Parked);
      window_.hold_animations(true);
      return;
    case PanelPhase::Shown:
      if (!window_.held_by_window_manager()) {
        park();
        return;
      }
      // Unmapped first, and parked only once the window manager has let it go: mapped again while the window
      // manager still holds it in its frame, it would be put back on the screen as the window manager hands
      // it back.
      enter(PanelPhase::Leaving);
      window_.withdraw();
      timer_ = window_.after(kLeaveLimit, [this] { let_go(); });
      return;
  }
}

inline void PanelLifecycle::fence_again() {
  unsigned fence = ++fence_;
  timer_ = window_.after(kFenceLimit, [this, fence] { fence_expired(fence); });
  window_.send_fence(fence);
}

inline void PanelLifecycle::fence_expired(unsigned fence) {
  if (phase_ != PanelPhase::Painting || fence != fence_) return;
  window_.paint_late(kFenceLimit);
  fence_again();
}

inline void PanelLifecycle::page_loaded() {
  switch (phase_) {
    case PanelPhase::Painting:
      // A fence sent while the document was being replaced went to the old one, which answers it only when
      // it is collected, seconds later.
      fence_again();
      return;
    case PanelPhase::Parked:
    case PanelPhase::Leaving:
      window_.hold_animations(true);
      return;
    case PanelPhase::Drawing:
    case PanelPhase::Shown:
      return;
  }
}

inline void PanelLifecycle::fence_answered(unsigned fence, const std::optional<std::string>& shape) {
  if (phase_ != PanelPhase::Painting) return;
  // The newest fence, or an earlier one of this show that its document answered: painted all the same.
  if (fence != fence_ && !(shape && fence >= first_fence_ && fence < fence_)) return;
  if (shape) window_.apply_shape(*shape);
  enter(PanelPhase::Drawing);
  draws_to_come_ = kFreshDraws;
  timer_ = window_.after(kDrawLimit, [this] { drawn_in_window(); });
}

inline void PanelLifecycle::view_drawn() {
  if (phase_ != PanelPhase::Drawing || draws_to_come_ == 0 || --draws_to_come_ > 0) return;
  // Still inside the paint: what the view drew reaches the window when the paint ends, so the reveal follows
  // on the loop's next turn.
  timer_ = window_.after(std::chrono::milliseconds(0), [this] { drawn_in_window(); });
}

inline void PanelLifecycle::redrawn_by_program() {
  if (phase_ == PanelPhase::Drawing && draws_to_come_ > 0) ++draws_to_come_;
}

inline void PanelLifecycle::drawn_in_window() {
  if (phase_ != PanelPhase::Drawing) return;
  enter(PanelPhase::Shown);
  window_.reveal();
}

inline void PanelLifecycle::let_go() {
  if (phase_ == PanelPhase::Leaving) park();
}

}  // namespace tarnwick::platform::gtk
