// The application handle that every native operation receives: the shell, plus the little state that the
// popover keeps between events. It lives for the whole run; only the main thread touches its state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/popover_place.hpp"
#include "app/updates/updater.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell.hpp"

namespace tarnwick::app {

inline constexpr std::string_view kPopover = "popover";
inline constexpr std::string_view kHud = "hud";
inline constexpr std::string_view kPreferences = "preferences";

// What the configuration commands remember between calls (app/first_run.hpp).
struct SettingsState {
  // Where an unreadable config.json was kept; the first-run flow reports it once.
  std::optional<std::filesystem::path> unreadable_copy;
  // From an onboarding restart until its first run ends: set_config stores nothing meanwhile.
  bool awaiting_first_run = false;
};

// The global shortcut as the system has it now: what is registered, and the last accelerator it refused
// (at start-up or through set_hotkey) while that refusal still stands.
struct ShortcutStatus {
  std::optional<std::string> in_force;  // the accelerator as it was asked for; none when nothing is registered
  std::optional<std::string> refused;   // the accelerator
  std::string refusal;                  // the service's error for it
};

// A shortcut press handed to the popover's page that the page has not taken yet: it is offered again until
// the page can take it (while it loads, reloads or is busy starting), so that no press is lost.
struct WaitingPress {
  std::chrono::steady_clock::time_point since;  // when the keys went down; also tells one press from another
  bool warned = false;                          // an evaluation of it failed and was logged
  bool waited = false;                          // the page has refused it once (logged)
};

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
  SettingsState settings;
  ShortcutStatus shortcut;
  // The immediate-beam press not yet taken by the popover's page, if any; presses that come meanwhile count
  // as that one.
  std::optional<WaitingPress> beam_press;
  // What the popover was last placed by (none: the top right of the primary monitor); a new height keeps it
  // hanging from the same edge.
  std::optional<TrayAnchor> popover_anchor;
  // Where the popover's page last drew its notch; the page is told only of a change.
  NotchPlace popover_notch;
  // Begins opening the SSH connection that a beam to the given target will share, ahead of the beam: the
  // shortcut calls it as it triggers one. Set by `run`; empty in tests, where nothing is opened.
  std::function<void(std::string target)> prepare_connection;
};

}  // namespace tarnwick::app
