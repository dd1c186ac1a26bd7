// Panics: an exception that nothing handles, a blocking job that throws, or a start-up step that cannot go
// on. Each is reported once through the panic hook chain; the default hook prints the report to standard
// error, and the set-up step puts a logging hook in front of it.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::platform {

using PanicHook = std::function<void(std::string_view description)>;

namespace detail {
struct PanicState {
  std::mutex mutex;
  PanicHook hook;
  std::terminate_handler previous_terminate = nullptr;
};
// Never destroyed: a detached job may panic while the process is ending.
inline PanicState& panic_state() {
  static auto* state = new PanicState;
  return *state;
}
}  // namespace detail

// Prints the report to standard error, as the process's last word on a panic.
inline void default_panic_hook(std::string_view description) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(description.size()), description.data());
  std::fflush(stderr);
}

// The installed hook (the default one when none was set); the chain is then left with the default.
inline PanicHook take_panic_hook() {
  auto& state = detail::panic_state();
  std::lock_guard lock(state.mutex);
  PanicHook hook = state.hook ? std::move(state.hook) : PanicHook(default_panic_hook);
  state.hook = nullptr;
  return hook;
}

inline void set_panic_hook(PanicHook hook) {
  auto& state = detail::panic_state();
  std::lock_guard lock(state.mutex);
  state.hook = std::move(hook);
}

inline std::string current_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

// "thread 'context' panicked: <message>": where it happened and what it says.
inline std::string panic_description(std::string_view message) {
  return "thread '" + current_thread_name() + "' panicked: " + std::string(message);
}

// Runs the hook chain with the description of `message`. The hook runs outside the lock, so a hook that
// panics itself cannot deadlock the chain.
inline void report_panic(std::string_view message) {
  PanicHook hook;
  {
    auto& state = detail::panic_state();
    std::lock_guard lock(state.mutex);
    hook = state.hook ? state.hook : PanicHook(default_panic_hook);
  }
  hook(panic_description(message));
}

// A start-up step that cannot go on: report, then end the process with the panic status 101.
[[noreturn]] inline void panic_exit(std::string_view message) {
  report_panic(message);
  std::fflush(nullptr);
  std::_Exit(101);
}

// The text of an exception in flight (inside a catch block or a terminate handler).
inline std::string exception_message(std::exception_ptr error) {
  if (!error) return "terminate called without an active exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// An exception that escapes a thread reaches std::terminate: report it through the chain, then let the
// previous handler end the process as it always did.
inline void install_terminate_handler() {
  auto& state = detail::panic_state();
  std::lock_guard lock(state.mutex);
  if (state.previous_terminate) return;
  state.previous_terminate = std::set_terminate([] {
    report_panic(exception_message(std::current_exception()));
    std::terminate_handler previous = detail::panic_state().previous_terminate;
    if (previous) previous();
    std::abort();
  });
}

}  // namespace tarnwick::platform
