#include "engine/tray.hpp"

#include <stdexcept>
#include <system_error>

#include "engine/log.hpp"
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

void tray_animation_loop(Handle app, std::shared_ptr<const std::atomic<bool>> running) {
  static constexpr Image kFrames[] = {Image::Frame1, Image::Frame2, Image::Frame3};
  for (std::size_t counter = 0; running->load(); ++counter) {
    set(app, png(kFrames[counter % 3]));
    std::this_thread::sleep_for(kFramePeriod);
  }
  set(app, png(Image::Idle));
}

namespace detail {

Animation::Animation(Handle app) : running_(std::make_shared<std::atomic<bool>>(true)) {
  try {
    thread_ = std::thread([this, app, running = std::shared_ptr<const std::atomic<bool>>(running_)] {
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
  running_->store(false);
  if (thread_.joinable()) thread_.join();
}

void Animation::finish() {
  stop_and_join();
  if (failure_) log::write("ERROR", "tray animation thread panicked");
}

}  // namespace detail

}  // namespace tarnwick::tray
