#include "engine/tray.hpp"

#include <stdexcept>
#include <system_error>

#include "base/log.hpp"
#include "platform/panic.hpp"

namespace tarnwick::tray {

void set(Handle app, std::span<const std::uint8_t> image) {
  // MainLoop::post cannot refuse a task, so there is no failed post to report here: a task posted while
  // the program ends simply never runs.
  app.main_loop.post([app, image] {
    platform::TrayIcon* icon = app.icons.find_tray_icon(kIconId);
    if (icon == nullptr) return;
    log::warn_if_err("set tray icon", icon->set_image(image));
    // Whatever the picture did: a half-applied change must still be drawn in the panel's colour.
    log::warn_if_err("set tray icon template", icon->set_template(true));
  });
}

bool RunFlag::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void RunFlag::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  stopped_.notify_all();
}

bool RunFlag::wait(std::chrono::milliseconds period) const {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, period, [this] { return !running_; });
}

void tray_animation_loop(Handle app, std::shared_ptr<const RunFlag> flag, std::chrono::milliseconds period) {
  static constexpr Image kFrames[] = {Image::Frame1, Image::Frame2, Image::Frame3};
  for (std::size_t counter = 0; flag->running(); ++counter) {
    set(app, png(kFrames[counter % 3]));
    // Ends the frame early when the work is over: the beam's reply waits for this thread.
    if (!flag->wait(period)) break;
  }
  set(app, png(Image::Idle));
}

namespace detail {

Animation::Animation(Handle app) : running_(std::make_shared<RunFlag>()) {
  try {
    thread_ = std::thread([this, app, running = std::shared_ptr<const RunFlag>(running_)] {
      try {
        tray_animation_loop(app, running);
      } catch (...) {
        // A thread that throws is a panic: reported like any other, and noted for finish() to log.
        platform::report_panic(platform::exception_message(std::current_exception()));
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

Animation::~Animation() { stop_and_join(); }

void Animation::stop_and_join() {
  running_->stop();
  if (thread_.joinable()) thread_.join();
}

void Animation::finish() {
  stop_and_join();
  if (failure_) log::write("ERROR", "tray animation thread panicked");
}

}  // namespace detail

}  // namespace tarnwick::tray
