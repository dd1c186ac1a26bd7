// Where the popover hangs: what opened it from the tray, the edge of the monitor the tray is on, and the
// place that follows from them. Plain values, kept by the application between a show and later resizes.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/tray.hpp"

namespace tarnwick::app {

// What opened the popover from the tray: the click's point, and the icon's area when the tray tells it
// (physical pixels). An anchor with only an x is a click in a panel at the top of the primary monitor.
struct TrayAnchor {
  TrayAnchor(double click_x) : x(click_x) {}  // NOLINT: a bare x is the common case
  TrayAnchor(double click_x, double click_y, std::optional<platform::ScreenRect> icon_area = std::nullopt,
             std::optional<platform::TrayOrientation> tray_orientation = std::nullopt)
      : x(click_x), y(click_y), icon(icon_area), orientation(tray_orientation) {}
  double x = 0;
  std::optional<double> y;
  std::optional<platform::ScreenRect> icon;
  std::optional<platform::TrayOrientation> orientation;  // the tray's, when it tells
};

// The edge of its monitor that the tray icon's panel is on; the popover opens away from it.
enum class TrayEdge { Top, Bottom, Left, Right };

// Where the popover page's notch is: the edge it hangs from and the offset along the window (as in
// PopoverPlace). The page starts with its stylesheet's, at the top, 322 from the window's left edge.
// An icon at the very end of the screen has the notch at the very end of the card: the radii of the card's
// two corners on the notch's side (left then right along the top or bottom, top then bottom along a side)
// shrink, down to a square corner, so that the notch's base still lies on the card's straight edge.
struct NotchPlace {
  TrayEdge edge = TrayEdge::Top;
  double offset = 322;
  double start_radius = 12;
  double end_radius = 12;
  friend bool operator==(const NotchPlace&, const NotchPlace&) = default;
};

// Where the popover goes: its window's position (physical pixels), the edge it hangs from, and where along
// that side of the window its notch points (logical pixels from the window's left edge for Top and Bottom,
// from its top edge for Left and Right).
struct PopoverPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  TrayEdge edge = TrayEdge::Top;
  double notch = 0;
  friend bool operator==(const PopoverPlace&, const PopoverPlace&) = default;
};

}  // namespace tarnwick::app
