// Hands a host, a web page or the feedback mail to the desktop's own programs: the user's terminal
// running ssh, and xdg-open for addresses. Each guards what it passes, starts the program without a
// shell and without waiting for it, and reports problems only in the log (WARN).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::openers {

// A host alias or "user@address": ASCII letters, digits, "-", ".", "@" and "_", not empty, no leading "-"
// (which ssh would read as an option).
bool valid_terminal_target(std::string_view target);

// "mailto:" + the support address (a build setting) + "?subject=Tarnwick%20feedback%20(v0.1.5)".
std::string feedback_address();

// Runs `ssh <target>` in $TERMINAL, else x-terminal-emulator.
void open_terminal(std::string_view target);
// Only https:// addresses are passed to xdg-open.
void open_url(std::string_view url);
void send_feedback();

}  // namespace tarnwick::openers
