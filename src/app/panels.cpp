#include "app/panels.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/panic.hpp"

namespace tarnwick::app {

namespace {

constexpr double kPopoverWidth = 366;
constexpr double kAnchorOffset = 322;  // logical pixels from the popover's left edge to the click
constexpr double kPopoverTop = 26;     // logical pixels below the top of the monitor
constexpr double kHudTop = 36;
constexpr std::int32_t kEdgeMargin = 8;
constexpr double kMinPopoverHeight = 200;
constexpr double kPopoverBottomMargin = 48;
constexpr double kUnknownMonitorHeight = 900;

// The popover page's card inside its window (logical pixels): 13 from either side, 9 from the top, 20 from
// the bottom, the notch 8 deep with its tip 7 beyond the card; and the card's corner radius, which the notch
// stays clear of while the icon leaves it room. The window's margins around the card hold only its shadow
// (and, on the tray's side, the notch).
constexpr double kCardSide = 13;
constexpr double kCardTop = 9;
constexpr double kCardBottom = 20;
constexpr double kNotchReach = 7;
constexpr double kNotchHalf = 8;
constexpr double kCardRadius = 12;
// The notch's tip lies 28 logical pixels from the monitor's edge (26 + 9 − 7 at the top), and at least 4
// from the icon.
constexpr double kTipFromEdge = kPopoverTop + kCardTop - kNotchReach;
constexpr double kTipFromIcon = 4;
// On a side panel the notch sits near the card's top, as it sits near the card's right end at the top.
constexpr double kSideNotch = kCardTop + 31;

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

// The point the notch aims at: the icon's middle when the tray tells where the icon is, else the click.
double aimed_x(const TrayAnchor& anchor) { return anchor.icon ? anchor.icon->x + anchor.icon->width / 2.0 : anchor.x; }
double aimed_y(const platform::Monitor& m, const TrayAnchor& anchor) {
  return anchor.icon ? anchor.icon->y + anchor.icon->height / 2.0 : anchor.y.value_or(m.y);
}

// The radius of the card's corner beside the notch when `room` logical pixels lie between the notch's base
// and the card's end: the full radius while it fits, less as the notch nears the end, square at the end.
double corner_radius(double room) {
  if (room >= kCardRadius) return kCardRadius;
  return room > 0 ? room : 0;
}

void warn_failed(std::string_view context, const platform::Status& status) {
  if (!status) log::write("WARN", std::string(context) + " failed: " + status.error());
}

void place_at(App& app, std::string_view label, const platform::Monitor& monitor, platform::PhysicalSize outer,
              const std::optional<TrayAnchor>& anchor, bool tell_again = false);
void placed_by_window_manager(App& app, std::int32_t x, std::int32_t y);
void tell_notch(App& app, std::string_view label, const NotchPlace& notch, bool again = false);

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
  double upper =
      monitor ? static_cast<double>(monitor->height) / monitor->scale - kPopoverBottomMargin : kUnknownMonitorHeight;
  // On a monitor under 248 logical pixels the bounds cross; the page's minimum height wins.
  if (!(upper >= kMinPopoverHeight)) return kMinPopoverHeight;
  if (requested < kMinPopoverHeight) return kMinPopoverHeight;
  if (requested > upper) return upper;
  return requested;
}

TrayEdge tray_edge(const platform::Monitor& m, const TrayAnchor& anchor) {
  double cx = anchor.icon ? anchor.icon->x + anchor.icon->width / 2.0 : anchor.x;
  double cy = anchor.icon ? anchor.icon->y + anchor.icon->height / 2.0 : anchor.y.value_or(m.y);
  double top = cy - m.y;
  double bottom = double(m.y) + m.height - cy;
  double left = cx - m.x;
  double right = double(m.x) + m.width - cx;
  // An icon in a corner of the screen (within its own size of two edges) is about as near to the side as to
  // the top or bottom: a tray that says it runs vertically settles it; one that says nothing (yet) is taken for
  // the usual kind, along the top or bottom, as the nearest edge would turn on a pixel or two there and the same
  // icon would open the popover sideways one time in two. Elsewhere the nearest edge wins, as some trays on a
  // side edge still say they run horizontally.
  double size = anchor.icon ? std::max(anchor.icon->width, anchor.icon->height) : 0;
  if (std::min(top, bottom) <= size && std::min(left, right) <= size) {
    if (anchor.orientation == platform::TrayOrientation::Vertical) {
      return left <= right ? TrayEdge::Left : TrayEdge::Right;
    }
    return top <= bottom ? TrayEdge::Top : TrayEdge::Bottom;
  }
  if (std::min(top, bottom) <= std::min(left, right)) return top <= bottom ? TrayEdge::Top : TrayEdge::Bottom;
  return left <= right ? TrayEdge::Left : TrayEdge::Right;
}

namespace {

// `value` held within [low, high]; `low` when the bounds cross.
double hold(double value, double low, double high) {
  if (value > high) value = high;
  if (value < low) value = low;
  return value;
}

std::int32_t hold(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value > high) value = high;
  if (value < low) value = low;
  return saturate(value);
}

// The popover window along the tray's edge (x along the top or bottom, y along a side), in physical pixels:
// its length, and the transparent margins before and after the card (logical pixels).
struct Span {
  double length = 0;
  double before = 0;
  double after = 0;
};

// The window's position along the tray's edge, `held` by the usual rule inside the monitor [start, end), moved
// on for an icon at `aimed` that the notch cannot reach from there with the card's corner whole: as far as
// the notch needs, but no further than the card's end meeting the monitor's edge. Only the window's margin,
// the card's shadow, then lies off the monitor; the corner beside the notch shrinks for an icon nearer still.
std::int32_t reach_icon(std::int32_t held, double aimed, Span window, std::int64_t start, std::int64_t end, double s) {
  const double first = held + (window.before + kCardRadius + kNotchHalf) * s;
  const double last = held + window.length - (window.after + kCardRadius + kNotchHalf) * s;
  if (aimed > last) {
    double furthest = double(end) - window.length + window.after * s;
    return saturate(std::max<double>(held, std::min(std::ceil(held + (aimed - last)), furthest)));
  }
  if (aimed < first) {
    double furthest = double(start) - window.before * s;
    return saturate(std::min<double>(held, std::max(std::floor(held - (first - aimed)), furthest)));
  }
  return held;
}

// The window moved off the strip that the tray's panel reserves, when the desktop says where that strip
// is and the window fits beside it: window managers move a window out of such strips at its next move, and a
// popover over a bottom tray moves each time it grows upwards, so it would jump. The notch is placed from
// where the window ends up, so it still points at the icon, from just beyond the strip.
void keep_off_the_strip(PopoverPlace& place, const platform::Monitor& m, platform::PhysicalSize outer) {
  if (!m.work_area) return;
  const platform::ScreenRect& work = *m.work_area;
  const std::int64_t right = std::int64_t{work.x} + work.width;
  const std::int64_t bottom = std::int64_t{work.y} + work.height;
  switch (place.edge) {
    case TrayEdge::Top:  // hangs at its fixed distance below the top, beneath any usual panel
      break;
    case TrayEdge::Bottom:
      if (std::int64_t{outer.height} <= work.height)
        place.y = saturate(std::min<std::int64_t>(place.y, bottom - outer.height));
      break;
    case TrayEdge::Left:
      if (std::int64_t{outer.width} <= work.width) place.x = saturate(std::max<std::int64_t>(place.x, work.x));
      break;
    case TrayEdge::Right:
      if (std::int64_t{outer.width} <= work.width)
        place.x = saturate(std::min<std::int64_t>(place.x, right - outer.width));
      break;
  }
}

}  // namespace

