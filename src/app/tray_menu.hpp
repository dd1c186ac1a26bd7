// The tray icon "main" and its small localized menu: building it at start-up, the handlers of menu choices
// and clicks on the icon, rebuilding the menu in another language, and restarting the onboarding.
#pragma once

#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "platform/shell.hpp"

namespace tarnwick::app {

inline constexpr std::string_view kTrayTooltip = "Tarnwick";
inline constexpr std::string_view kPrefsAccelerator = "CmdOrCtrl+Comma";
// The menu's item ids, as the menu handler compares them.
inline constexpr std::string_view kItemOpen = "open";
inline constexpr std::string_view kItemPrefs = "prefs";
inline constexpr std::string_view kItemRestart = "restart_onboarding";
// Run in every page when the onboarding restarts, first the one and, once every page has run it, the other.
// A page being replaced may still get a late reply (a connection test, a probe) and save its old document, in
// local storage that all pages share; so every page loses the means to write before any clears the storage.
// The reloaded page has them back. A page whose storage refuses the clear is reloaded all the same.
inline constexpr std::string_view kStopSavingScript = "void (Storage.prototype.setItem = function () {});";
inline constexpr std::string_view kOnboardingResetScript =
    "try { window.localStorage.clear(); } finally { window.location.reload(); }";

// Open, Preferences… (Ctrl+Comma), Restart onboarding, a separator and Quit, labelled in `language`: any
// code is taken, and one that is not among the eight gives the English labels.
platform::TrayMenu tray_menu(std::string_view language);

// The set-up step's tray icon: the idle picture as a template, the tooltip, the menu in the language of
// i18n::locale(), the menu on the right button only, and the two handlers. The error is the shell's.
// Where the desktop has no tray at all, a WARN line says so and the popover is shown once, so the user
// can still reach Preferences; the global shortcut works as ever.
platform::Status build_tray_icon(App& app);

// A menu choice: "open" toggles the popover (no anchor), "prefs" opens Preferences, "restart_onboarding"
// restarts the onboarding; any other id does nothing.
void tray_menu_handler(App& app, std::string_view item_id);

// A mouse event on the icon: only the release of the left button acts, toggling the popover under the
// pointer's x.
void tray_click_handler(App& app, const platform::TrayEvent& event);

// Rebuilds the menu in `language` (i18n::locale() when none is given) and gives it to the icon "main".
// Nothing happens without the icon; a refused replacement is logged.
void refresh_tray_menu(App& app, std::optional<std::string_view> language);

// The tray icons a beam may animate: the shell's, or none at all when the user turned the `flash` setting
// off (the icon then stays still during a beam).
platform::TrayIcons& beam_tray_icons(App& app);

// Starts the first run again: config.json is moved to a dated copy and nothing is stored until the first run
// ends, the default shortcut is put back, every page clears the shared local storage and reloads, and the
// popover is shown so that the first-run flow is in view.
void restart_onboarding(App& app);

}  // namespace tarnwick::app
