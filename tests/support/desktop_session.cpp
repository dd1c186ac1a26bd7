/*
 * Puts a desktop on the shared X server and runs the built program on it, either directly or
 * through WebKitWebDriver. The desktop, the program and the driver are each held by a Process,
 * which spawns a child in a process group of its own and ends that group when destroyed.
 * Short-lived tools go through capture() instead, and their printed text is parsed for windows,
 * focus and clipboard. Start-up is confirmed by polling with eventually(), since a spawned child
 * is not yet a ready one. DrivenProgram talks to its driver with a small HTTP client, and needs
 * the driver alive until the program has gone.
 */
#include "support/desktop_session.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/services/image.hpp"
#include "support/loopback_sshd.hpp"
#include "support/x_selection.hpp"
#include "support/xvfb.hpp"
// Last: Xlib's macros, which it takes back, collide with names in the headers above.
#include "support/screen_pixels.hpp"

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Folds both ways of ending into one number, as shells do: exit(3) gives 3, a death by SIGTERM
// (15) gives 143, by SIGKILL (9) gives 137.
int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Builds the child's environment from a copy, so this process's own stays untouched. The changes
// are applied in order: when a name appears twice, the later entry wins, and an entry without a
// value removes the name. Callers rely on this by appending their overrides at the end.
std::vector<std::string> merged_environment(const Environment& changes) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals != std::string_view::npos) values[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

// Makes the null-terminated array that the spawn calls expect. The pointers lead into the strings
// of `texts`, so that vector must outlive the result and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Cuts the end first, then the start. For text of nothing but blanks the first search finds
// nothing, the erase from 0 empties it, and an empty string comes back.
std::string trim(std::string text) {
  auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  auto begin = text.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

// The port in the address stays 0, which asks the kernel to choose a free one; getsockname then
// reads back which it was. The result is in host byte order.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// One HTTP/1.1 exchange with a server on 127.0.0.1 that closes the connection after answering.
std::optional<std::string> http(int port, std::string_view method, const std::string& path, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Bounds each single recv, not the whole exchange, so a server that falls silent cannot hang the
  // test for ever. It is long because a WebDriver request may include starting the program or
  // running a script.
  timeval timeout{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Content-Length counts the bytes of the body, 0 for an empty one. "Connection: close" matters:
  // the read loop below takes the end of the connection as the end of the answer.
  std::string request =
      std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    // send may take just part of the request, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
    // SIGPIPE would end the test program.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // The server's close, an error and the timeout all end the reading here. Whatever arrived by
    // then is still parsed, and counts as an answer if its header is complete. The HTTP status is
    // not examined, so an error page is returned like any other content.
    if (n <= 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto split = response.find("\r\n\r\n");
  if (split == std::string::npos) return std::nullopt;
  std::string head = response.substr(0, split);
  std::string content = response.substr(split + 4);
  std::string lower_head = head;
  // Header names are case-insensitive, so the search below runs on a lower-case copy.
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_head.find("transfer-encoding: chunked") != std::string::npos) {
    std::string decoded;
    std::size_t at = 0;
    for (;;) {
      auto line_end = content.find("\r\n", at);
      if (line_end == std::string::npos) break;
      // The size line is hexadecimal, and stoul stops at the first character that is no digit,
      // such as the ";" before a chunk extension. For "4\r\nabcd\r\n0\r\n\r\n" the line ends at 1,
      // the data is taken from 3 to 6, and the next size line starts at 1 + 2 + 4 + 2 = 9, where
      // the 0 ends the loop.
      std::size_t size = std::stoul(content.substr(at, line_end - at), nullptr, 16);
      if (size == 0) break;
      decoded += content.substr(line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
    content = decoded;
  }
  return content;
}

}  // namespace

// ---- Process

Process::Process(std::vector<std::string> argv, const Environment& environment, fs::path output)
    : output_(std::move(output)) {
  // File actions run in the child in the order they are added, so standard error is duplicated
  // after standard output has been opened. Both then share one file offset and their lines keep
  // their order. The file is appended to, not emptied: a second process given the same path adds
  // to it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A group of its own, so stopping it also stops what it started (the driver's program, WebKit's helpers).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid. That is why stop() can signal the
  // group as -pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  auto env = merged_environment(environment);
  // These arrays point into `env` and `argv`, which therefore have to live until posix_spawnp has
  // returned.
  auto env_pointers = pointers(env);
  auto arg_pointers = pointers(argv);
  int error =
      posix_spawnp(&pid_, argv.front().c_str(), &actions, &attributes, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error number rather than setting errno. It is thrown after the
  // actions and attributes are released; as the constructor has not finished, the destructor will
  // not run and stop() sees no half-made process.
  if (error != 0) throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(error));
}

Process::~Process() { stop(); }

// Polls without blocking, and looks once before checking the time, so a limit of 0 is a plain
// query. The status is kept because a child can be reaped just once: a later waitpid on the same
// pid would fail.
std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = exit_status(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Asking also reaps a child that has ended; its status is then kept for later calls to wait() and
// stop().
bool Process::running() { return !wait(0ms); }

void Process::stop(std::chrono::milliseconds grace) {
  // A pid of 0 or less must not reach kill: kill(0) would signal the test program's own group.
  if (pid_ <= 0) return;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(-pid_, SIGKILL);
      // SIGKILL cannot be caught, so this normally returns within a poll or two. The hour is an
      // upper bound, not a delay.
      wait(std::chrono::hours(1));
    }
  }
  // Whatever the group still holds once its leader is gone (a program the driver started).
  ::kill(-pid_, SIGKILL);
}

std::string Process::output() const {
  std::ifstream in(output_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Unlike Process, this keeps our environment and process group, discards standard error and has no
// time limit of its own. Programs that might not end need a bound in their command line, as
// clipboard_contents() gives with `timeout`.
std::string capture(const std::vector<std::string>& argv, int* status) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Both pipe ends close on exec, but the duplicate made here does not, so the child holds the
  // write end as its standard output and nowhere else.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, arg_pointers.data(), environ);
  // Our copy of the write end is closed before reading. While it stayed open, the read loop would
  // never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(error));
  }
  std::string out;
  char buffer[4096];
  // Reads to the end before waiting for the child. The other way round, a child that printed more
  // than the pipe holds would block on writing while we blocked on its exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  if (status) *status = exit_status(raw);
  return out;
}

// The exit status is not looked at: an empty clipboard, a refused format and a read cut off after
// 2 s without output all give an empty string.
std::string clipboard_contents(const std::string& target) {
  std::vector<std::string> argv = {"timeout", "2", "xclip", "-o", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  return capture(argv);
}

bool clipboard_offers(const std::string& format) {
  std::istringstream offered(clipboard_contents("TARGETS"));
  for (std::string line; std::getline(offered, line);) {
    // The whole line must match, so a format that merely begins with the wanted name does not
    // count.
    if (line == format) return true;
  }
  return false;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Processes are the entries named by digits alone; /proc also holds others, such as "self" and
    // "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the process ended while we looked
    // The command sits in parentheses and may itself hold blanks or ")", so the last ")" ends it.
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    ProcessEntry process;
    process.pid = static_cast<pid_t>(std::stoi(name));
    // For "42 (a) b) S 7" the first "(" is at 3 and the last ")" at 8, giving the command "a) b"
    // of 4 characters. The rest is read from 10 on: state "S", parent 7.
    process.command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> process.state >> process.parent;
    found.push_back(std::move(process));
  }
  return found;
}

// The condition is asked at least once, even with a limit of 0, and once more after the last
// sleep. The limit is checked between calls, so a slow `done` can overrun it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // FALSE keeps an iteration from blocking, and the loop stops when nothing was ready. The cap
    // of 200 lets `done` and the deadline be checked even when the main loop has work without end.
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

void pump_for(std::chrono::milliseconds duration) {
  // The condition is never met, so the deadline is what ends it. Even a duration of 0 runs one
  // round of ready events.
  pump_until([] { return false; }, duration);
}

// ---- DesktopSession

DesktopSession::DesktopSession() : DesktopSession(Options{}) {}

// Starts the parts in the order they depend on each other, and waits for each before the next. The
// tools get no change of environment, so they use the display this process has. If a step throws,
// the Process members already made are destroyed and stop their children.
DesktopSession::DesktopSession(Options options)
    : display_(Xvfb::shared().display()), logs_(std::make_unique<ScratchFolder>("tarnwick-desktop")) {
  window_manager_ = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, Environment{},
                                              logs_->path() / "openbox.log");
  bool managing = eventually(
      [] {
        // wmctrl -m fails or names no manager until one has announced itself on the X server.
        // Waiting for the name is needed because the spawn succeeds long before that.
        int status = 0;
        std::string out = capture({"wmctrl", "-m"}, &status);
        return status == 0 && out.find("Openbox") != std::string::npos;
      },
      10s);
  if (!managing) throw std::runtime_error("openbox did not start: " + window_manager_->output());
  // Windows that map before the compositor holds the compositing selection would be drawn without it.
  if (options.compositor) start_compositor(options.compositor_program);
  if (options.tray) {
    tray_ = std::make_unique<Process>(
        std::vector<std::string>{"trayer", "--edge", options.tray_edge, "--align", options.tray_align, "--widthtype",
                                 "request", "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true",
                                 "--transparent", "false", "--tint", "0x333333"},
        Environment{}, logs_->path() / "trayer.log");
    // trayer's window maps before it takes the tray selection; icons only find the tray once it has.
    bool docked = eventually(
        [] {
          return !trim(capture({"xdotool", "search", "--classname", "trayer"})).empty() &&
                 selection_has_owner("_NET_SYSTEM_TRAY_S0");
        },
        10s);
    if (!docked) throw std::runtime_error("trayer did not start: " + tray_->output());
  }
}

// `program` serves both as the command and as the name of its log. For picom, /dev/null as
// configuration keeps the settings of the user's own file out of the tests.
void DesktopSession::start_compositor(const std::string& program) {
  std::vector<std::string> command{program};
  if (program == "picom") command.insert(command.end(), {"--backend", "xrender", "--config", "/dev/null"});
  compositor_ = std::make_unique<Process>(command, Environment{}, logs_->path() / (program + ".log"));
  bool compositing = eventually([] { return selection_has_owner("_NET_WM_CM_S0"); }, 10s);
  if (!compositing) throw std::runtime_error(program + " did not start: " + compositor_->output());
}

void DesktopSession::stop_compositor() {
  if (!compositor_) return;
  compositor_->stop();
  // Read before the reset, since the error below needs the text and the Process is gone by then.
  // Without a compositor started here the function returns at once and does not check the
  // selection.
  std::string output = compositor_->output();
  compositor_.reset();
  if (!eventually([] { return !selection_has_owner("_NET_WM_CM_S0"); }, 10s)) {
    throw std::runtime_error("the compositing selection is still held after the compositor ended: " + output);
  }
}

// The tray and the compositor stop while the window manager still runs. The log folder is a member
// and goes after this body, so it is there until the children have been stopped.
DesktopSession::~DesktopSession() {
  tray_.reset();
  compositor_.reset();
  window_manager_.reset();
}

// ---- X queries

std::optional<std::uint64_t> find_window_by_role(std::string_view role) {
  std::istringstream ids(capture({"xdotool", "search", "--class", "^tarnwick$"}));
  for (std::string id; std::getline(ids, id);) {
    id = trim(id);
    if (id.empty()) continue;
    std::string property = capture({"xprop", "-id", id, "WM_WINDOW_ROLE"});
    // xprop prints the role in quotes, and they are part of the search: "hud" does not match a
    // longer role that contains it. The first matching window is returned.
    if (property.find("\"" + std::string(role) + "\"") != std::string::npos) return std::stoull(id);
  }
  return std::nullopt;
}

std::optional<WindowInfo> window_info(std::uint64_t id) {
  int status = 0;
  std::string out = capture({"xwininfo", "-id", std::to_string(id)}, &status);
  if (status != 0) return std::nullopt;
  // stoi skips the blanks after the key and stops after the number, sign included; a missing key
  // counts as 0. The search is case-sensitive, so "Width:" passes over "Border width:".
  auto number = [&](std::string_view key) {
    auto at = out.find(key);
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + key.size()));
  };
  WindowInfo info;
  info.id = id;
  info.x = number("Absolute upper-left X:");
  info.y = number("Absolute upper-left Y:");
  info.width = number("Width:");
  info.height = number("Height:");
  // A hidden panel stays mapped, parked off the screen: only a window on the screen can be seen.
  bool mapped = out.find("Map State: IsViewable") != std::string::npos;
  // A window at x = -300 with a width of 300 ends at 0 and counts as hidden; at x = -299 one
  // column still shows, and it counts as viewable.
  info.viewable = mapped && info.x + info.width > 0 && info.y + info.height > 0;
  return info;
}

