// The global shortcut: the default registered at start-up, the handler of every press, and `set_hotkey`,
// through which the pages put the user's own shortcut in place of whatever is registered.
#pragma once

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "platform/shell.hpp"
#include "platform/shortcut.hpp"

namespace tarnwick::app {

// What the shortcut runs in the popover when it beams at once; the page decides between HUD and popover.
// The trigger answers true when it has taken the press; until then (no page yet, or a page still starting)
// the expression answers something else.
inline constexpr std::string_view kBeamTrigger = "window.twBeam && window.twBeam()";
// A press the popover's page has not taken is offered again this often, for this long after the keys went
// down (a loaded machine can take many seconds to load a page).
inline constexpr std::chrono::milliseconds kPressOfferedAgainAfter{200};
inline constexpr std::chrono::seconds kPressKeptFor{20};

// Hands `shortcut_handler` to the shortcut service and registers the default accelerator; the service's
// error when the system refuses it. app.shortcut follows.
platform::Status register_default_shortcut(App& app);

// Every registered shortcut calls this, whichever fired. A press beams at once (immediate beaming on and a
// host added) or shows or hides the popover; a release does nothing. The configuration is read every time.
// A beaming press is kept until the popover's page takes it (see kBeamTrigger), and acted on once.
void shortcut_handler(App& app, std::string_view accelerator, platform::KeyState state);

// Clears every shortcut and registers `accelerator`. When that is refused the default is registered in its
// place, and the error is the refusal of `accelerator` all the same; app.shortcut tells whether the default
// is in force now or nothing is (the default refused as well).
platform::Status set_hotkey(App& app, std::string_view accelerator);

// The reply of `set_hotkey` when it failed: {"error": the refusal, "inForce": the accelerator in force or null}.
nlohmann::json refusal_reply(const App& app, std::string_view error);

// The reply of `hotkey_status`: {"inForce": accelerator or null, "refused": {"accelerator", "error"} or null}.
nlohmann::json shortcut_status(const App& app);

}  // namespace tarnwick::app
