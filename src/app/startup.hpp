// Start-up and the application's life: the program's `run`, the set-up step the shell calls once its
// windows exist, the window-event hook, the context thread, and quitting.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "context/context.hpp"
#include "platform/shell.hpp"

namespace tarnwick::app {

inline constexpr std::string_view kDefaultShortcut = "CmdOrCtrl+Shift+7";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "build-context";

// Assembles the shell, builds the application context, and runs the event loop until the program quits.
// Returns the exit status.
int run();

// A declared window of the context as the shell builds it.
platform::WindowSpec window_spec(const context::WindowConfig& config);

// "Tarnwick 0.1.5 started (linux x86_64)".
std::string start_line();

// Puts a hook in front of the installed panic hook that writes "PANIC: …" to the log at ERROR first.
void install_panic_hook();

// The set-up step: logging, the start line, the panic hook, the start-up shortcut, menu-bar-only mode, the
// two panels, the tray icon and the update watcher. An error stops the program.
platform::Status setup(App& app);

// Called for every event of every window: a destroyed Preferences window returns to menu-bar-only mode.
void window_event_hook(App& app, std::string_view label, platform::WindowEvent event);

// The start-up shortcut, registered by the set-up step right after the log is set up, so that a refusal
// reaches the day's log. The system may refuse it (another program holds the keys); start-up then goes on
// without it, and Preferences shows the refusal (hotkey_status).
void register_startup_shortcut(App& app);

// The program file that is running, as start-up found it (the autostart entry starts it).
std::filesystem::path running_program(const App& app);

// The body of the `quit_app` command: the caller replies null afterwards.
void quit_app(App& app);

enum class ThreadFailure { CannotStart, Panicked };

// Runs `work` on a new thread with the given name and stack size and waits for it to end. An exception
// out of `work` is reported as a panic of that thread and answered with Panicked.
std::expected<void, ThreadFailure> run_on_thread(std::string_view name, std::size_t stack_size,
                                                 std::move_only_function<void()> work);

}  // namespace tarnwick::app
