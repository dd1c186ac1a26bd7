// Hands a host, a web page or the feedback mail to the desktop's own programs: the user's terminal
// running ssh, and xdg-open for addresses. Each guards what it passes, starts the program without a
// shell and without waiting for it, and reports problems in the log (WARN); the page hears only that no
// terminal program exists.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::openers {

// A host alias or "user@address": ASCII letters, digits, "-", ".", "@" and "_", not empty, no leading "-"
// (which ssh would read as an option).
bool valid_terminal_target(std::string_view target);

// "mailto:" + the support address (a build setting) + "?subject=Tarnwick%20feedback%20(v0.1.5)".
std::string feedback_address();

// What `open_terminal` answers the page when the desktop has no terminal program it knows.
inline constexpr std::string_view kNoTerminal = "noTerminal";

// Runs `ssh <target>` in the first terminal program found: $TERMINAL, x-terminal-emulator, then gnome-terminal,
// konsole, xfce4-terminal, kitty, alacritty, foot and xterm, each given the command its own way. A rejected
// target is only logged; with no terminal at all the error is kNoTerminal (and a WARN line).
std::expected<void, std::string> open_terminal(std::string_view target);
// Only https:// addresses are passed to xdg-open.
void open_url(std::string_view url);
void send_feedback();
// What `open_log_dir` answers the page when the desktop has nothing that shows a folder (xdg-open is missing,
// or finds no method: "no method available", its status 3).
inline constexpr std::string_view kNoFileManager = "noFileManager";

// Creates the log folder when missing and shows it in the file manager; each failed step is a WARN line.
// Blocks until xdg-open has ended or `verdict` has passed (a file manager may be run in its foreground, and
// then it has started): call it off the main thread. The error is kNoFileManager, or a text saying how
// xdg-open failed.
std::expected<void, std::string> open_log_dir(std::chrono::milliseconds verdict = std::chrono::seconds(10));

}  // namespace tarnwick::openers
