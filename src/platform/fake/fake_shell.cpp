/*
 * Keeps windows as records in a map and posted work in a queue that a test drives by hand. Tasks
 * from post, post_after and the evaluations wait there until run_ready or advance takes them out
 * through run_one_due_by, which also moves the clock. One mutex covers the queue, the clock and
 * the list of spawned threads; the window records and public knobs have no lock, so they belong to
 * the test thread.
 */
#include "platform/fake/fake_shell.hpp"

#include <algorithm>
#include <thread>

#include "platform/thread.hpp"

namespace tarnwick::platform {

namespace {
std::string missing(std::string_view label) { return "no window labelled \"" + std::string(label) + "\""; }
}  // namespace

FakeShell::FakeShell() = default;

// Joined in the body, while the members still exist: a running job may yet post, and destroying a
// joinable std::thread would terminate the process.
FakeShell::~FakeShell() { join_jobs(); }

FakeShell::Window& FakeShell::add_window(WindowSpec spec) {
  // Copied first, because the spec is moved into the record while the map still needs its key.
  std::string label = spec.label;
  Window record;
  record.visible = spec.visible;
  record.spec = std::move(spec);
  // A record already under this label is overwritten, counters and handlers included.
  return windows_.insert_or_assign(std::move(label), std::move(record)).first->second;
}

FakeShell::Window& FakeShell::add_window(std::string label, bool focus) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.visible = false;
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.focus = focus;
  return add_window(std::move(spec));
}

FakeShell::Window* FakeShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeShell::Window* FakeShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeShell::lose_focus(std::string_view label) {
  Window* w = window(label);
  if (!w) return;
  w->focused = false;
  if (w->focus_out) w->focus_out();
}

void FakeShell::place_by_window_manager(std::string_view label, std::int32_t x, std::int32_t y) {
  Window* w = window(label);
  if (!w || !w->visible) return;
  // Recorded in the same field as set_position uses, but only this path runs the placed handler.
  w->position = std::pair{x, y};
  if (w->placed) w->placed(x, y);
}

// Runs the earliest task due by `limit`, or returns false when there is none. Equal due times go
// by seq, so they run in posting order. With the clock at 0 and tasks due at 30 ms and 10 ms, a
// limit of 20 ms runs the second, leaves the clock at 10 ms and keeps the first queued.
bool FakeShell::run_one_due_by(std::chrono::steady_clock::time_point limit) {
  Task task;
  {
    std::lock_guard lock(mutex_);
    auto next = std::min_element(queue_.begin(), queue_.end(), [](const Queued& a, const Queued& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next == queue_.end() || next->due > limit) return false;
    // A task can be overdue, for instance when a job posts just before advance sets its final
    // time; max keeps the clock from going back.
    clock_ = std::max(clock_, next->due);
    task = std::move(next->task);
    queue_.erase(next);
  }
  // Run after the lock is released, since a task may call post or now, which take the same
  // non-recursive mutex.
  task();
  return true;
}

void FakeShell::run_ready() {
  // A task that keeps posting itself without delay keeps this loop going.
  while (run_one_due_by(now())) {
  }
}

void FakeShell::advance(std::chrono::milliseconds by) {
  // The target is fixed before any task moves the clock. Advancing 100 ms over a task due at 40 ms
  // that posts another 50 ms later runs both, at 40 and 90; one posted 70 ms later is due at 110
  // and stays queued. The clock ends at 100 either way.
  auto target = now() + by;
  while (run_one_due_by(target)) {
  }
  std::lock_guard lock(mutex_);
  clock_ = target;
}

std::size_t FakeShell::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Repeats until the list is empty, because a job may spawn another before it ends. The threads are
// swapped out and joined without the lock, or a job waiting to post would never finish.
void FakeShell::join_jobs() {
  for (;;) {
    std::vector<std::thread> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    if (jobs.empty()) return;
    for (auto& job : jobs) job.join();
  }
}

void FakeShell::post(Task task) { post_after(std::chrono::milliseconds(0), std::move(task)); }

void FakeShell::post_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  // The delay counts from the fake clock, which has already reached the due time of the task that
  // is running.
  queue_.push_back(Queued{clock_ + delay, next_seq_++, std::move(task)});
}

bool FakeShell::has_window(std::string_view label) const { return find(label) != nullptr; }

Status FakeShell::create_window(const WindowSpec& spec) {
  if (!fail_create.empty()) return std::unexpected(fail_create);
  // Refused here, whereas add_window would replace the record.
  if (has_window(spec.label)) return std::unexpected("a window labelled \"" + spec.label + "\" exists");
  add_window(spec);
  return {};
}

// An unknown label is answered within this call and not recorded. Otherwise the script is recorded
// even if it is to fail, and the outcome is settled now: changing fail_eval later does not alter
// an answer already queued.
void FakeShell::eval(std::string_view label, std::string script, EvalDone done) {
  if (!has_window(label)) {
    done(std::unexpected(missing(label)));
    return;
  }
  evals.push_back(Eval{std::string(label), std::move(script)});
  // WebKit answers on a later turn of the loop; so does the fake.
  Status outcome = fail_eval.empty() ? Status{} : Status(std::unexpected(fail_eval));
  post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
}