PopoverPlace place_popover(const platform::Monitor& m, platform::PhysicalSize outer,
                           const std::optional<TrayAnchor>& anchor) {
  const double s = m.scale;
  TrayEdge edge = anchor ? tray_edge(m, *anchor) : TrayEdge::Top;
  PopoverPlace place{.edge = edge};
  if (edge == TrayEdge::Top || edge == TrayEdge::Bottom) {
    // Where the click was, as on every tray; only an icon the notch cannot reach from there moves it further.
    place.x = popover_x(m, outer, anchor ? std::optional(anchor->x) : std::nullopt);
    if (anchor) {
      place.x = reach_icon(place.x, aimed_x(*anchor), {double(outer.width), kCardSide, kCardSide}, m.x,
                           std::int64_t{m.x} + m.width, s);
    }
    if (edge == TrayEdge::Top) {
      place.y = popover_y(m);
    } else {
      double tip = double(m.y) + m.height - kTipFromEdge * s;
      if (anchor->icon) tip = std::min(tip, anchor->icon->y - kTipFromIcon * s);
      place.y = saturate(std::trunc(tip + (kCardBottom - kNotchReach) * s - outer.height));
    }
    keep_off_the_strip(place, m, outer);
    place.notch = notch_at(m, outer, anchor, place.x, place.y).offset;
    return place;
  }
  const double aimed = aimed_y(m, *anchor);
  std::int64_t y0 = saturate(std::round(aimed - kSideNotch * s));
  place.y = hold(y0, std::int64_t{m.y} + kEdgeMargin, std::int64_t{m.y} + m.height - outer.height - kEdgeMargin);
  place.y =
      reach_icon(place.y, aimed, {double(outer.height), kCardTop, kCardBottom}, m.y, std::int64_t{m.y} + m.height, s);
  if (edge == TrayEdge::Left) {
    double tip = m.x + kTipFromEdge * s;
    if (anchor->icon) tip = std::max(tip, anchor->icon->x + anchor->icon->width + kTipFromIcon * s);
    place.x = saturate(std::trunc(tip - (kCardSide - kNotchReach) * s));
  } else {
    double tip = double(m.x) + m.width - kTipFromEdge * s;
    if (anchor->icon) tip = std::min(tip, anchor->icon->x - kTipFromIcon * s);
    place.x = saturate(std::trunc(tip + (kCardSide - kNotchReach) * s - outer.width));
  }
  keep_off_the_strip(place, m, outer);
  place.notch = notch_at(m, outer, anchor, place.x, place.y).offset;
  return place;
}

