// Starting at login, the `launch` setting: on the Linux desktops an XDG autostart entry, a .desktop file in
// $XDG_CONFIG_HOME/autostart named for the application id, that starts this program. The entry follows the
// setting whenever the pages store the document and once at start.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwick::app::autostart {

// $XDG_CONFIG_HOME (default ~/.config) + "/autostart/com.tarnwick.app.desktop"; nothing without a home.
std::optional<std::filesystem::path> entry_path();

// The entry's text, its Exec line starting `program` (quoted as desktop entries quote arguments; a path that a
// GLib session would refuse there, one with "%" or bytes that are not UTF-8, is started through /bin/sh).
std::string entry_text(const std::filesystem::path& program);

// Writes the entry (when it is missing or says something else) or removes it. Errors are display texts.
std::expected<void, std::string> apply(bool launch, const std::filesystem::path& program);

// The `launch` setting of a configuration document: its `settings.launch` when that is true or false, else
// the pages' default, on. Nothing when `document` is no document (no configuration stored yet).
std::optional<bool> launch_setting(const nlohmann::json& document);

// Brings the entry in step with `document`; a failure is logged at WARN ("autostart entry failed: …").
// Nothing happens for a value that is no document.
void follow(const nlohmann::json& document, const std::filesystem::path& program);

}  // namespace tarnwick::app::autostart