void FakeShell::eval_value(std::string_view label, std::string script, EvalValueDone done) {
  if (!has_window(label)) {
    done(std::unexpected(missing(label)));
    return;
  }
  evals.push_back(Eval{std::string(label), std::move(script)});
  std::expected<std::string, std::string> outcome = eval_answer ? eval_answer(evals.back()) : "true";
  // Replaces the answer only after eval_answer has run, so that function sees failing evaluations
  // too.
  if (!fail_eval.empty()) outcome = std::unexpected(fail_eval);
  post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
}

void FakeShell::show(std::string_view label) {
  if (Window* w = window(label)) w->visible = true;
}

void FakeShell::hide(std::string_view label) {
  if (Window* w = window(label)) {
    w->visible = false;
    // Focus is dropped silently; the focus_out handler runs only from lose_focus.
    w->focused = false;
  }
}

bool FakeShell::is_visible(std::string_view label) const {
  const Window* w = find(label);
  return w && w->visible;
}

void FakeShell::focus(std::string_view label) {
  Window* w = window(label);
  if (!w) return;
  // Counted even when the window is hidden or never takes focus.
  ++w->focus_requests;
  if (w->visible && w->spec.focus) w->focused = true;
}

void FakeShell::destroy(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

std::optional<Monitor> FakeShell::primary_monitor() const { return primary; }

std::optional<Monitor> FakeShell::monitor_at(std::int32_t x, std::int32_t y) const {
  auto holds = [&](const Monitor& m) {
    // The right and bottom edges are exclusive: a monitor at x 1920 with width 1920 holds 1920 to
    // 3839. The sums are 64-bit so that a large origin plus size cannot overflow.
    return x >= m.x && y >= m.y && std::int64_t{x} < std::int64_t{m.x} + m.width &&
           std::int64_t{y} < std::int64_t{m.y} + m.height;
  };
  for (const Monitor& m : monitors) {
    if (holds(m)) return m;
  }
  return primary;
}

std::optional<Monitor> FakeShell::current_monitor(std::string_view label) const {
  const Window* w = find(label);
  return w ? w->monitor : std::nullopt;
}

std::optional<PhysicalSize> FakeShell::outer_size(std::string_view label) const {
  const Window* w = find(label);
  return w ? w->outer : std::nullopt;
}

Status FakeShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
  if (!fail_placement.empty()) return std::unexpected(fail_placement);
  Window* w = window(label);
  if (!w) return std::unexpected(missing(label));
  w->position = std::pair{x, y};
  return {};
}

Status FakeShell::set_size(std::string_view label, double width, double height) {
  if (!fail_placement.empty()) return std::unexpected(fail_placement);
  Window* w = window(label);
  if (!w) return std::unexpected(missing(label));
  w->size = std::pair{width, height};
  return {};
}

Status FakeShell::make_panel(std::string_view label) {
  if (!fail_make_panel.empty()) return std::unexpected(fail_make_panel);
  Window* w = window(label);
  if (!w) return std::unexpected(missing(label));
  w->panel = true;
  // The window stays hidden until it is shown again.
  w->visible = false;
  return {};
}

bool FakeShell::has_panel(std::string_view label) const {
  const Window* w = find(label);
  return w && w->panel;
}

void FakeShell::show_panel(std::string_view label) {
  Window* w = window(label);
  if (!w || !w->panel) return;
  w->visible = true;
  w->focused = w->spec.focus;
  ++w->panel_shows;
}

void FakeShell::on_focus_out(std::string_view label, std::move_only_function<void()> handler) {
  if (Window* w = window(label)) w->focus_out = std::move(handler);
}

void FakeShell::on_placed(std::string_view label, std::move_only_function<void(std::int32_t, std::int32_t)> handler) {
  if (Window* w = window(label)) w->placed = std::move(handler);
}

bool FakeShell::set_app_icon(std::span<const std::uint8_t> png) {
  // Stands in for decoding: anything that starts like a PNG file is taken.
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length comes first, as std::equal would read eight bytes from a shorter span.
  if (png.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
    return false;
  }
  app_icons.emplace_back(png.begin(), png.end());
  return true;
}

void FakeShell::set_app_mode(AppMode mode) {
  mode_ = mode;
  mode_switches.push_back(mode);
}

AppMode FakeShell::app_mode() const { return mode_; }

void FakeShell::exit(int status) { exit_status = status; }

std::chrono::steady_clock::time_point FakeShell::now() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

void FakeShell::spawn(std::string name, Task job) {
  // Starts at once on a real thread, whatever the fake clock says; what the job posts still waits
  // for the test to run the queue.
  std::thread thread([name = std::move(name), job = std::move(job)]() mutable { run_named(name, job); });
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(thread));
}

}  // namespace tarnwick::platform
