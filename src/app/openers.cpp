#include "app/openers.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/error.hpp"
#include "engine/identity.hpp"
#include "engine/log.hpp"

extern char** environ;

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

// Starts `argv[0]` from the search path with the program's standard streams and nothing else open,
// and does not wait for it. A thread of its own collects the exit, so no zombie is left behind; it
// ends with the child (a terminal may live for hours).
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with no blocked signals and SIGPIPE at its default, whatever this process set.
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int status = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) return std::unexpected(os_error_text(status));

  try {
    std::thread([pid] {
      int exit_status = 0;
      while (::waitpid(pid, &exit_status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the program ends; the opening itself worked.
  }
  return {};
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
  log::warn_if_err("open_terminal", start_detached({program, "-e", "ssh", std::string(target)}));
}

void open_url(std::string_view url) {
  if (!url.starts_with("https://")) {
    log::write("WARN", "open_url rejected non-https url: " + escape_controls(url));
    return;
  }
  log::warn_if_err("open_url", start_detached({"xdg-open", std::string(url)}));
}

void send_feedback() { log::warn_if_err("send_feedback", start_detached({"xdg-open", feedback_address()})); }

}  // namespace tarnwick::openers
