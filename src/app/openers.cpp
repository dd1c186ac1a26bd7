#include "app/openers.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/error.hpp"
#include "engine/identity.hpp"
#include "engine/log.hpp"
#include "engine/services/process.hpp"

#ifndef TARNWICK_SUPPORT_ADDRESS
#error "TARNWICK_SUPPORT_ADDRESS (the feedback mail's address) is a build setting"
#endif

namespace tarnwick::openers {

namespace {

// What a page sent goes into the log with its control characters (and line separators) written out,
// so a rejected input cannot start a line of its own. Backslashes are doubled to keep that unambiguous.
std::string escape_controls(std::string_view text) {
  std::string out;
  char code[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 controls, U+0080 to U+009F (NEL among them).
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += code;
      ++i;
    } else if (c == 0xe2 && text.substr(i + 1, 2) == "\x80\xa8") {
      out += "\\u2028";
      i += 2;
    } else if (c == 0xe2 && text.substr(i + 1, 2) == "\x80\xa9") {
      out += "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The start failed: "{label} failed: {error}" with the operating system's text of the error.
void warn_if_not_started(std::string_view label, const Result<void>& started) {
  if (started) return;
  const auto* io = started.error().get<errors::Io>();
  log::write("WARN", std::string(label) + " failed: " + (io ? io->message : started.error().text()));
}

}  // namespace

bool valid_terminal_target(std::string_view target) {
  if (target.empty() || target.front() == '-') return false;
  for (char c : target) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '@' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string feedback_address() {
  return "mailto:" + std::string(TARNWICK_SUPPORT_ADDRESS) + "?subject=" + std::string(identity::kProductName) +
         "%20feedback%20(v" + std::string(identity::kVersion) + ")";
}

void open_terminal(std::string_view target) {
  if (!valid_terminal_target(target)) {
    log::write("WARN", "open_terminal rejected target: " + escape_controls(target));
    return;
  }
  const char* terminal = std::getenv("TERMINAL");
  std::string program = terminal && *terminal ? terminal : "x-terminal-emulator";
  // "-e program args…" is the one command form that x-terminal-emulator promises; the target passed the
  // check above, so no terminal that re-splits the command can read more into it.
  std::vector<std::string> args{"-e", "ssh", std::string(target)};
  warn_if_not_started("open_terminal", services::process::start_detached(program, args));
}

void open_url(std::string_view url) {
  if (!url.starts_with("https://")) {
    log::write("WARN", "open_url rejected non-https url: " + escape_controls(url));
    return;
  }
  std::vector<std::string> args{std::string(url)};
  warn_if_not_started("open_url", services::process::start_detached("xdg-open", args));
}

void send_feedback() {
  std::vector<std::string> args{feedback_address()};
  warn_if_not_started("send_feedback", services::process::start_detached("xdg-open", args));
}

}  // namespace tarnwick::openers
