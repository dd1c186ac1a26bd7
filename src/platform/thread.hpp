// The one way the program starts a thread of its own: named, so that logs, panics and debuggers say whose it
// is, and with every exception that escapes its work reported as a panic instead of ending the process from a
// frame no one can see.
#pragma once

#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/panic.hpp"

namespace tarnwick::platform {

// Names the calling thread (the kernel keeps the first 15 bytes). An empty name leaves the one it has: a new
// thread starts with the name of the thread that started it.
inline void name_this_thread(std::string_view name) {
  if (!name.empty()) pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

// Runs `work` on the calling thread under `name`; false when an exception escaped it, which is then reported
// as a panic of that thread.
inline bool run_named(std::string_view name, std::move_only_function<void()>& work) noexcept {
  name_this_thread(name);
  try {
    work();
    return true;
  } catch (...) {
    report_panic(exception_message(std::current_exception()));
    return false;
  }
}

// Starts a detached thread named `name` that runs `work`; a panic ends that thread only. Throws
// std::system_error when no thread can be started.
inline void spawn_named(std::string name, std::move_only_function<void()> work) {
  std::thread([name = std::move(name), work = std::move(work)]() mutable { run_named(name, work); }).detach();
}

}  // namespace tarnwick::platform
