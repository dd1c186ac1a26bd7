// The class of a failed remote step, read from what the OpenSSH client printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnwick::ssh_config {

// Fixed substring rules over the ASCII lower-case of the whole text; the first matching group wins
// (Unreachable, then Auth, then Folder), else Unknown. Pure; never fails. Only ASCII letters are folded:
// every rule is ASCII, and a locale-aware lower-casing would change the result with the user's language
// (under Turkish rules "PERMISSION" folds to a dotless "ı" and no longer matches).
BeamErrorKind classify_beam_error(std::string_view text);

// OpenSSH's notices that say nothing about why a step failed: "Warning: …" (a host key just added, for one)
// and the "** WARNING: …" block about the key exchange.
bool is_openssh_warning(std::string_view line);

// The text without OpenSSH's warning lines, for classifying a whole error output.
std::string without_openssh_warnings(std::string_view text);

// The line of an error output that tells why the step failed, decoded with U+FFFD and trimmed: the last
// line, warnings and blank lines aside, that some rule classifies (OpenSSH prints a banner first and the
// failure last); else the last such line of any kind; nothing when there is none.
std::optional<std::string> failure_line(std::string_view text);

}  // namespace tarnwick::ssh_config
