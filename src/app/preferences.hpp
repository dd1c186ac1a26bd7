// The Preferences window: the program's one ordinary window, built hidden when it is asked for and shown
// once its page has painted (or after a fallback delay). While it is open the program shows in the task bar
// with its own icon; closing it returns the program to the tray alone (window_event_hook).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "platform/shell.hpp"

namespace tarnwick::app {

inline constexpr std::string_view kPreferencesPage = "preferences.html";
inline constexpr std::string_view kPreferencesTitle = "Tarnwick Preferences";
inline constexpr std::chrono::milliseconds kPreferencesFallback{1500};
// Why the window is being shown, as the context of a WARN line.
inline constexpr std::string_view kShowReady = "show preferences (ready)";
inline constexpr std::string_view kShowFallback = "show preferences (fallback)";

// The tab when it is usable: only the letters a to z (an empty text passes); anything else is no tab.
std::optional<std::string> preferences_tab(std::optional<std::string_view> tab);
// "preferences.html", or "preferences.html#" and the tab.
std::string preferences_page(const std::optional<std::string>& tab);
// The window as it is built: 720 × 552, at least 560 × 480, resizable, hidden, overlay title bar.
platform::WindowSpec preferences_window_spec(const std::optional<std::string>& tab);

// Opens Preferences at `tab`: switches to regular mode and sets the application icon, then brings an open
// window forward (switching its tab) or builds a new one, hidden, due to be shown within kPreferencesFallback.
// The error is the shell's text for a window it could not build.
std::expected<void, std::string> open_preferences(App& app, std::optional<std::string_view> tab);

// Shows and focuses the Preferences window unless it is missing or already visible. `reason` is kShowReady
// (the page has painted: command `preferences_ready`) or kShowFallback.
void show_preferences_window(App& app, std::string_view reason);

// The application icon: a 512 × 512 RGBA PNG built into the program.
std::span<const std::uint8_t> app_icon_png();

}  // namespace tarnwick::app
