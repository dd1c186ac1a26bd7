/*
 * Starts the tray programs that the desktop tests need and finds, clicks and inspects windows
 * through command-line tools. Each constructor launches a child process that logs into a scratch
 * folder, then polls for up to ten seconds until the process is usable, not merely running, and
 * throws with its output otherwise. The free functions run xdotool or xprop and parse the text
 * they print.
 */
#include "support/tray_session.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_sshd.hpp"
#include "support/x_selection.hpp"

namespace tarnwick::testing {

namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

CentredTray::CentredTray() : logs_(std::make_unique<ScratchFolder>("tarnwick-tray")) {
  trayer_ = std::make_unique<Process>(
      std::vector<std::string>{"trayer", "--edge", "top", "--align", "center", "--widthtype", "request", "--height",
                               "24", "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent", "false",
                               "--tint", "0x333333"},
      Environment{}, logs_->path() / "trayer.log");
  // trayer's window maps before it takes the tray selection; icons only find the tray once it has.
  bool docked = eventually(
      [] {
        return !trimmed(capture({"xdotool", "search", "--classname", "trayer"})).empty() &&
               selection_has_owner("_NET_SYSTEM_TRAY_S0");
      },
      10s);
  // A throw here skips the destructor, but the members already built are still destroyed, trayer_
  // before logs_.
  if (!docked) throw std::runtime_error("trayer did not start: " + trayer_->output());
}

CentredTray::~CentredTray() { trayer_.reset(); }

// The order is fixed: environment() and call() both use address_, so the bus must have announced
// it before the watcher is started and asked for.
StatusNotifierSession::StatusNotifierSession() : logs_(std::make_unique<ScratchFolder>("tarnwick-bus")) {
  // dbus-daemon prints its address once it listens; the watcher and the program are given it.
  bus_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
      Environment{}, logs_->path() / "dbus.log");
  bool listening = eventually(
      [this] {
        // Each poll scans the whole output again and passes over lines that are not an address.
        std::istringstream lines(bus_->output());
        for (std::string line; std::getline(lines, line);) {
          if (line.starts_with("unix:")) {
            address_ = line;
            return true;
          }
        }
        return false;
      },
      10s);
  if (!listening) throw std::runtime_error("dbus-daemon did not start: " + bus_->output());

  watcher_ = std::make_unique<Process>(std::vector<std::string>{"status-notifier-watcher"}, environment(),
                                       logs_->path() / "watcher.log");
  // A running watcher may not have claimed its name yet, so the bus itself is asked; gdbus prints
  // the reply as "(true,)" or "(false,)".
  bool watching = eventually(
      [this] {
        return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    {"org.kde.StatusNotifierWatcher"})
                   .find("true") != std::string::npos;
      },
      10s);
  if (!watching) throw std::runtime_error("status-notifier-watcher did not start: " + watcher_->output());
}

StatusNotifierSession::~StatusNotifierSession() {
  // The watcher is a client of the bus, so it goes first; otherwise its connection would drop
  // while it still ran.
  watcher_.reset();
  bus_.reset();
}

Environment StatusNotifierSession::environment() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }

std::string StatusNotifierSession::call(std::string_view destination, std::string_view path, std::string_view method,
                                        const std::vector<std::string>& arguments, int* status) const {
  // The closing "--" ends gdbus's options, so that an argument such as "-5" is passed on as a
  // value. The timeout of 5 seconds keeps a silent service from blocking the test.
  std::vector<std::string> argv{"gdbus",
                                "call",
                                "--address",
                                address_,
                                "--timeout",
                                "5",
                                "--dest",
                                std::string(destination),
                                "--object-path",
                                std::string(path),
                                "--method",
                                std::string(method),
                                "--"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return capture(argv, status);
}

std::string StatusNotifierSession::registered_items() const {
  return call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
              {"org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
}

std::optional<WindowInfo> find_tray_icon() {
  std::istringstream ids(capture({"xdotool", "search", "--class", "^tarnwick$"}));
  for (std::string id; std::getline(ids, id);) {
    // std::stoull throws on text without digits, so a blank line must not reach it.
    if (trimmed(id).empty()) continue;
    auto info = window_info(std::stoull(id));
    // The class search can also match the program's larger windows; being viewable and at most 64
    // pixels each way is what marks the icon. The first match wins.
    if (info && info->viewable && info->width <= 64 && info->height <= 64) return info;
  }
  return std::nullopt;
}

std::optional<WindowInfo> settled_tray_icon(std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<WindowInfo> before;
  for (;;) {
    auto now = find_tray_icon();
    // Two looks in a row, 300 ms apart, must agree. A look that finds no icon clears `before`, so
    // the comparison starts over.
    if (now && now->width >= 16 && before && now->x == before->x && now->y == before->y &&
        now->width == before->width && now->height == before->height) {
      return now;
    }
    // Checked after the comparison, so a last look can still succeed past the limit: with 1000 ms,
    // looks fall at about 0, 300, 600, 900 and 1200 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    before = now;
    std::this_thread::sleep_for(300ms);
  }
}

void click_at(int x, int y, int button) {
  capture({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

std::vector<std::uint64_t> client_list() {
  std::string out = capture({"xprop", "-root", "_NET_CLIENT_LIST"});
  std::vector<std::uint64_t> ids;
  // In "# 0x1400003, 0x1600007" each "0x" starts an id; std::stoull accepts the prefix and stops
  // at the comma, giving 20971523 for the first. Output without an id gives an empty list.
  for (std::size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2)) {
    ids.push_back(std::stoull(out.substr(at), nullptr, 16));
  }
  return ids;
}

std::string window_state(std::uint64_t id) { return capture({"xprop", "-id", std::to_string(id), "_NET_WM_STATE"}); }

}  // namespace tarnwick::testing
