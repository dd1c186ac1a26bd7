#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

namespace {

constexpr int kFirstDisplay = 100;  // clear of the low numbers a developer's own servers use
constexpr int kDisplaysToTry = 200;
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for the child to end, up to `limit`; true when it was reaped.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (reap(pid, kStopLimit)) return;
  ::kill(pid, SIGKILL);
  reap(pid, std::chrono::seconds(5));
}

}  // namespace

Xvfb::Xvfb() {
  if (const char* current = std::getenv("DISPLAY")) previous_display_ = current;
  // Spread parallel test programs over the range, so they rarely contend for the same number.
  const int offset = static_cast<int>(::getpid()) % kDisplaysToTry;
  for (int i = 0; i < kDisplaysToTry; ++i) {
    const int number = kFirstDisplay + (offset + i) % kDisplaysToTry;
    // A lock or socket left by another server means taken; Xvfb would refuse it anyway.
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (::access(lock.c_str(), F_OK) == 0 || ::access(socket.c_str(), F_OK) == 0) continue;
    if (try_start(number)) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      return;
    }
  }
  std::string output = log_.empty() ? std::string() : read_text(log_);
  if (!log_.empty()) std::filesystem::remove(log_);
  throw std::runtime_error("Xvfb could not be started on any display from :" + std::to_string(kFirstDisplay) +
                           "; its last output:\n" + output);
}

bool Xvfb::try_start(int number) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // The write end goes to the child as a fixed descriptor, named by -displayfd.
  const int child_fd = ready[1] == 3 ? 4 : 3;

  if (!log_.empty()) std::filesystem::remove(log_);
  log_ = std::filesystem::temp_directory_path() /
         ("tarnwick-xvfb-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".log");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, ready[1], child_fd);

  const std::string display = ":" + std::to_string(number);
  const std::string fd_text = std::to_string(child_fd);
  // -noreset: by default the server resets whenever its last client leaves, and a client that connects during
  // that reset (openbox starting while a wmctrl probe has just disconnected) is refused.
  std::vector<std::string> args = {"Xvfb",      display, "-screen",  "0",          "1920x1080x24",
                                   "-nolisten", "tcp",   "-noreset", "-displayfd", fd_text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(spawned));
  }

  // Xvfb writes the display number and a line feed once it accepts connections; it closes the pipe without
  // writing when it gives up (the number was taken meanwhile, for instance).
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (answer.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    const int polled = ::poll(&p, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[32];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);

  if (answer == std::to_string(number) + "\n") {
    number_ = number;
    display_ = display;
    pid_ = pid;
    return true;
  }
  stop(pid);
  return false;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) stop(pid_);
  if (previous_display_) {
    ::setenv("DISPLAY", previous_display_->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  if (!log_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }
}

Xvfb& Xvfb::shared() {
  static Xvfb server;
  return server;
}

}  // namespace tarnwick::testing
