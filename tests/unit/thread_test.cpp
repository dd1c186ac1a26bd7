// The program's own threads: named as asked, and an exception out of one is reported as that thread's panic
// while the process goes on.
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/panic.hpp"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// Puts a recording hook in front of the chain for one test, and gives the previous one back. What it records
// is shared with the hook, which may still be returning on the panicking thread when the test ends.
class PanicRecorder {
 public:
  PanicRecorder() : previous_(take_panic_hook()) {
    set_panic_hook([state = state_](std::string_view description) {
      std::lock_guard lock(state->mutex);
      state->reports.emplace_back(description);
      if (state->reports.size() == 1) state->reported.set_value();
    });
  }
  ~PanicRecorder() { set_panic_hook(std::move(previous_)); }
  bool wait_for_report() { return first_.wait_for(10s) == std::future_status::ready; }
  std::vector<std::string> reports() {
    std::lock_guard lock(state_->mutex);
    return state_->reports;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> reports;
    std::promise<void> reported;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<void> first_ = state_->reported.get_future();
  PanicHook previous_;
};

TEST(SpawnNamed, RunsTheWorkOnAThreadOfThatName) {
  auto seen = std::make_shared<std::promise<std::string>>();
  auto name = seen->get_future();
  spawn_named("a-rather-long-thread-name", [seen] { seen->set_value(current_thread_name()); });
  ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(name.get(), "a-rather-long-t");  // the kernel keeps 15 bytes
}

TEST(SpawnNamed, AnExceptionIsThatThreadsPanicAndTheProcessGoesOn) {
  PanicRecorder recorder;
  spawn_named("watcher", [] { throw std::runtime_error("the endpoint went away"); });
  ASSERT_TRUE(recorder.wait_for_report());
  EXPECT_EQ(recorder.reports(), std::vector<std::string>{"thread 'watcher' panicked: the endpoint went away"});
}

TEST(RunNamed, TellsWhetherTheWorkEndedNormally) {
  PanicRecorder recorder;
  std::move_only_function<void()> fine = [] {};
  std::move_only_function<void()> failing = [] { throw 7; };
  std::thread([&] {
    EXPECT_TRUE(run_named("first", fine));
    EXPECT_FALSE(run_named("second", failing));
  }).join();
  EXPECT_EQ(recorder.reports(),
            std::vector<std::string>{"thread 'second' panicked: an exception that is not a std::exception"});
}

}  // namespace
}  // namespace tarnwick::platform
