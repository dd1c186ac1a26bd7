#include "app/panels.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "engine/log.hpp"
#include "platform/panic.hpp"

namespace tarnwick::app {

namespace {

constexpr double kPopoverWidth = 366;
constexpr double kAnchorOffset = 322;   // logical pixels from the popover's left edge to the click
constexpr double kPopoverTop = 26;      // logical pixels below the top of the monitor
constexpr double kHudTop = 36;
constexpr std::int32_t kEdgeMargin = 8;
constexpr double kMinPopoverHeight = 200;
constexpr double kPopoverBottomMargin = 48;
constexpr double kUnknownMonitorHeight = 900;

std::int32_t saturate(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// A float to a signed 32-bit value: truncated toward zero, saturating at both ends, NaN giving 0.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

void warn_failed(std::string_view context, const platform::Status& status) {
  if (!status) log::write("WARN", std::string(context) + " failed: " + status.error());
}

}  // namespace

std::int32_t popover_x(const platform::Monitor& m, platform::PhysicalSize outer, std::optional<double> anchor_x) {
  // 64-bit sums saturated to 32 bits: a monitor far out at the edge of the coordinate space must not wrap.
  std::int32_t left = saturate(std::int64_t{m.x} + kEdgeMargin);
  std::int32_t right = saturate(std::int64_t{m.x} + m.width - outer.width - kEdgeMargin);
  std::int32_t x0 = anchor_x ? saturate(std::round(*anchor_x - kAnchorOffset * m.scale)) : right;
  // A popover wider than the monitor less the margins has bounds that cross; its left edge then stays on
  // the monitor, so the start of the page is visible.
  if (left > right) return left;
  if (x0 < left) return left;
  if (x0 > right) return right;
  return x0;
}

std::int32_t popover_y(const platform::Monitor& m) {
  return saturate(std::int64_t{m.y} + saturate(kPopoverTop * m.scale));
}

std::int32_t hud_x(const platform::Monitor& m, platform::PhysicalSize outer) {
  // Division truncating toward zero: a HUD 5 pixels wider than the monitor sits 2 pixels left of it.
  std::int64_t offset = (std::int64_t{m.width} - std::int64_t{outer.width}) / 2;
  return saturate(std::int64_t{m.x} + saturate(offset));
}

std::int32_t hud_y(const platform::Monitor& m) { return saturate(std::int64_t{m.y} + saturate(kHudTop * m.scale)); }

double popover_height(double requested, const std::optional<platform::Monitor>& monitor) {
  double upper = monitor ? static_cast<double>(monitor->height) / monitor->scale - kPopoverBottomMargin
                         : kUnknownMonitorHeight;
  // On a monitor under 248 logical pixels the bounds cross; the page's minimum height wins.
  if (!(upper >= kMinPopoverHeight)) return kMinPopoverHeight;
  if (requested < kMinPopoverHeight) return kMinPopoverHeight;
  if (requested > upper) return upper;
  return requested;
}

void configure_popover_panel(App& app) {
  if (!app.shell.has_window(kPopover)) platform::panic_exit("popover window exists");
  if (auto made = app.shell.make_panel(kPopover); !made) {
    platform::panic_exit("convert window to panel: " + made.error());
  }
  // Losing the focus (the user clicked elsewhere) hides the popover, whatever opened it.
  app.shell.on_focus_out(kPopover, [&app] {
    bool was_visible = app.shell.is_visible(kPopover);
    if (app.shell.has_panel(kPopover)) app.shell.hide(kPopover);
    if (was_visible) app.popover_auto_hidden_at = app.shell.now();
  });
}

void configure_hud_panel(App& app) {
  if (!app.shell.has_window(kHud)) {
    log::write("WARN", "hud window missing — skipping panel setup");
    return;
  }
  if (!app.shell.make_panel(kHud)) log::write("WARN", "could not convert hud window to panel");
}

void toggle(App& app, std::optional<double> anchor_x) {
  if (!app.shell.has_panel(kPopover)) return;
  if (app.shell.is_visible(kPopover)) {
    app.shell.hide(kPopover);
    return;
  }
  // Clicking the tray icon while the popover is open first takes the focus from it, which hides it; the
  // click itself then arrives here and would open it again. That click meant "close".
  auto hidden_at = std::exchange(app.popover_auto_hidden_at, std::nullopt);
  if (anchor_x && hidden_at && app.shell.now() - *hidden_at < kAutoHideClickWindow) return;
  if (app.shell.has_window(kPopover)) position_panel(app, kPopover, anchor_x);
  app.shell.show_panel(kPopover);
}

void show_panel(App& app) {
  if (!app.shell.has_panel(kPopover) || app.shell.is_visible(kPopover)) return;
  if (app.shell.has_window(kPopover)) position_panel(app, kPopover, std::nullopt);
  app.shell.show_panel(kPopover);
}

void hide_popover(App& app) {
  if (app.shell.has_panel(kPopover) && app.shell.is_visible(kPopover)) app.shell.hide(kPopover);
}

void resize_popover(App& app, double height) {
  if (!app.shell.has_window(kPopover)) return;
  double fitted = popover_height(height, app.shell.current_monitor(kPopover));
  warn_failed("resize popover", app.shell.set_size(kPopover, kPopoverWidth, fitted));
}

void position_panel(App& app, std::string_view label, std::optional<double> anchor_x) {
  auto monitor = app.shell.primary_monitor();
  if (!monitor) return;
  auto outer = app.shell.outer_size(label);
  if (!outer) return;
  warn_failed("position popover",
              app.shell.set_position(label, popover_x(*monitor, *outer, anchor_x), popover_y(*monitor)));
}

void position_hud(App& app, std::string_view label) {
  auto monitor = app.shell.primary_monitor();
  if (!monitor) return;
  auto outer = app.shell.outer_size(label);
  if (!outer) return;
  warn_failed("position hud", app.shell.set_position(label, hud_x(*monitor, *outer), hud_y(*monitor)));
}

}  // namespace tarnwick::app
