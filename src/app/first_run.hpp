// The settings around a first run: the pages' configuration commands as the native side answers them, so that
// an unreadable config.json is kept and reported instead of replaced, and a restarted onboarding stores nothing
// until its first run has finished (a page that still held the old document cannot write it back).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace tarnwick::app {

// The refusal of `set_config` between an onboarding restart and the end of its first run.
inline constexpr std::string_view kAwaitingFirstRun = "not stored: the first run has not finished";

// Command `get_config`: the stored document, or null. An unreadable file is first moved to a dated copy,
// which `config_notice` then reports once.
std::expected<nlohmann::json, std::string> stored_config(App& app);

// Command `set_config`: stores the document, except while a restarted onboarding waits for its first run.
std::expected<void, std::string> store_config(App& app, const nlohmann::json& value);

// Command `first_run_done`: the first-run flow's final document; stored in every case, and from now on
// `set_config` stores again.
std::expected<void, std::string> finish_first_run(App& app, const nlohmann::json& value);

// Command `config_notice`: {"unreadableCopy": path} once after an unreadable config.json was kept aside,
// else null.
nlohmann::json take_config_notice(App& app);

// The native half of an onboarding restart: config.json moved to a dated copy, and `set_config` refused
// until the first run has finished.
void forget_settings(App& app);

}  // namespace tarnwick::app
