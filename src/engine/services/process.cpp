#include "engine/services/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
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

// Spawn attributes of a detached child: no signal blocked (the calling thread may block some), and SIGPIPE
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

void set_nonblocking(const Fd& fd) { ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK); }

// Every signal set back to its default action but those we ignore (a child inherits an ignored signal, as it
// would from a shell), and SIGPIPE always to its default. Called in the child between fork() and execve(),
// where only calls that are safe in a signal handler may be made.
void default_signal_actions() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    const bool standard_already = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (signal == SIGPIPE || (!ignored && !standard_already)) {
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      ::sigaction(signal, &standard, nullptr);
    }
  }
}

// Makes `fd` the child's descriptor `target`, open across execve() (dup2 onto itself would keep close-on-exec).
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(target, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Writes `input` to the child's standard input and closes it. A child that has already gone makes the write
// fail with EPIPE; the SIGPIPE that comes with it is taken back here, so it never reaches the program.
void feed(Fd fd, std::string_view input) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  const bool broke = !io::write_all(fd.get(), input) && errno == EPIPE;
  fd.reset();
  if (broke) {
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string path(program);
    return ::access(path.c_str(), X_OK) == 0 ? std::optional(path) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(program);
    struct stat info {};
    if (::access(candidate.c_str(), X_OK) == 0 && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<pid_t> start(std::string_view program, std::span<const std::string> args, const Streams& streams) {
  auto strings = argument_vector(program, args);
  if (!strings) return std::unexpected(Error::from_errno(EINVAL));
  const auto path = find_on_path(program);
  if (!path) return std::unexpected(Error::from_errno(ENOENT));
  std::vector<char*> argv = pointers(*strings);
  char** const environment = environ;

  // The child reports a failed execve() here; a successful one closes the pipe (close-on-exec) unread.
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  // No handler of ours may run in the copy of this process between fork() and execve(): signals stay blocked
  // there until every caught one is back at its default action.
  sigset_t all;
  sigfillset(&all);
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    default_signal_actions();
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The starting thread may already have gone; then nobody would end this child.
    if (::getppid() != parent) ::_exit(127);
    place(streams.in, STDIN_FILENO);
    place(streams.out, STDOUT_FILENO);
    place(streams.err, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path->c_str(), argv.data(), environment);
    const int error = errno;
    while (::write(report->write.get(), &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return std::unexpected(Error::from_errno(fork_error));
  // The child does the same; whichever comes first, the group exists before anyone signals it.
  ::setpgid(pid, pid);

  report->write.reset();
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(report->read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    wait_for(pid);
    return std::unexpected(Error::from_errno(error));
  }
  return pid;
}

bool has_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

Fd exit_watch(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

Exit wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Exit{std::nullopt, 0};
  }
  if (WIFEXITED(status)) return Exit{WEXITSTATUS(status), 0};
  return Exit{std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

Result<Output> run(std::string_view program, std::span<const std::string> args, const Limits& limits) {
  return run(program, args, limits, {});
}

Result<Output> run(std::string_view program, std::span<const std::string> args, const Limits& limits,
                   std::string_view input) {
  using Clock = std::chrono::steady_clock;
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
  // Standard input: the input through a pipe, or nothing at all (a read sees end of file at once).
  std::optional<Pipe> in_pipe;
  Fd nothing;
  if (!input.empty()) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    in_pipe = std::move(*made);
  } else {
    nothing = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nothing) return std::unexpected(Error::from_errno(errno));
  }
  const Streams streams{in_pipe ? in_pipe->read.get() : nothing.get(), out_pipe->write.get(), err_pipe->write.get()};

  Registry& registry = *limits.registry;
  const auto started = registry.add([&] { return start(program, args, streams); });
  // Our copies of the child's ends must go, or end of file never arrives.
  out_pipe->write.reset();
  err_pipe->write.reset();
  nothing.reset();
  if (in_pipe) in_pipe->read.reset();
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  if (in_pipe) feed(std::move(in_pipe->write), input);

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
  if (gone_.wait_for(lock, grace, [this] { return children_.empty(); })) return;
  for (pid_t pid : children_) ::kill(-pid, SIGKILL);
  // Only once their watchers have seen them end: the program must not leave before its children.
  gone_.wait_for(lock, grace, [this] { return children_.empty(); });
}

Result<pid_t> Registry::add(const std::function<Result<pid_t>()>& start) {
  std::lock_guard lock(mutex_);
  if (closing_) return std::unexpected(Error::from_errno(ECANCELED));
  Result<pid_t> pid = start();
  if (pid) children_.insert(*pid);
  return pid;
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
  auto started = start_detached(program, args, std::chrono::milliseconds(0));
  if (!started) return std::unexpected(started.error());
  return {};
}

Result<std::optional<Exit>> start_detached(std::string_view program, std::span<const std::string> args,
                                           std::chrono::milliseconds verdict) {
  auto strings = argument_vector(program, args);
  if (!strings) return std::unexpected(Error::from_errno(EINVAL));
  std::vector<char*> argv = pointers(*strings);

  SpawnAttributes attributes;
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(Error::from_errno(rc));

  if (verdict.count() > 0) {
    // The child's end, or the verdict's, whichever comes first. Without a pidfd there is nothing to wait on:
    // the child counts as still running.
    const Fd watch = exit_watch(pid);
    if (watch.get() >= 0) {
      const auto deadline = std::chrono::steady_clock::now() + verdict;
      pollfd ended{watch.get(), POLLIN, 0};
      for (auto left = verdict; left.count() > 0 && !has_ended(pid);) {
        ::poll(&ended, 1, static_cast<int>(left.count()));
        left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      }
    }
    if (has_ended(pid)) return wait_for(pid);
  }
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends, which is harmless.
  }
  return std::optional<Exit>();
}

}  // namespace tarnwick::services::process
