// The pages' light or dark choice (the `appearance` setting) carried over to what the desktop toolkit draws
// around them: the frame and controls of the Preferences window, the tray menu. It follows the setting
// whenever the pages send the document and once at start.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace tarnwick::app::appearance {

// The `appearance` setting of a configuration document: "light" and "dark" as they are, anything else the
// pages' default, "system". Nothing when `document` is no document.
std::optional<platform::Appearance> appearance_setting(const nlohmann::json& document);

// Hands the document's setting to the shell; a value that is no document changes nothing.
void follow(App& app, const nlohmann::json& document);

}  // namespace tarnwick::app::appearance
