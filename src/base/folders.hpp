// Per-user folders on Linux, read from the environment on every call so tests can point them elsewhere.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace tarnwick::folders {

// $HOME, else the password database's home; nothing when neither is known.
std::optional<std::filesystem::path> home();
// $XDG_CONFIG_HOME (default ~/.config) + "/com.tarnwick.app"; not created here.
std::optional<std::filesystem::path> app_data();
// $XDG_STATE_HOME (default ~/.local/state) + "/com.tarnwick.app/logs"; not created here.
std::optional<std::filesystem::path> logs();
// TMPDIR when set and not empty; else /tmp/tarnwick-<uid>, created 0700 and checked to be a real folder
// owned by us and closed to others (the shared /tmp would expose screenshots and invite planted links).
Result<std::filesystem::path> temp();

}  // namespace tarnwick::folders
