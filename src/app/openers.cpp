#include "app/openers.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/folders.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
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
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                   c == '@' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string feedback_address() {
  return "mailto:" + std::string(TARNWICK_SUPPORT_ADDRESS) + "?subject=" + std::string(identity::kProductName) +
         "%20feedback%20(v" + std::string(identity::kVersion) + ")";
}

namespace {

// How each terminal runs a command given as separate arguments (no shell between).
struct Terminal {
  std::string_view program;
  std::vector<std::string_view> run;  // the arguments before the command
};

// In the order they are tried after $TERMINAL and x-terminal-emulator (Debian's alternative for the
// desktop's own terminal): the terminals of GNOME, KDE and Xfce, then the common stand-alone ones.
const std::vector<Terminal>& known_terminals() {
  static const std::vector<Terminal> terminals{
      {"x-terminal-emulator", {"-e"}},
      {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"kitty", {}},
      {"alacritty", {"-e"}},
      {"foot", {}},
      {"xterm", {"-e"}},
  };
  return terminals;
}

// $TERMINAL runs a command the way the terminal of its name does; an unknown one takes "-e", as most do.
std::vector<std::string_view> run_arguments_of(const std::string& program) {
  std::string name = std::filesystem::path(program).filename().string();
  for (const auto& terminal : known_terminals()) {
    if (terminal.program == name) return terminal.run;
  }
  return {"-e"};
}

Result<void> start_terminal(const std::string& program, const std::vector<std::string_view>& run,
                            std::string_view target) {
  std::vector<std::string> args(run.begin(), run.end());
  args.emplace_back("ssh");
  // The target passed the check, so no terminal that re-splits the command can read more into it.
  args.emplace_back(target);
  return services::process::start_detached(program, args);
}

}  // namespace

std::expected<void, std::string> open_terminal(std::string_view target) {
  if (!valid_terminal_target(target)) {
    log::write("WARN", "open_terminal rejected target: " + escape_controls(target));
    return {};
  }
  std::vector<std::pair<std::string, std::vector<std::string_view>>> candidates;
  if (const char* terminal = std::getenv("TERMINAL"); terminal && *terminal) {
    candidates.emplace_back(terminal, run_arguments_of(terminal));
  }
  for (const auto& terminal : known_terminals()) candidates.emplace_back(terminal.program, terminal.run);
  for (const auto& [program, run] : candidates) {
    if (!services::process::find_on_path(program)) continue;
    auto started = start_terminal(program, run, target);
    if (started) return {};
    warn_if_not_started("open_terminal", started);
  }
  log::write("WARN", "open_terminal failed: no terminal program found ($TERMINAL, x-terminal-emulator, "
                     "gnome-terminal, konsole, xfce4-terminal, kitty, alacritty, foot, xterm)");
  return std::unexpected(std::string(kNoTerminal));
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

std::expected<void, std::string> open_log_dir(std::chrono::milliseconds verdict) {
  const auto folder = folders::logs();
  if (!folder) return std::unexpected(std::string("the log folder is not known: no home folder"));

  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  std::expected<void, std::error_code> created;
  if (ec) created = std::unexpected(ec);
  log::warn_if_err("create log dir", created);

  // The desktop's own opener shows the folder in the file manager. Its failure says itself only on standard
  // error and in its status, which the page must hear: a button that does nothing tells the user nothing.
  const std::vector<std::string> args{folder->native()};
  const auto ran = services::process::start_detached("xdg-open", args, verdict);
  if (!ran) {
    warn_if_not_started("reveal log dir", std::unexpected(ran.error()));
    return std::unexpected(std::string(kNoFileManager));
  }
  if (!ran->has_value() || (*ran)->success()) return {};
  // A status, or 128 + the signal that ended it, as a shell would put it.
  const int status = (*ran)->code.value_or(128 + (*ran)->signal);
  log::write("WARN", "reveal log dir failed: xdg-open ended with status " + std::to_string(status));
  // xdg-open's status when no tool that could open the folder exists ("no method available").
  constexpr int kXdgToolMissing = 3;
  if (status == kXdgToolMissing) return std::unexpected(std::string(kNoFileManager));
  return std::unexpected("xdg-open ended with status " + std::to_string(status));
}

}  // namespace tarnwick::openers
