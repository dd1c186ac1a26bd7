#include "engine/services/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tarnwick::services::process {

namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec, so that a child started by another thread at the same moment does not inherit our ends
// and hold the pipe open (its reads would then wait for that unrelated child to exit).
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The argument vector with the program as argv[0]; nothing when an argument holds a NUL byte, which the C
// vector would silently cut short.
std::optional<std::vector<std::string>> argument_vector(std::string_view program, std::span<const std::string> args) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.emplace_back(program);
  for (const std::string& arg : args) strings.push_back(arg);
  for (const std::string& s : strings) {
    if (s.find('\0') != std::string::npos) return std::nullopt;
  }
  return strings;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Spawn attributes every child gets: no signal blocked (the calling thread may block some), and SIGPIPE
// back at its default even if this process ignores it.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until each reaches end of file. They are drained together: a child that fills the
// stderr pipe (64 KiB) before it closes stdout would wait forever if stdout were read to the end first.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<char, 65536> buffer;
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    std::array<pollfd, 2> fds{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // Only a shortage of memory gets here. Closing our ends lets a child that is still writing end on
      // SIGPIPE; left open, its full pipe would keep the wait for it from ever returning.
      out_fd.reset();
      err_fd.reset();
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_fd : err_fd;
      std::string& sink = i == 0 ? out : err;
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
}

Exit wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Exit{std::nullopt, 0};
  }
  if (WIFEXITED(status)) return Exit{WEXITSTATUS(status), 0};
  return Exit{std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

Result<Output> run(std::string_view program, std::span<const std::string> args) {
  auto strings = argument_vector(program, args);
  if (!strings) return std::unexpected(Error::from_errno(EINVAL));
  std::vector<char*> argv = pointers(*strings);

  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO);
  SpawnAttributes attributes;

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  // Our copies of the write ends must go, or end of file never arrives.
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (rc != 0) return std::unexpected(Error::from_errno(rc));

  Output output;
  drain(out_pipe->read, err_pipe->read, output.out, output.err);
  output.exit = wait_for(pid);
  return output;
}

Result<void> start_detached(std::string_view program, std::span<const std::string> args) {
  auto strings = argument_vector(program, args);
  if (!strings) return std::unexpected(Error::from_errno(EINVAL));
  std::vector<char*> argv = pointers(*strings);

  SpawnAttributes attributes;
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(Error::from_errno(rc));

  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends, which is harmless.
  }
  return {};
}

}  // namespace tarnwick::services::process
