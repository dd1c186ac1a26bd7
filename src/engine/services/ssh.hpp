// Runs the system OpenSSH client programs (ssh, scp) with the fixed options, and the guards every host
// alias and remote folder pass before they reach a command line. Every call that runs a program blocks
// until the child ends: call it from the blocking pool, never from the main thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"

namespace tarnwick::services::ssh {

// Usable as an ssh/scp destination: not empty, no leading "-" (an option), no ":" (scp's host:path), no
// white space, and no NUL byte (an argument vector cannot carry it: the alias would be cut short).
bool valid_alias(std::string_view alias);
// Usable inside single quotes in a remote command: absolute, no quote characters, no white space, no NUL.
bool valid_folder(std::string_view folder);

// "-o BatchMode=yes -o ConnectTimeout=5 -o GSSAPIAuthentication=no" followed by `extra` in order. With them
// the client never prompts (a tray program has no terminal), gives up on a dead host after five seconds
// and skips GSSAPI.
std::vector<std::string> ssh_args(std::initializer_list<std::string_view> extra = {});
std::vector<std::string> ssh_args(std::span<const std::string> extra);

// Runs `program` ("ssh" or "scp", found through PATH) with the complete argument list, waits for it and logs
// the outcome under `label`. A failure is always an Error::Ssh.
Result<void> run(std::string_view program, std::span<const std::string> args, std::string_view label);

// The Error::Ssh for what a failed run printed: the kind from the whole text, the message from its first
// non-blank line, trimmed.
Error ssh_error(std::string_view text);

}  // namespace tarnwick::services::ssh

namespace tarnwick::beam {

// Runs one remote command (a single line of shell text) on `alias` and returns its standard output,
// trimmed. A failure is always an Error::Ssh; a failed run is logged as "{label} failed: {stderr}".
Result<std::string> ssh_capture(std::string_view alias, std::string_view command, std::string_view label);

}  // namespace tarnwick::beam
