// The one reading of what a remote step printed: OpenSSH's own words, the remote command's, and how the run
// ended, turned into one typed failure (the cause and kind carried in errors::Ssh). The beam, the
// diagnostics, the connection test, the storage figures and the key installation all read their failures
// here, so that one host fails the same way everywhere.
//
// Every step runs ssh at LogLevel ERROR, so OpenSSH prints no login banner and no informational warning into
// what is read; and a remote script prints a mark line on both of its streams before it starts, so the text a
// login shell's start-up files print is fenced off from the command's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/services/process.hpp"

namespace tarnwick::services::ssh {

// The line a remote script prints first on standard output and standard error, and the line it prints last
// on standard output once every step of it succeeded.
inline constexpr std::string_view kStartMark = "--tarnwick-output--";
inline constexpr std::string_view kDoneMark = "--tarnwick-done--";

// The remote command that runs a script: `sh` reading it from standard input, which means the same to
// every login shell (bash, dash, zsh, fish, tcsh...), whatever syntax the script uses.
inline constexpr std::string_view kScriptCommand = "sh -s";

// `body` (POSIX shell text) with the start mark printed first on both streams and, when `confirm` is true,
// the done mark printed last when the body succeeded.
std::string script(std::string_view body, bool confirm);

// What follows the start mark line in `output`; nothing when the mark is missing (the script never ran).
std::optional<std::string_view> after_mark(std::string_view output);
// True when the done mark is a line of `output`.
bool confirmed(std::string_view output);

// The kind a cause belongs to, for the error code.
BeamErrorKind kind_of(SshCause cause);

// The failure a text names: the specific causes first (host keys, a full disk, a shell that prints), then
// the fixed substring groups of ssh_config::classify_beam_error and, within Unreachable, which way the
// connection failed. `program` is "ssh" or "scp": only a copy can have its connection dropped mid-way.
SshCause cause_of(std::string_view program, std::string_view text);

// The Error::Ssh for a program that could not be started: "{program} is not installed" when it is not on
// PATH (a failure of this computer, code "local"), else "{program}: {error}".
Error start_error(std::string_view program, const Error& error);

// The Error::Ssh for a run that failed: ended by us (stalled, abandoned), or by itself without success. What
// a script printed before its start mark (a login shell's greeting) is not read; OpenSSH's warnings are not
// either. The message is the first line left that says something, or the named cause's own words.
Error run_error(std::string_view program, const process::Output& output);

// The Error::Ssh for a successful run whose script did not confirm it had run (a login shell that did not
// take the command as sent answers success without doing anything).
Error not_run_error();

// The Error::Ssh for a text alone (output that cannot be read): the kind from the whole text but OpenSSH's
// warnings, the message from its first non-blank line, trimmed.
Error text_error(std::string_view text);

// The code a failed beam's reply and its HUD carry: the error's code (Error::code), or, for the causes the
// pages tell in words of their own, a finer one within it: "nossh" (within "local"), "newhost" and
// "hostkey" (within "timeout"), "diskfull" (within "perm").
std::string_view beam_code(const Error& error);

}  // namespace tarnwick::services::ssh