std::uint64_t focused_window() {
  std::string out = trim(capture({"xdotool", "getwindowfocus"}));
  return out.empty() ? 0 : std::stoull(out);
}

std::uint64_t wait_for_xmessage(Process& client) {
  std::string found;
  // (xdotool gives up its whole walk, printing nothing, when a window goes away under it: asked again)
  bool mapped = eventually(
      [&] {
        return !(found = trim(capture({"xdotool", "search", "--onlyvisible", "--name", "^xmessage$"}))).empty();
      },
      kClientStartLimit);
  if (!mapped) {
    // Asked first, because the queries below take time and the client could end meanwhile. They
    // repeat the search without --onlyvisible, so the message can tell a window that exists but is
    // not mapped from none at all.
    bool running = client.running();
    std::string windows = trim(capture({"xdotool", "search", "--name", "^xmessage$"}));
    std::string states;
    std::istringstream ids(windows);
    for (std::string id; std::getline(ids, id);) {
      std::string info = capture({"xwininfo", "-id", id});
      auto map_state = info.find("Map State:");
      std::string mapping =
          map_state == std::string::npos ? "gone" : info.substr(map_state, info.find('\n', map_state) - map_state);
      states += "\n  " + id + ": " + mapping + "; " +
                trim(capture({"xprop", "-id", id, "WM_STATE", "_NET_WM_STATE", "_NET_WM_DESKTOP"}));
    }
    throw std::runtime_error("xmessage's window was not on the screen within " +
                             std::to_string(kClientStartLimit.count()) + " s; xmessage " +
                             (running ? "still runs" : "ended") +
                             "; the window manager: " + trim(capture({"wmctrl", "-m"})) +
                             "; windows named so:" + states + "\nxmessage printed: " + client.output());
  }
  // xdotool prints one id per line; with several matches the first is taken. `found` cannot be
  // empty here, since that is what the wait was for.
  return std::stoull(found.substr(0, found.find('\n')));
}

