// The HUD: the small panel at the top centre that shows one upload while it runs and its outcome after.
// The phase calls may come from any thread: they only queue work for the main loop and return.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace tarnwick::app {

// Bumped by every new upload and every click on the HUD; a delayed hide acts only if it is unchanged.
inline std::atomic<std::uint64_t> HUD_GEN{0};

inline constexpr std::chrono::milliseconds kHudHideAfterDone{1600};
inline constexpr std::chrono::milliseconds kHudHideAfterFailure{4500};

// "window.hudUpdate && window.hudUpdate({"error":…,"host":…,"phase":…})", the object written compactly.
std::string hud_script(std::string_view phase, std::string_view host, std::optional<std::string_view> error);

void hud_uploading(App& app, std::string host);
void hud_done(App& app, std::string host);
void hud_failed(App& app, std::string host, std::string code);
// A click on the HUD: hide it, cancel any pending hide, and show the popover.
void hud_open(App& app);
void schedule_hud_hide(App& app, std::chrono::milliseconds delay);
// Main thread: hands one phase to the HUD page.
void hud_eval(App& app, std::string_view phase, std::string_view host, std::optional<std::string_view> error);

}  // namespace tarnwick::app
