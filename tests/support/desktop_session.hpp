// A desktop for the desktop tests, and the real program on it.
//
//   DesktopSession desktop({.compositor = true});  // openbox (and xcompmgr) on this test program's Xvfb
//   PrivateHome home;                               // HOME and the XDG folders in a scratch folder
//   Program program(home);                          // build/tarnwick, started directly
//   DrivenProgram driven(home);                     // build/tarnwick started by WebKitWebDriver, whose
//   driven.invoke("show_popover");                  //   session runs scripts in the popover's page
//
// Every process here is started without a shell, and stopped (SIGTERM, then SIGKILL after 5 s) and reaped
// when its owner goes. When something cannot start, the constructor throws std::runtime_error with the
// reason, so the test fails rather than skips: the project's scripts install every tool used here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/log_capture.hpp"

namespace tarnwick::testing {

class ScratchFolder;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;  // nothing: unset

// A child process: argv without a shell, the given changes to our environment, standard output and error
// together in one file.
class Process {
 public:
  Process(std::vector<std::string> argv, const Environment& environment, std::filesystem::path output);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (128 + the signal for a killed one) once the process ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  // SIGTERM, then SIGKILL when it is still there after `grace`; reaped either way.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// Runs a program to its end (a tool such as xdotool, xprop or xwininfo) and returns what it printed on
// standard output; `status` receives its exit status.
std::string capture(const std::vector<std::string>& argv, int* status = nullptr);

// The X clipboard as `xclip -o` reads it, as text or in the named format ("TARGETS" lists the formats offered).
// The read is bounded: an owner that quits in the middle of a request would leave xclip waiting for ever.
std::string clipboard_contents(const std::string& target = {});
// True once the clipboard's owner offers `format` (such as "image/png").
bool clipboard_offers(const std::string& format);

// A process as /proc lists it: its id, its parent, its command name and its one-letter state ("Z" for a zombie).
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string command;
  std::string state;
};
std::vector<ProcessEntry> list_processes();

// Polls `done` every 50 ms until it answers true or `limit` has passed; returns its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs the main loop of this process (GLib's default context) until `done` answers true or `limit` has
// passed; for tests that run the shell in their own process. Returns the last answer.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Runs the main loop for `duration`.
void pump_for(std::chrono::milliseconds duration);

// An expression for a page: records every update the HUD page is handed in window.__updates, whether or not
// the page has its handler yet, and keeps passing them on to the page's own handler when it sets one.
// Answers true.
inline constexpr std::string_view kHudUpdateSpy = R"js((() => {
  window.__updates = [];
  let page = window.hudUpdate;
  Object.defineProperty(window, "hudUpdate", {
    configurable: true,
    get() { return (u) => { window.__updates.push(u); return page ? page(u) : undefined; }; },
    set(f) { page = f; },
  });
  return true;
})())js";

// A window manager on this test program's X server (Xvfb::shared()), and on request a compositor, which
// transparent windows need to look right, and an XEmbed tray.
class DesktopSession {
 public:
  struct Options {
    bool compositor = false;
    // The compositor it starts: "xcompmgr", or "picom" (with its xrender back end, as Xvfb has no GPU).
    std::string compositor_program = "xcompmgr";
    bool tray = false;
    // Where trayer sits: its edge of the screen ("top", "bottom", "left", "right") and its place along it
    // ("left", "center", "right"; along a side edge "left" is the top).
    std::string tray_edge = "top";
    std::string tray_align = "right";
  };
  DesktopSession();
  explicit DesktopSession(Options options);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return display_; }

  // Starts `program` (as compositor_program) as the screen's compositor, and returns once it holds the
  // compositing selection.
  void start_compositor(const std::string& program);
  // Stops the compositor started here, and returns once the compositing selection has no owner.
  void stop_compositor();

 private:
  std::string display_;
  std::unique_ptr<ScratchFolder> logs_;
  std::unique_ptr<Process> window_manager_;
  std::unique_ptr<Process> compositor_;
  std::unique_ptr<Process> tray_;
};

// What the X server knows of a top-level window, by the standard tools.
struct WindowInfo {
  std::uint64_t id = 0;
  int x = 0;  // absolute position of the client area
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;  // mapped, and on the screen
};

// The program's windows carry their label as WM_WINDOW_ROLE ("popover", "hud", "preferences").
std::optional<std::uint64_t> find_window_by_role(std::string_view role);
std::optional<WindowInfo> window_info(std::uint64_t id);
// The window that has the keyboard focus (0 when none).
std::uint64_t focused_window();
// How long a test's own small X client (xmessage) may take from its start to its window on the screen: as long
// as a program's start on a starved two-core machine. It is set-up, not what a test judges.
inline constexpr std::chrono::seconds kClientStartLimit{20};
// The window of the xmessage `client` once it is on the screen (found by its title, "xmessage"); throws with
// what the client printed and whether it still runs when it is not there within kClientStartLimit.
std::uint64_t wait_for_xmessage(Process& client);
// A plain X client window ("xmessage") placed at (x, y): something else to click on and focus.
std::unique_ptr<Process> open_other_window(const std::filesystem::path& log, int x, int y);
// The whole screen as a PNG file.
void screenshot(const std::filesystem::path& png);

// HOME and the XDG folders of a private user, in a scratch folder of their own.
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& root() const;
  // HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR.
  Environment environment() const;
  std::filesystem::path log_folder() const;  // where the program writes its day files
  std::vector<LogTail::Line> log_lines() const;
  bool log_has(std::string_view level, std::string_view message) const;
  // Every line of the program's log, one per line, for a failure message.
  std::string log_text() const;

 private:
  std::unique_ptr<ScratchFolder> scratch_;
};

// The built program.
std::filesystem::path program_path();

// The program started directly, in a private home, on this test program's X server.
class Program {
 public:
  explicit Program(const PrivateHome& home, const Environment& extra = {});
  Process& process() { return *process_; }
  std::string output() const { return process_->output(); }

 private:
  std::unique_ptr<Process> process_;
};

// The program started by WebKitWebDriver with automation allowed; the session's scripts run in the page of
// the first declared window, the popover.
class DrivenProgram {
 public:
  explicit DrivenProgram(const PrivateHome& home, const Environment& extra = {});
  ~DrivenProgram();
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;

  // Runs `script` (a function body; `return` gives the value) in the page.
  nlohmann::json execute(std::string_view script);
  struct Outcome {
    bool ok = false;
    nlohmann::json value;  // the resolved value, or the rejection's value
  };
  // window.__TARNWICK__.invoke(name, args) in the page, through the real bridge.
  Outcome invoke(std::string_view name, const nlohmann::json& args = nlohmann::json::object());
  // The session's windows, one handle per page of the program; the popover's is current at the start.
  std::vector<std::string> window_handles();
  // Later scripts (execute, invoke) run in the page of the window with this handle.
  void switch_to_window(const std::string& handle);
  // The program's process, found among the driver's children.
  std::optional<pid_t> program_pid() const;
  // True once the program's process is gone.
  bool program_ended(std::chrono::milliseconds limit) const;
  std::string driver_output() const { return driver_->output(); }

 private:
  nlohmann::json request(std::string_view method, const std::string& path, const nlohmann::json& body);
  void end_session();

  int port_ = 0;
  std::unique_ptr<Process> driver_;
  std::string session_;
};

}  // namespace tarnwick::testing
