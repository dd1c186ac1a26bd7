// The class of a failed remote step, read from what the OpenSSH client printed.
#pragma once

#include <string_view>

#include "engine/error.hpp"

namespace tarnwick::ssh_config {

// Fixed substring rules over the Unicode lower-case of the whole text; the first matching group wins
// (Unreachable, then Auth, then Folder), else Unknown. Pure; never fails.
BeamErrorKind classify_beam_error(std::string_view text);

}  // namespace tarnwick::ssh_config
