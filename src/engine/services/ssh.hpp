// Runs the system OpenSSH client programs (ssh, scp) with the fixed options, and the guards every host
// alias and remote folder pass before they reach a command line. Every call that runs a program blocks
// until the child ends: call it from the blocking pool, never from the main thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/services/process.hpp"

namespace tarnwick::services::ssh {

// Usable as an ssh/scp destination: not empty, no leading "-" (an option), no ":" (scp's host:path), no
// white space, and no NUL byte (an argument vector cannot carry it: the alias would be cut short).
bool valid_alias(std::string_view alias);
// Usable inside single quotes in a remote command: absolute, no quote characters, no white space, no NUL,
// and none of the characters that some login shell still treats specially inside single quotes: the
// backslash (fish reads \' and \\ there) and "!" (csh's history).
bool valid_folder(std::string_view folder);

// "-o BatchMode=yes -o ConnectTimeout=5 -o GSSAPIAuthentication=no -o LogLevel=ERROR" followed by `extra` in
// order. With them the client never prompts (a tray program has no terminal), gives up on a dead host after
// five seconds, skips GSSAPI, and prints only its errors: no login banner and no notice ("Warning:
// Permanently added …") mixes with the words that tell why a step failed.
std::vector<std::string> ssh_args(std::initializer_list<std::string_view> extra = {});
std::vector<std::string> ssh_args(std::span<const std::string> extra);

// The bounds of every remote step: a few KiB of each output stream (enough to classify a failure and to
// read what the commands print), and an end for a step that shows no progress. That limit is 60 s; the
// environment variable TARNWICK_NO_PROGRESS_MS may set another, so tests need not wait a minute. An scp
// step counts as progressing while scp reads (the local file, and the host's acknowledgements), so a slow
// link that still moves data is never cut off; any other step has the limit in total.
process::Limits step_limits(std::string_view program);

// Runs `program` ("ssh" or "scp", found through PATH) with the complete argument list, waits for it and logs
// the outcome under `label`. A failure is always an Error::Ssh.
Result<void> run(std::string_view program, std::span<const std::string> args, std::string_view label);

// Runs the POSIX shell text `body` on the host as a script (see ssh_failure.hpp: `sh -s` reads it, so every
// login shell runs it alike), with `options` (the fixed ones, any others, and the alias) before the remote
// command, and logs the outcome under `label` as run() does. Succeeds only when the script confirmed that
// all of it ran; then the value is what it printed on standard output after its start mark.
Result<std::string> run_script(std::span<const std::string> options, std::string_view body, std::string_view label);

// The Error::Ssh for a text (output that cannot be read): the kind from the whole text but OpenSSH's
// warnings, the message from its first non-blank line, trimmed.
Error ssh_error(std::string_view text);

// The text of a child that could not be started: "{program} is not installed" when it is not on PATH,
// else "{program}: {error}".
std::string start_failure(std::string_view program, const Error& error);

}  // namespace tarnwick::services::ssh

namespace tarnwick::beam {

// Runs one remote command (POSIX shell text, run as a script) on `alias` and returns what it printed on
// standard output after the script's start mark, trimmed; a login shell's greeting before it is not part of
// it. A failure is always an Error::Ssh; a failed run is logged as "{label} failed: {stderr}", and output
// without the mark (the command never ran as sent) is an Error::Ssh of that output.
Result<std::string> ssh_capture(std::string_view alias, std::string_view command, std::string_view label);

}  // namespace tarnwick::beam
