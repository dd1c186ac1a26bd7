// Trays for the tray icon's desktop tests, on this test program's X server (Xvfb::shared()).
//
//   DesktopSession desktop;                 // openbox, no tray of its own
//   CentredTray tray;                       // trayer in the middle of the top edge: the popover placed under a
//                                           //   click there is not pinned by the screen's right edge
//   StatusNotifierSession bus;              // a private session bus with a StatusNotifierWatcher on it
//   Program program(home, bus.environment());
//   bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"1000", "20"});
//
// Every process is started without a shell and stopped and reaped with its owner; a part that cannot start
// throws std::runtime_error with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/desktop_session.hpp"

namespace tarnwick::testing {

class ScratchFolder;

class CentredTray {
 public:
  CentredTray();
  ~CentredTray();
  CentredTray(const CentredTray&) = delete;
  CentredTray& operator=(const CentredTray&) = delete;

 private:
  std::unique_ptr<ScratchFolder> logs_;
  std::unique_ptr<Process> trayer_;
};

class StatusNotifierSession {
 public:
  StatusNotifierSession();
  ~StatusNotifierSession();
  StatusNotifierSession(const StatusNotifierSession&) = delete;
  StatusNotifierSession& operator=(const StatusNotifierSession&) = delete;

  const std::string& address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS for a program that should find this bus.
  Environment environment() const;
  // gdbus call on this bus; what it printed, and its exit status in `status`.
  std::string call(std::string_view destination, std::string_view path, std::string_view method,
                   const std::vector<std::string>& arguments = {}, int* status = nullptr) const;
  // The watcher's RegisteredStatusNotifierItems, as gdbus prints it.
  std::string registered_items() const;

 private:
  std::unique_ptr<ScratchFolder> logs_;
  std::unique_ptr<Process> bus_;
  std::unique_ptr<Process> watcher_;
  std::string address_;
};

// The program's XEmbed icon: its small, mapped window in the tray, on whichever edge the tray is.
std::optional<WindowInfo> find_tray_icon();
// The icon once it is at least 16 pixels wide and has kept its place and size for a moment, or nothing by
// `limit`. The tray moves and resizes a new icon as it settles (trayer does, more slowly on a loaded machine);
// a click before that lands where the icon was, and the popover points there, as it would for a user.
std::optional<WindowInfo> settled_tray_icon(std::chrono::milliseconds limit);
// Moves the pointer to (x, y) and clicks `button` (1 left, 3 right).
void click_at(int x, int y, int button);
// The windows of _NET_CLIENT_LIST, the window manager's list of the windows it manages.
std::vector<std::uint64_t> client_list();
// The window's _NET_WM_STATE as xprop prints it.
std::string window_state(std::uint64_t id);

}  // namespace tarnwick::testing
