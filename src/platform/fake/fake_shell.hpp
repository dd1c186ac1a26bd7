// An in-memory desktop for unit tests: windows are records, the main queue runs only when the test says so
// on a clock the test moves, and every evaluation, placement, panel change and mode switch is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake/fake_shortcut.hpp"
#include "platform/fake/fake_tray.hpp"
#include "platform/shell.hpp"

namespace tarnwick::platform {

class FakeShell final : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = false;
    bool panel = false;
    bool focused = false;
    int panel_shows = 0;                                            // calls of show_panel
    int focus_requests = 0;                                         // calls of focus
    std::optional<std::pair<std::int32_t, std::int32_t>> position;  // physical, as last set
    std::optional<std::pair<double, double>> size;                  // logical, as last set
    std::optional<PhysicalSize> outer;                              // what outer_size answers
    std::optional<Monitor> monitor;                                 // what current_monitor answers
    std::move_only_function<void()> focus_out;
    std::move_only_function<void(std::int32_t, std::int32_t)> placed;
  };
  struct Eval {
    std::string label;
    std::string script;
  };

  FakeShell();
  ~FakeShell() override;  // joins every spawned job

  // --- knobs and records for tests (test thread only)
  std::optional<Monitor> primary;
  std::vector<Monitor> monitors;  // besides the primary one, for monitor_at
  std::string fail_eval;          // not empty: every evaluation fails with this text
  // What a page answers to eval_value, as JSON text; unset: "true".
  std::function<std::string(const Eval&)> eval_answer;
  std::string fail_placement;   // not empty: set_position and set_size fail with this text
  std::string fail_make_panel;  // not empty: make_panel fails with this text
  std::string fail_create;      // not empty: create_window fails with this text
  std::vector<Eval> evals;
  std::vector<AppMode> mode_switches;
  std::vector<Appearance> appearances;  // every set_appearance, oldest first
  std::optional<int> exit_status;
  FakeTrayIcons tray_icons;                          // what tray() answers
  FakeShortcuts shortcut_keys;                       // what shortcuts() answers
  std::vector<std::vector<std::uint8_t>> app_icons;  // every icon set_app_icon accepted, oldest first

  // A window as if the shell had built it from `spec` (hidden unless `spec.visible` asks otherwise).
  Window& add_window(WindowSpec spec);
  // A hidden window of the declared kind, undecorated and on top; `focus` false for one that never takes it.
  Window& add_window(std::string label, bool focus = true);
  Window* window(std::string_view label);
  // Runs the window's focus-out handler, as when the user clicks elsewhere.
  void lose_focus(std::string_view label);
  // Puts a shown panel at (x, y), physical pixels, as a window manager does that keeps it elsewhere than asked,
  // and tells the program (on_placed).
  void place_by_window_manager(std::string_view label, std::int32_t x, std::int32_t y);

  // Runs every task that is due now, including the ones they post for now, in order.
  void run_ready();
  // Moves the clock forward by `by`, running each task when its time comes.
  void advance(std::chrono::milliseconds by);
  std::size_t pending() const;
  // Waits for every spawned job to end.
  void join_jobs();

  // --- Shell
  void post(Task task) override;
  void post_after(std::chrono::milliseconds delay, Task task) override;
  bool has_window(std::string_view label) const override;
  Status create_window(const WindowSpec& spec) override;
  void eval(std::string_view label, std::string script, EvalDone done) override;
  void eval_value(std::string_view label, std::string script, EvalValueDone done) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  bool is_visible(std::string_view label) const override;
  void focus(std::string_view label) override;
  void destroy(std::string_view label) override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  std::optional<Monitor> monitor_at(std::int32_t x, std::int32_t y) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  Status set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  Status set_size(std::string_view label, double width, double height) override;
  Status make_panel(std::string_view label) override;
  bool has_panel(std::string_view label) const override;
  void show_panel(std::string_view label) override;
  void on_focus_out(std::string_view label, std::move_only_function<void()> handler) override;
  void on_placed(std::string_view label, std::move_only_function<void(std::int32_t, std::int32_t)> handler) override;
  TrayHost& tray() override { return tray_icons; }
  Shortcuts& shortcuts() override { return shortcut_keys; }
  bool set_app_icon(std::span<const std::uint8_t> png) override;
  void set_app_mode(AppMode mode) override;
  AppMode app_mode() const override;
  void set_appearance(Appearance appearance) override { appearances.push_back(appearance); }
  void exit(int status) override;
  std::chrono::steady_clock::time_point now() const override;
  void spawn(std::string name, Task job) override;

 private:
  struct Queued {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;
    Task task;
  };
  bool run_one_due_by(std::chrono::steady_clock::time_point limit);
  const Window* find(std::string_view label) const;

  std::map<std::string, Window, std::less<>> windows_;
  AppMode mode_ = AppMode::Regular;
  mutable std::mutex mutex_;  // the queue and the clock: jobs post from their own threads
  std::vector<Queued> queue_;
  std::uint64_t next_seq_ = 0;
  std::chrono::steady_clock::time_point clock_{};
  std::vector<std::thread> jobs_;
};

}  // namespace tarnwick::platform
