// The tray icon's pulse while a beam uploads: a second thread cycles three frames every 150 ms and puts the
// idle picture back when the work is over. Icon changes only ever happen on the main thread; this module
// posts them there and finds the icon "main" afresh each time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/main_loop.hpp"
#include "platform/tray.hpp"

namespace tarnwick::tray {

inline constexpr std::string_view kIconId = "main";
inline constexpr std::chrono::milliseconds kFramePeriod{150};

// The program's own icon pictures: 36 × 36 PNG files, black with alpha, meant for template mode.
// Frames 1 to 3 move the opaque mark from the dot at the top down to the long bar; Idle has all three marks
// opaque and is also the icon's picture at start-up.
enum class Image { Frame1, Frame2, Frame3, Idle };
std::span<const std::uint8_t> png(Image image);

// What the animation reaches of the application: the main thread's queue and the tray icons living there.
// Both live for the whole run; a copy shares them.
struct Handle {
  platform::MainLoop& main_loop;
  platform::TrayIcons& icons;
};

// Posts one picture change for the icon "main" and returns at once. On the main thread the task sets the
// picture and template mode, logging a WARN for either that the shell refuses; no icon "main", no change.
void set(Handle app, std::span<const std::uint8_t> png);

// The "keep animating" flag shared by the work's thread and the animation thread. Stopping it also wakes a
// thread waiting out a frame, so the idle picture follows the end of the work at once instead of up to a
// frame period later.
class RunFlag {
 public:
  explicit RunFlag(bool running = true) : running_(running) {}

  bool running() const;
  void stop();
  // Waits up to `period`, or less when the flag is stopped meanwhile; true while the flag still holds.
  bool wait(std::chrono::milliseconds period) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_;
  bool running_;
};

// The animation thread's body: frame 1, 2, 3, 1, … every `period` while `flag` holds, reading it once before
// each frame; then, as soon as the flag is stopped (even mid-wait), the idle picture.
void tray_animation_loop(Handle app, std::shared_ptr<const RunFlag> flag,
                         std::chrono::milliseconds period = kFramePeriod);

namespace detail {

// The animation thread for the length of one work. Starting it fails with std::runtime_error("failed to spawn
// thread"); the work has not run then. finish() stops and joins it and logs ERROR "tray animation thread
// panicked" when the loop threw. When the work itself throws, the destructor still stops and joins, so the
// animation never outlives its work.
class Animation {
 public:
  explicit Animation(Handle app);
  ~Animation();
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;

  void finish();

 private:
  void stop_and_join();

  std::shared_ptr<RunFlag> running_;
  std::exception_ptr failure_;  // written by the thread, read after join
  std::thread thread_;
};

}  // namespace detail

// Runs `work` on the calling thread while the icon pulses, and returns its result unchanged. Returns once the
// animation thread has posted the idle picture and ended, which it does as soon as the work is over.
template <class Work>
std::invoke_result_t<Work&&> animate_during(const Handle& app, Work&& work) {
  detail::Animation animation(app);
  if constexpr (std::is_void_v<std::invoke_result_t<Work&&>>) {
    std::forward<Work>(work)();
    animation.finish();
  } else {
    auto result = std::forward<Work>(work)();
    animation.finish();
    return result;
  }
}

}  // namespace tarnwick::tray
