// Posting to a GLib main loop from other threads: tasks run on the loop's thread in the order they are posted,
// and one that throws is reported as a panic without stopping the ones after it. No display is needed.
#include "platform/gtk/post.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/panic.hpp"

namespace tarnwick::platform::gtk {
namespace {

using namespace std::chrono_literals;

class PostTask : public ::testing::Test {
 protected:
  PostTask() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    previous_hook_ = take_panic_hook();
    set_panic_hook([this](std::string_view description) { panics_.emplace_back(description); });
  }
  ~PostTask() override {
    set_panic_hook(std::move(previous_hook_));
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Runs the loop until a task quits it, or fails the test after ten seconds.
  void run_loop() {
    GSource* limit = g_timeout_source_new_seconds(10);
    g_source_set_callback(
        limit,
        [](gpointer self) -> gboolean {
          static_cast<PostTask*>(self)->timed_out_ = true;
          g_main_loop_quit(static_cast<PostTask*>(self)->loop_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(limit, context_);
    g_main_loop_run(loop_);
    g_source_destroy(limit);
    g_source_unref(limit);
    ASSERT_FALSE(timed_out_) << "the posted tasks did not all run";
  }

  GMainContext* context_;
  GMainLoop* loop_;
  PanicHook previous_hook_;
  std::vector<std::string> panics_;  // written on the loop's thread only
  bool timed_out_ = false;
};

TEST_F(PostTask, TasksFromAWorkerRunOnTheLoopInTheOrderPosted) {
  std::vector<std::string> ran;
  bool all_on_loop_thread = true;
  const std::thread::id loop_thread = std::this_thread::get_id();
  auto record = [&](std::string name) {
    return [&, name] {
      all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
      ran.push_back(name);
    };
  };
  std::thread worker([&] {
    post_task(context_, record("first"));
    post_task(context_, [] { throw std::runtime_error("a task that fails"); });
    post_task(context_, record("second"), 0ms);  // due at once: immediate and delayed tasks share one priority
    post_task(context_, record("third"));
    post_task(
        context_, [&] { g_main_loop_quit(loop_); }, 20ms);
  });
  worker.join();
  run_loop();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(all_on_loop_thread);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_TRUE(panics_[0].ends_with("panicked: a task that fails")) << panics_[0];
}

TEST_F(PostTask, ATaskNeverRunsOnThePostingThreadEvenWhenNoLoopRunsYet) {
  bool ran = false;
  post_task(context_, [&] { ran = true; });
  EXPECT_FALSE(ran);  // queued, not run inline as g_main_context_invoke would
  post_task(context_, [&] { g_main_loop_quit(loop_); });
  run_loop();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tarnwick::platform::gtk
