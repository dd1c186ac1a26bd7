// The application handle that every native operation receives: the shell, plus the little state that the
// popover keeps between events. It lives for the whole run; only the main thread touches its state.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "app/popover_place.hpp"
#include "app/updates/updater.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell.hpp"

namespace tarnwick::app {

inline constexpr std::string_view kPopover = "popover";
inline constexpr std::string_view kHud = "hud";
inline constexpr std::string_view kPreferences = "preferences";

struct App {
  explicit App(platform::Shell& desktop) : shell(desktop) {}

  platform::Shell& shell;
  // The system clipboard the engine's commands read the image from and write the sentence to; set by `run`
  // (tests give their own). It lives as long as the application.
  platform::Clipboard* clipboard = nullptr;
  // Where the updater asks, which key it trusts, and the program file it replaces; fixed at start-up.
  updates::UpdateSettings updates;
  // When the popover last hid itself because it lost the focus; see `toggle`.
  std::optional<std::chrono::steady_clock::time_point> popover_auto_hidden_at;
  // What the popover was last placed by (none: the top right of the primary monitor); a new height keeps it
  // hanging from the same edge.
  std::optional<TrayAnchor> popover_anchor;
  // Where the popover's page last drew its notch; the page is told only of a change.
  NotchPlace popover_notch;
};

}  // namespace tarnwick::app
