#include "app/startup.hpp"

#include <pthread.h>

#include <stdexcept>

#include "app/appearance.hpp"
#include "app/autostart.hpp"
#include "app/panels.hpp"
#include "app/shortcut.hpp"
#include "app/tray_menu.hpp"
#include "app/updates/updates.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "engine/config.hpp"
#include "platform/panic.hpp"
#include "platform/thread.hpp"

namespace tarnwick::app {

namespace {

// One detached thread for the rest of the run: it checks 15 s after start and then a day after each check.
platform::Status spawn_update_watcher(App& app) {
  try {
    updates::spawn_update_watcher(app.updates);
  } catch (const std::runtime_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

struct ThreadStart {
  std::string name;
  std::move_only_function<void()> work;
  bool panicked = false;
};

void* thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  start->panicked = !platform::run_named(start->name, start->work);
  return nullptr;
}

}  // namespace

platform::WindowSpec window_spec(const context::WindowConfig& config) {
  platform::WindowSpec spec;
  spec.label = config.label;
  spec.url = config.url;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.visible = config.visible;
  spec.resizable = config.resizable;
  spec.decorations = config.decorations;
  spec.transparent = config.transparent;
  spec.always_on_top = config.always_on_top;
  spec.skip_taskbar = config.skip_taskbar;
  spec.focus = config.focus;
  return spec;
}

std::string start_line() {
  return std::string(identity::kProductName) + " " + std::string(identity::kVersion) + " started (" +
         std::string(identity::kOsName) + " " + std::string(identity::kArch) + ")";
}

void install_panic_hook() {
  platform::PanicHook previous = platform::take_panic_hook();
  platform::set_panic_hook([previous = std::move(previous)](std::string_view description) {
    log::write("ERROR", "PANIC: " + std::string(description));
    previous(description);
  });
}

platform::Status setup(App& app) {
  log::init();
  log::info(start_line());
  install_panic_hook();
  register_startup_shortcut(app);
  app.shell.set_app_mode(platform::AppMode::MenuBarOnly);
  configure_popover_panel(app);
  configure_hud_panel(app);
  if (auto tray = build_tray_icon(app); !tray) return tray;
  auto stored = config::get_config();
  // The autostart entry may be out of step: removed by hand, or left by a program file that moved.
  if (stored) autostart::follow(*stored, running_program(app));
  // After the tray icon, whose template picture takes the desktop theme's colour and not the program's choice.
  // No document yet (a first run) is the pages' default, "system".
  appearance::follow(app, stored && stored->is_object() ? *stored : nlohmann::json::object());
  return spawn_update_watcher(app);
}

void window_event_hook(App& app, std::string_view label, platform::WindowEvent event) {
  if (label == kPreferences && event == platform::WindowEvent::Destroyed) {
    app.shell.set_app_mode(platform::AppMode::MenuBarOnly);
  }
}

void register_startup_shortcut(App& app) {
  // Another program holding the keys must not keep the tray utility from starting: the pages register the
  // user's own shortcut moments later, and that path reports a refusal to the user.
  if (auto bound = register_default_shortcut(app); !bound) {
    log::write("ERROR", "global shortcut " + std::string(kDefaultShortcut) +
                            " could not be registered at start-up: " + bound.error());
  }
}

std::filesystem::path running_program(const App& app) {
  if (!app.updates.program.empty()) return app.updates.program;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self;
}

void quit_app(App& app) {
  log::info("quit requested from the popover");
  app.shell.exit(0);
}

std::expected<void, ThreadFailure> run_on_thread(std::string_view name, std::size_t stack_size,
                                                 std::move_only_function<void()> work) {
  ThreadStart start{std::string(name), std::move(work)};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected(ThreadFailure::CannotStart);
  int sized = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  int created = sized == 0 ? pthread_create(&thread, &attributes, thread_main, &start) : sized;
  pthread_attr_destroy(&attributes);
  if (created != 0) return std::unexpected(ThreadFailure::CannotStart);
  pthread_join(thread, nullptr);
  if (start.panicked) return std::unexpected(ThreadFailure::Panicked);
  return {};
}

}  // namespace tarnwick::app