// Returns once the window is on the screen. The caller owns the process, and dropping it closes
// the window; if the wait throws, xmessage is stopped as well.
std::unique_ptr<Process> open_other_window(const fs::path& log, int x, int y) {
  auto process = std::make_unique<Process>(
      std::vector<std::string>{"xmessage", "-geometry", "+" + std::to_string(x) + "+" + std::to_string(y),
                               "another program's window"},
      Environment{}, log);
  wait_for_xmessage(*process);
  return process;
}

void screenshot(const fs::path& png) {
  fs::create_directories(png.parent_path());
  // Read straight from the server and encoded here: starting ImageMagick's import for each picture took about
  // a second on a loaded machine, most of a walk-through step's time.
  const ScreenReader screen;
  const int width = screen.width();
  const int height = screen.height();
  const std::vector<std::uint8_t> pixels = screen.rgba(0, 0, width, height);
  if (pixels.empty()) throw std::runtime_error("the screen could not be read for a screenshot");
  auto written = services::image::encode_png_file(png, static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height), pixels);
  if (!written) throw std::runtime_error("could not write the screenshot: " + written.error().text());
}

// ---- PrivateHome

PrivateHome::PrivateHome() : scratch_(std::make_unique<ScratchFolder>("tarnwick-home")) {
  for (const char* folder : {"home", "config", "state", "cache", "data", "runtime", "tmp"}) {
    fs::create_directories(scratch_->path() / folder);
  }
  // The XDG rules want the runtime folder open to its owner alone. `replace` sets exactly that,
  // whatever the umask left.
  fs::permissions(scratch_->path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

// Defined here, where ScratchFolder is a complete type; the header just declares it, and
// unique_ptr could not delete it there.
PrivateHome::~PrivateHome() = default;

const fs::path& PrivateHome::root() const { return scratch_->path(); }

Environment PrivateHome::environment() const {
  const fs::path& r = root();
  // The folder names must match those the constructor creates. NO_AT_BRIDGE keeps GTK from
  // connecting to the accessibility bus, which a private home does not provide.
  return {{"HOME", (r / "home").string()},
          {"XDG_CONFIG_HOME", (r / "config").string()},
          {"XDG_STATE_HOME", (r / "state").string()},
          {"XDG_CACHE_HOME", (r / "cache").string()},
          {"XDG_DATA_HOME", (r / "data").string()},
          {"XDG_RUNTIME_DIR", (r / "runtime").string()},
          {"TMPDIR", (r / "tmp").string()},
          {"NO_AT_BRIDGE", "1"}};
}

// Lies under the folder given as XDG_STATE_HOME, so the two have to change together.
fs::path PrivateHome::log_folder() const { return root() / "state" / "com.tarnwick.app" / "logs"; }

// Reads the folder anew on each call, so a test can poll it, or log_has(), while the program is
// writing.
std::vector<LogTail::Line> PrivateHome::log_lines() const {
  std::vector<LogTail::Line> lines;
  for (const auto& line : read_log_folder(log_folder().string())) lines.push_back(parse_log_line(line));
  return lines;
}

bool PrivateHome::log_has(std::string_view level, std::string_view message) const {
  for (const auto& line : log_lines()) {
    // Both level and message must be equal in full; part of a message does not match.
    if (line.level == level && line.message == message) return true;
  }
  return false;
}

std::string PrivateHome::log_text() const {
  std::string text;
  for (const auto& line : log_lines()) text += "\n  " + line.level + " " + line.message;
  return text;
}

// ---- the program

fs::path program_path() { return fs::path(TARNWICK_BINARY_DIR) / "tarnwick"; }

// `extra` comes last and so overrides the private home's values, or unsets them. The constructor
// returns once the program is spawned, not when its windows are up.
Program::Program(const PrivateHome& home, const Environment& extra) {
  Environment environment = home.environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  process_ = std::make_unique<Process>(std::vector<std::string>{program_path().string()}, environment,
                                       home.root() / "program.log");
}

DrivenProgram::DrivenProgram(const PrivateHome& home, const Environment& extra) : port_(free_port()) {
  // The program is started by the driver, so its environment has to be handed to the driver, from
  // which it inherits it. `extra` comes last here too and can override even the automation
  // setting.
  Environment environment = home.environment();
  environment.emplace_back("TARNWICK_AUTOMATION", "1");
  environment.insert(environment.end(), extra.begin(), extra.end());
  driver_ = std::make_unique<Process>(
      std::vector<std::string>{"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port_)}, environment,
      home.root() / "driver.log");
  // Any complete HTTP answer will do as a sign that the driver is listening; until then the
  // connection is refused and http() gives nothing.
  bool ready = eventually([this] { return http(port_, "GET", "/status", "").has_value(); }, 10s);
  if (!ready) throw std::runtime_error("WebKitWebDriver did not answer: " + driver_->output());
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", program_path().string()}, {"args", nlohmann::json::array()}}}}}}}};
  nlohmann::json answer = request("POST", "/session", capabilities);
  // request() has already unwrapped "value", which holds the session's id on success and an error
  // object otherwise. Asking for the session makes the driver start the program.
  if (!answer.contains("sessionId")) {
    throw std::runtime_error("no WebDriver session: " + answer.dump() + "\n" + driver_->output());
  }
  session_ = answer["sessionId"].get<std::string>();
}

DrivenProgram::~DrivenProgram() {
  // The program must be gone before the next test starts one: a program left behind keeps its windows and
  // its hold on the global shortcut on the shared X server. The driver, stopped, would leave it running.
  std::optional<pid_t> program = program_pid();
  end_session();
  if (program && !program_ended(5s)) {
    kill(*program, SIGTERM);
    if (!program_ended(5s)) kill(*program, SIGKILL);
  }
  driver_.reset();
}

void DrivenProgram::end_session() {
  if (session_.empty()) return;
  // Uses http() directly and ignores the outcome, because request() throws when the driver does
  // not answer, and an exception leaving the destructor would end the whole test program.
  http(port_, "DELETE", "/session/" + session_, "");
  session_.clear();
}

// A null body is sent as no body, as for GET. Parsing is told not to throw: bad JSON gives a
// discarded value, which fails the object check. WebDriver puts its own errors under "value" too,
// so they are returned and each caller has to recognise them.
nlohmann::json DrivenProgram::request(std::string_view method, const std::string& path, const nlohmann::json& body) {
  auto text = http(port_, method, path, body.is_null() ? std::string() : body.dump());
  if (!text) throw std::runtime_error("WebDriver request " + path + " failed: " + driver_->output());
  auto answer = nlohmann::json::parse(*text, nullptr, false);
  if (!answer.is_object() || !answer.contains("value")) throw std::runtime_error("WebDriver answered: " + *text);
  return answer["value"];
}

nlohmann::json DrivenProgram::execute(std::string_view script) {
  nlohmann::json value = request("POST", "/session/" + session_ + "/execute/sync",
                                 {{"script", std::string(script)}, {"args", nlohmann::json::array()}});
  // A failed script comes back as an object with "error". A script's own result must therefore not
  // be an object with a member of that name, or it would be taken for a failure.
  if (value.is_object() && value.contains("error")) throw std::runtime_error("script failed: " + value.dump());
  return value;
}

DrivenProgram::Outcome DrivenProgram::invoke(std::string_view name, const nlohmann::json& args) {
  // An async script gets the driver's callback as an extra last argument, here `done`. JSON has no
  // undefined, and an Error would turn into an empty object, so `plain` makes them null and a
  // string. A rejection also calls `done`, with ok false, so it arrives as an Outcome and not as
  // an exception.
  static constexpr std::string_view kScript = R"js(
    const [name, args, done] = arguments;
    const plain = (v) => (v === undefined ? null : v instanceof Error ? "Error: " + v.message : v);
    window.__TARNWICK__.invoke(name, args).then(
      (value) => done({ ok: true, value: plain(value) }),
      (error) => done({ ok: false, value: plain(error) }));
  )js";
  nlohmann::json value = request("POST", "/session/" + session_ + "/execute/async",
                                 {{"script", std::string(kScript)}, {"args", {std::string(name), args}}});
  // Without "ok" the script never reached `done`, as when it threw or timed out, and the value is
  // the driver's error.
  if (!value.is_object() || !value.contains("ok")) throw std::runtime_error("invoke answered: " + value.dump());
  return Outcome{value["ok"].get<bool>(), value["value"]};
}

std::vector<std::string> DrivenProgram::window_handles() {
  nlohmann::json value = request("GET", "/session/" + session_ + "/window/handles", nullptr);
  if (!value.is_array()) throw std::runtime_error("window handles answered: " + value.dump());
  return value.get<std::vector<std::string>>();
}

void DrivenProgram::switch_to_window(const std::string& handle) {
  nlohmann::json value = request("POST", "/session/" + session_ + "/window", {{"handle", handle}});
  // Success is a null value; an unknown handle gives an error object instead.
  if (!value.is_null()) throw std::runtime_error("switching to window " + handle + " answered: " + value.dump());
}

std::optional<pid_t> DrivenProgram::program_pid() const {
  for (const ProcessEntry& process : list_processes()) {
    // The parent check tells this program from one started by another test object. A zombie counts
    // as gone: it has ended and merely waits for the driver to reap it, which we cannot do for a
    // process that is not our child.
    if (process.parent == driver_->pid() && process.command == "tarnwick" && process.state != "Z") return process.pid;
  }
  return std::nullopt;
}

bool DrivenProgram::program_ended(std::chrono::milliseconds limit) const {
  return eventually([this] { return !program_pid().has_value(); }, limit);
}

}  // namespace tarnwick::testing