NotchPlace notch_at(const platform::Monitor& m, platform::PhysicalSize outer, const std::optional<TrayAnchor>& anchor,
                    std::int32_t x, std::int32_t y) {
  const double s = m.scale;
  const double width = outer.width / s;
  const double height = outer.height / s;
  TrayEdge edge = anchor ? tray_edge(m, *anchor) : TrayEdge::Top;
  if (edge == TrayEdge::Top || edge == TrayEdge::Bottom) {
    double pointed = anchor ? (aimed_x(*anchor) - x) / s : width - (kPopoverWidth - kAnchorOffset);
    double offset = hold(pointed, kCardSide + kNotchHalf, width - kCardSide - kNotchHalf);
    return {edge, offset, corner_radius(offset - kNotchHalf - kCardSide),
            corner_radius(width - kCardSide - offset - kNotchHalf)};
  }
  double offset = hold((aimed_y(m, *anchor) - y) / s, kCardTop + kNotchHalf, height - kCardBottom - kNotchHalf);
  return {edge, offset, corner_radius(offset - kNotchHalf - kCardTop),
          corner_radius(height - kCardBottom - offset - kNotchHalf)};
}

std::string notch_script(const NotchPlace& place) {
  static constexpr std::string_view kEdges[] = {"top", "bottom", "left", "right"};
  nlohmann::json notch = {{"edge", kEdges[static_cast<int>(place.edge)]},
                          {"offset", place.offset},
                          {"corners", {place.start_radius, place.end_radius}}};
  // Kept on the window for a frame that mounts later; the event tells one already there.
  return "window.twNotch = " + notch.dump() + "; window.dispatchEvent(new Event('tarnwick-notch'));";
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
  app.shell.on_placed(kPopover, [&app](std::int32_t x, std::int32_t y) { placed_by_window_manager(app, x, y); });
}

void configure_hud_panel(App& app) {
  if (!app.shell.has_window(kHud)) {
    log::write("WARN", "hud window missing — skipping panel setup");
    return;
  }
  if (!app.shell.make_panel(kHud)) log::write("WARN", "could not convert hud window to panel");
}

