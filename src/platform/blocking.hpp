// The blocking pool: work that waits on processes, the network or the clipboard runs on a thread of its
// own, never on the main thread. A job that throws is a panic: reported once, and its awaiter sees JobFailed.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/panic.hpp"
#include "platform/shell.hpp"

namespace tarnwick::platform {

struct JobFailed {};

template <class T>
using Outcome = std::expected<T, JobFailed>;

// Runs `job()` on a new thread of the pool, then `then(outcome)` on that same thread. `then` should hand
// anything that touches a window to the main loop; an exception out of `then` is reported as a panic and ends
// that thread.
template <class Job, class Then>
void run_blocking(Shell& shell, std::string name, Job job, Then then) {
  using T = std::invoke_result_t<Job&>;
  shell.spawn(std::move(name), [job = std::move(job), then = std::move(then)]() mutable {
    Outcome<T> outcome = [&]() -> Outcome<T> {
      try {
        if constexpr (std::is_void_v<T>) {
          job();
          return {};
        } else {
          return job();
        }
      } catch (...) {
        report_panic(exception_message(std::current_exception()));
        return std::unexpected(JobFailed{});
      }
    }();
    then(std::move(outcome));
  });
}

}  // namespace tarnwick::platform
