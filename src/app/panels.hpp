// The popover and HUD as floating panels: turning the two declared windows into panels at start-up,
// showing, hiding and toggling the popover, placing it under the tray icon or at the top right of the
// primary monitor, placing the HUD at the top centre, and fitting the popover's height to its page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "platform/shell.hpp"

namespace tarnwick::app {

// A tray click that lands this soon after the popover hid itself on losing the focus is the click that took
// the focus away: it must not open the popover again at once.
inline constexpr std::chrono::milliseconds kAutoHideClickWindow{400};

// Placement arithmetic in physical pixels; signed 32-bit results, saturating, NaN counting as 0.
std::int32_t popover_x(const platform::Monitor& monitor, platform::PhysicalSize outer, std::optional<double> anchor_x);
std::int32_t popover_y(const platform::Monitor& monitor);
std::int32_t hud_x(const platform::Monitor& monitor, platform::PhysicalSize outer);
std::int32_t hud_y(const platform::Monitor& monitor);
// The popover's logical height for a requested one: at least 200, at most the height of `monitor` (logical)
// less 48, or 900 when the monitor is unknown.
double popover_height(double requested, const std::optional<platform::Monitor>& monitor);
// The edge of `monitor` nearest to the icon (or the click), among the two the tray runs along when it tells its
// orientation; ties go to the top and bottom edges, where trays mostly are.
TrayEdge tray_edge(const platform::Monitor& monitor, const TrayAnchor& anchor);
// The popover next to the icon on `monitor` (the one holding the icon), kept on it. At the top edge this is
// popover_x and popover_y; without an anchor, the top right corner. For an icon too near the monitor's end for
// the notch to reach from there, the window moves on until the card meets the monitor's edge (its transparent
// margin past it).
PopoverPlace place_popover(const platform::Monitor& monitor, platform::PhysicalSize outer,
                           const std::optional<TrayAnchor>& anchor);
// Where the notch goes on a popover window at (x, y) for `anchor`: at the icon's middle (or the click, or
// without an anchor 322 from the left), as far as the card reaches; the card's corner beside a notch near
// the card's end shrinks to leave the notch's base on a straight edge.
NotchPlace notch_at(const platform::Monitor& monitor, platform::PhysicalSize outer,
                    const std::optional<TrayAnchor>& anchor, std::int32_t x, std::int32_t y);
// The script that tells the popover's page where its notch goes.
std::string notch_script(const NotchPlace& place);

// Start-up. A missing popover window, or one that cannot become a panel, ends the program.
void configure_popover_panel(App& app);
// Start-up. A missing or unconvertible HUD window is only logged.
void configure_hud_panel(App& app);

// Hides a visible popover, else places it (under the click at `anchor_x`, or top right) and shows it.
void toggle(App& app, std::optional<TrayAnchor> anchor);
// Shows a hidden popover placed at the top right; a visible one is left alone.
void show_panel(App& app);
void hide_popover(App& app);
// Fits the popover to `height` logical pixels (366 wide), within the bounds of `popover_height`.
void resize_popover(App& app, double height);
// Places the popover next to the tray icon (on the monitor holding it) or, without an anchor, at the top
// right of the primary monitor, and tells its page where the notch points.
void position_panel(App& app, std::string_view label, const std::optional<TrayAnchor>& anchor);
void position_hud(App& app, std::string_view label);

}  // namespace tarnwick::app