void toggle(App& app, std::optional<TrayAnchor> anchor) {
  if (!app.shell.has_panel(kPopover)) return;
  if (app.shell.is_visible(kPopover)) {
    app.shell.hide(kPopover);
    return;
  }
  // Clicking the tray icon while the popover is open first takes the focus from it, which hides it; the
  // click itself then arrives here and would open it again. That click meant "close".
  auto hidden_at = std::exchange(app.popover_auto_hidden_at, std::nullopt);
  if (anchor && hidden_at && app.shell.now() - *hidden_at < kAutoHideClickWindow) return;
  if (app.shell.has_window(kPopover)) position_panel(app, kPopover, anchor);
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
  auto monitor = app.shell.current_monitor(kPopover);
  double fitted = popover_height(height, monitor);
  warn_failed("resize popover", app.shell.set_size(kPopover, kPopoverWidth, fitted));
  // Hung from the top, the popover grows downwards and stays put; hung from another edge it must move to
  // keep its notch at the icon. The page asks for its height whenever it mounts: one that loaded or reloaded
  // after its notch was told (a click while it still loaded at start-up) starts from its stylesheet's place,
  // and is told again.
  const auto& anchor = app.popover_anchor;
  auto outer = app.shell.outer_size(kPopover);
  if (anchor && anchor->y && monitor && outer && app.shell.is_visible(kPopover)) {
    outer->height = static_cast<std::uint32_t>(std::lround(fitted * monitor->scale));
    if (auto held = app.shell.monitor_at(saturate(std::trunc(anchor->x)), saturate(std::trunc(*anchor->y)));
        held && tray_edge(*held, *anchor) != TrayEdge::Top) {
      place_at(app, kPopover, *held, *outer, anchor, true);
      return;
    }
  }
  tell_notch(app, kPopover, app.popover_notch, true);
}

namespace {

// Told when it moves, or again (`again`) to a page whose document may have been replaced since.
void tell_notch(App& app, std::string_view label, const NotchPlace& notch, bool again) {
  if (notch == app.popover_notch && !again) return;
  app.popover_notch = notch;
  app.shell.eval(label, notch_script(notch), [](platform::Status) {});
}

void place_at(App& app, std::string_view label, const platform::Monitor& monitor, platform::PhysicalSize outer,
              const std::optional<TrayAnchor>& anchor, bool tell_again) {
  PopoverPlace place = place_popover(monitor, outer, anchor);
  warn_failed("position popover", app.shell.set_position(label, place.x, place.y));
  // Evaluated before the panel shows: the shell shows it once this has been painted.
  tell_notch(app, label, notch_at(monitor, outer, anchor, place.x, place.y), tell_again);
}

// The monitor the popover is placed on: the one holding the icon; without a tray click (or with only its x),
// the primary one.
std::optional<platform::Monitor> popover_monitor(const App& app, const std::optional<TrayAnchor>& anchor) {
  return anchor && anchor->y ? app.shell.monitor_at(saturate(std::trunc(anchor->x)), saturate(std::trunc(*anchor->y)))
                             : app.shell.primary_monitor();
}

// The window manager has the popover somewhere else than it was asked to go (kept off a panel's strip, or on
// the screen): the notch follows the window, to point at the icon from where the card really is.
void placed_by_window_manager(App& app, std::int32_t x, std::int32_t y) {
  if (!app.shell.is_visible(kPopover)) return;
  auto monitor = popover_monitor(app, app.popover_anchor);
  auto outer = app.shell.outer_size(kPopover);
  if (!monitor || !outer) return;
  tell_notch(app, kPopover, notch_at(*monitor, *outer, app.popover_anchor, x, y));
}

}  // namespace

void position_panel(App& app, std::string_view label, const std::optional<TrayAnchor>& anchor) {
  app.popover_anchor = anchor;
  auto monitor = popover_monitor(app, anchor);
  if (!monitor) return;
  auto outer = app.shell.outer_size(label);
  if (!outer) return;
  place_at(app, label, *monitor, *outer, anchor);
}

void position_hud(App& app, std::string_view label) {
  auto monitor = app.shell.primary_monitor();
  if (!monitor) return;
  auto outer = app.shell.outer_size(label);
  if (!outer) return;
  warn_failed("position hud", app.shell.set_position(label, hud_x(*monitor, *outer), hud_y(*monitor)));
}

}  // namespace tarnwick::app
