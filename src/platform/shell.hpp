// The desktop as the rest of the program sees it: windows found by label (each holding one page), scripts
// evaluated in them, floating panels, monitors, the application's mode, the blocking pool, and exit.
// Every member runs on the main thread unless it says otherwise; a window that is not there makes an
// operation do nothing (queries answer "nothing").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/main_loop.hpp"
#include "platform/shortcut.hpp"
#include "platform/tray_host.hpp"

namespace tarnwick::platform {

// A failure of the shell itself, in its own words ("no window labelled \"hud\"", a script's exception text).
using Status = std::expected<void, std::string>;

// A monitor in physical pixels, with the factor from logical to physical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  // What the panels on it leave to windows (the monitor less their reserved strips), when the desktop says.
  // Window managers keep a window that moves out of those strips.
  std::optional<ScreenRect> work_area;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// A window to build: the page it shows (a path of the page table, a "#fragment" allowed) and its manners.
struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // false: never takes the keyboard focus, not even when shown
  // The window controls laid over the top corner of the page, no title shown, the page filling the whole
  // window; the page's drag strips move it.
  bool overlay_title_bar = false;
};

// Menu-bar-only: no window of the program appears in the task bar. Regular: ordinary windows (Preferences)
// appear there with the application's icon.
enum class AppMode { MenuBarOnly, Regular };

// Light or dark for what the desktop toolkit draws itself (window frames and controls, menus): as the desktop
// prefers, or always one of them.
enum class Appearance { System, Light, Dark };

enum class WindowEvent { Destroyed };

using EvalDone = std::move_only_function<void(Status)>;
// The value a script ended with, as JSON text ("null" for undefined and for what JSON cannot hold), or the
// failure as for EvalDone.
using EvalValueDone = std::move_only_function<void(std::expected<std::string, std::string>)>;

class Shell : public MainLoop {
 public:
  // --- windows by label
  virtual bool has_window(std::string_view label) const = 0;
  // Builds a window (hidden unless spec.visible) and starts loading its page; an existing label is an error.
  virtual Status create_window(const WindowSpec& spec) = 0;
  // Evaluates `script` in the window's page; `done` runs later on the main thread with the outcome, which
  // covers an exception thrown by the script. A missing window answers at once with an error.
  virtual void eval(std::string_view label, std::string script, EvalDone done) = 0;
  // The same, answering with the script's value: what a page says back, such as whether it took what it was
  // handed.
  virtual void eval_value(std::string_view label, std::string script, EvalValueDone done) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  // Brings a shown window to the front, where it is, and gives it the keyboard focus.
  virtual void focus(std::string_view label) = 0;
  virtual void destroy(std::string_view label) = 0;

  // --- placement, in physical pixels for positions and monitors
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The monitor the window is on (not the primary one).
  virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;
  // The monitor holding the point (physical pixels), or the one nearest to it.
  virtual std::optional<Monitor> monitor_at(std::int32_t x, std::int32_t y) const = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Status set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  // Logical pixels.
  virtual Status set_size(std::string_view label, double width, double height) = 0;

  // --- floating panels: borderless windows over every workspace that keep above the others
  // Turns the window into a panel (hidden afterwards) and keeps it under its label.
  virtual Status make_panel(std::string_view label) = 0;
  virtual bool has_panel(std::string_view label) const = 0;
  // Brings the panel to the front whoever is active, and gives it the keyboard when it accepts focus.
  virtual void show_panel(std::string_view label) = 0;
  // Runs `handler` each time the window loses the keyboard focus.
  virtual void on_focus_out(std::string_view label, std::move_only_function<void()> handler) = 0;
  // Runs `handler` with the panel's position on the screen (physical pixels) each time the window manager
  // has placed it while shown: that may be elsewhere than set_position asked (kept off a panel's strip).
  virtual void on_placed(std::string_view label,
                         std::move_only_function<void(std::int32_t x, std::int32_t y)> handler) = 0;

  // --- the tray icons: built by the program at start-up, kept by the shell for the run
  virtual TrayHost& tray() = 0;

  // --- the global shortcut service: what it registers stays registered until unregistered
  virtual Shortcuts& shortcuts() = 0;

  // --- the application
  // The application's icon (task bar, window switcher) from PNG bytes; false, and no change, when they do
  // not decode.
  virtual bool set_app_icon(std::span<const std::uint8_t> png) = 0;
  virtual void set_app_mode(AppMode mode) = 0;
  virtual AppMode app_mode() const = 0;
  // The pages' light or dark choice for the windows' frames and controls; it also decides what "system"
  // means to the pages' colour-scheme query, so a page following the system and its frame agree.
  virtual void set_appearance(Appearance appearance) = 0;
  // Ends the event loop; the process then ends with `status`.
  virtual void exit(int status) = 0;
  // Monotonic time as the main queue counts it (a fake shell moves it by hand).
  virtual std::chrono::steady_clock::time_point now() const = 0;

  // --- the blocking pool: any thread
  // Runs `job` on a new thread named `name`. The job must not let an exception escape (see blocking.hpp).
  virtual void spawn(std::string name, Task job) = 0;
};

}  // namespace tarnwick::platform
