// The shell on GTK 3 and WebKitGTK: one GTK window with one web view per label, one shared web context with
// persistent storage (all pages share one origin and one local storage), pages served from memory on our
// own URI scheme with their Content-Security-Policy header, and the page bridge. No GTK type shows here,
// so the app layer can start it without GTK's headers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "platform/shell.hpp"

namespace tarnwick::platform::gtk {

struct Page {
  std::vector<std::uint8_t> body;
  std::string mime_type;
  std::optional<std::string> content_security_policy;  // sent as the header when set
};

// Answers a request path on our scheme ("/index.html"); nothing is a 404.
using PageServer = std::function<std::optional<Page>(std::string_view path)>;
// Whether the page in window `label` may use the shell operation `operation` ("window:start_dragging").
using OperationGrant = std::function<bool(std::string_view label, std::string_view operation)>;

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // 8-bit RGBA, not premultiplied
};

// The shell operation behind the window-drag attribute of the pages.
inline constexpr std::string_view kStartDragging = "window:start_dragging";
// The name pages post to: window.webkit.messageHandlers.tarnwick.
inline constexpr std::string_view kMessageChannel = "tarnwick";

struct Options {
  std::string program_name;        // the windows' class ("tarnwick"), whatever the executable is called
  std::string scheme;              // pages live at <scheme>://localhost/<path>
  std::filesystem::path data_dir;  // the web views' persistent storage
  PageServer pages;
  OperationGrant grant;
  Icon default_icon;                // for every window without one of its own
  std::vector<WindowSpec> windows;  // built hidden when the loop starts
  CommandHandler commands;
  std::move_only_function<void(std::string_view label, WindowEvent event)> window_events;
  // Called once on the main thread after the windows exist and before any page call is handled; the
  // shell is the one the program then lives in. An error stops the start.
  std::move_only_function<Status(Shell& shell)> ready;
  // Lets WebKitWebDriver drive the windows (tests only): the automation session gets the first window.
  bool automation = false;
};

// Opens the display, builds the web context and the windows, calls `ready`, and runs the event loop until
// the program exits. The value is the exit status; the error names what kept the loop from running.
std::expected<int, std::string> run(Options options);

// The script put at the start of every page: window.__TARNWICK__.invoke(name, args), which resolves with the
// command's value or rejects with the bare error value, and the window drag of data-tarnwick-drag.
std::string_view bridge_script();

}  // namespace tarnwick::platform::gtk
