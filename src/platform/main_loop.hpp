// The main thread's task queue: every change to a window, panel or the tray icon happens there.
// Immediate and delayed posts share one priority, so tasks run in the order they become due.
#pragma once

#include <chrono>
#include <functional>

namespace tarnwick::platform {

using Task = std::move_only_function<void()>;

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(Task task) = 0;  // callable from any thread
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
};

}  // namespace tarnwick::platform
