#include "engine/services/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/io.hpp"

extern char** environ;

namespace tarnwick::services::process {

namespace {

using io::Fd;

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
// back at its default even if this process ignores it. A child of a blocking run also leads a new process
// group, so that ending the group ends whatever it started (scp's own ssh, for one).
class SpawnAttributes {
 public:
  enum class Group { Ours, Own };
  explicit SpawnAttributes(Group group) {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == Group::Own) {
      ::posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attr_, flags);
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

// Keeps the head of a stream, and for standard error its tail as well; everything in between is counted
// and dropped, so a child that prints without end costs a bounded amount of memory.
class BoundedText {
 public:
  BoundedText(std::size_t head, std::size_t tail) : head_limit_(head), tail_limit_(tail) {}

  void append(const char* data, std::size_t size) {
    const std::size_t to_head = std::min(size, head_limit_ - head_.size());
    head_.append(data, to_head);
    data += to_head;
    size -= to_head;
    if (size == 0) return;
    if (tail_limit_ == 0) {
      cut_ = true;
      return;
    }
    tail_.append(data, size);
    // Trimmed only once it has doubled, so each byte is moved at most once on average.
    if (tail_.size() > 2 * tail_limit_) {
      tail_.erase(0, tail_.size() - tail_limit_);
      cut_ = true;
    }
  }

  bool cut() const { return cut_ || tail_.size() > tail_limit_; }

  std::string take() {
    if (tail_.size() > tail_limit_) {
      tail_.erase(0, tail_.size() - tail_limit_);
      cut_ = true;
    }
    if (tail_limit_ == 0) return head_;
    return cut_ ? head_ + std::string(kCutMark) + tail_ : head_ + tail_;
  }

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;
  bool cut_ = false;
};

// Reads what is there now; false once the pipe is at its end (or broken), when the descriptor is closed.
bool read_available(Fd& fd, BoundedText& sink, std::span<char> buffer) {
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    fd.reset();
    return false;
  }
  return true;  // more to come; the next round of poll() gets it, so the other pipe is not starved
}

// True once the child has ended; it stays a zombie (not reaped) until wait_for(), so its process group id
// cannot be taken by another process while someone may still signal the group.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// A descriptor that becomes readable when the child ends, so poll() wakes at once; -1 where the kernel has
// none, and the loop then looks every few milliseconds.
Fd exit_watch(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

void set_nonblocking(const Fd& fd) { ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK); }

Exit wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Exit{std::nullopt, 0};
  }
  if (WIFEXITED(status)) return Exit{WEXITSTATUS(status), 0};
  return Exit{std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

Result<Output> run(std::string_view program, std::span<const std::string> args, const Limits& limits) {
  using Clock = std::chrono::steady_clock;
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
  SpawnAttributes attributes(SpawnAttributes::Group::Own);

  Registry& registry = *limits.registry;
  const auto started = registry.add([&]() -> Result<pid_t> {
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return std::unexpected(Error::from_errno(rc));
    return pid;
  });
  // Our copies of the write ends must go, or end of file never arrives.
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;

  Fd& out_fd = out_pipe->read;
  Fd& err_fd = err_pipe->read;
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  const Fd ended_fd = exit_watch(pid);
  BoundedText out(limits.out_head, 0);
  BoundedText err(limits.err_head, limits.err_tail);
  std::vector<char> buffer(65536);

  constexpr auto kGrace = std::chrono::seconds(2);
  const auto no_progress = limits.no_progress.value_or(std::chrono::milliseconds::max());
  // Often enough that a step still moving is seen several times within the limit.
  const auto meter_every = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(500), no_progress / 4);
  const auto forever = Clock::time_point::max();
  auto deadline = limits.no_progress ? Clock::now() + no_progress : forever;
  auto next_meter = Clock::now() + meter_every;
  // The meter's last reading; a first reading, or a larger one, is progress.
  std::uint64_t metered = 0;
  bool have_reading = false;
  if (limits.progress) {
    if (const auto first = limits.progress(pid)) {
      metered = *first;
      have_reading = true;
    }
  }
  auto kill_at = forever;
  Ending ending = Ending::ByItself;

  // Drain stdout and stderr together: a child that fills the stderr pipe before it closes stdout would wait
  // for ever if stdout were read to its end first. The loop ends when the child does, not at end of file:
  // something it left running may hold the pipes open.
  while (!has_ended(pid)) {
    const auto now = Clock::now();
    if (limits.progress && now >= next_meter) {
      next_meter = now + meter_every;
      const auto reading = limits.progress(pid);
      if (reading && (!have_reading || *reading > metered)) {
        if (limits.no_progress) deadline = now + no_progress;
        metered = *reading;
        have_reading = true;
      }
    }
    if (now >= deadline && ending == Ending::ByItself) {
      ending = Ending::Stalled;
      ::kill(-pid, SIGTERM);
      kill_at = now + kGrace;
    }
    if (now >= kill_at) {
      ::kill(-pid, SIGKILL);
      kill_at = forever;
    }

    auto wake = std::min({deadline, kill_at, limits.progress ? next_meter : forever});
    // Without an exit descriptor, look for the child's end every few milliseconds.
    if (ended_fd.get() < 0) wake = std::min(wake, now + std::chrono::milliseconds(20));
    const long long wait_ms =
        wake == forever
            ? -1
            : std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count());
    std::array<pollfd, 3> fds{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}, {ended_fd.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait_ms, 60'000))) < 0 && errno != EINTR) {
      // Only a shortage of memory gets here; closing our ends lets a child that is still writing end on
      // SIGPIPE instead of waiting on a full pipe.
      out_fd.reset();
      err_fd.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (out_fd.get() >= 0 && fds[0].revents != 0) read_available(out_fd, out, buffer);
    if (err_fd.get() >= 0 && fds[1].revents != 0) read_available(err_fd, err, buffer);
  }

  // What the child wrote before it ended is still in the pipes.
  if (out_fd.get() >= 0) read_available(out_fd, out, buffer);
  if (err_fd.get() >= 0) read_available(err_fd, err, buffer);
  if (ending == Ending::ByItself && registry.closing()) ending = Ending::Abandoned;
  // A child we ended may leave members of its group behind (scp's ssh): they go with it.
  if (ending != Ending::ByItself) ::kill(-pid, SIGKILL);
  registry.remove(pid);

  Output output;
  output.exit = wait_for(pid);
  output.out_cut = out.cut();
  output.err_cut = err.cut();
  output.out = out.take();
  output.err = err.take();
  output.ending = ending;
  return output;
}

std::optional<std::uint64_t> bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

void Registry::end_all(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (pid_t pid : children_) ::kill(-pid, SIGTERM);
  if (!gone_.wait_for(lock, grace, [this] { return children_.empty(); })) {
    for (pid_t pid : children_) ::kill(-pid, SIGKILL);
  }
}

bool Registry::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

std::size_t Registry::live() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

void Registry::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  children_.erase(pid);
  gone_.notify_all();
}

Registry& children() {
  // Process-wide on purpose: quitting must reach every child, whichever job started it.
  static Registry registry;
  return registry;
}

Result<void> start_detached(std::string_view program, std::span<const std::string> args) {
  auto strings = argument_vector(program, args);
  if (!strings) return std::unexpected(Error::from_errno(EINVAL));
  std::vector<char*> argv = pointers(*strings);

  SpawnAttributes attributes(SpawnAttributes::Group::Ours);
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
