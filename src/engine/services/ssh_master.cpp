#include "engine/services/ssh_master.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/folders.hpp"
#include "base/io.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh.hpp"

namespace tarnwick::services::ssh {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A master that no beam has taken ends after this long: the key press that opened it led to no beam.
constexpr auto kUnclaimedFor = std::chrono::seconds(10);
// How long a TERMed master has before it is KILLed.
constexpr auto kGrace = std::chrono::seconds(2);
// The socket folders' names, and the file in each that its user holds locked.
constexpr std::string_view kFolderPrefix = "tw-ssh-";
constexpr std::string_view kLockName = "lock";
// A folder without its lock file is still being set up, unless it is older than this.
constexpr auto kSetUpTime = std::chrono::minutes(1);

// A unix socket's path holds at most 107 bytes, and the master first binds a temporary name 17 bytes longer
// (".", then 16 random characters) before it links the final one: the folder it is made in must be short.
constexpr std::size_t kLongestBase = 107 - 17 - std::string_view("/tw-ssh-XXXXXX/s").size();

// A folder name that ssh takes as it is inside ControlPath: no blank (it splits the option), no "%" (a
// token), no "~", no quotes, nothing that is not plain ASCII.
bool plain_path(const fs::path& path) {
  for (const char c : path.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Where the master's 0700 folder goes: the program's temporary folder, or /tmp when that name is too long or
// not plain (mkdtemp makes the folder ours and closed to others either way).
fs::path socket_base() {
  if (auto temp = folders::temp();
      temp && temp->is_absolute() && temp->native().size() <= kLongestBase && plain_path(*temp)) {
    return *temp;
  }
  return "/tmp";
}

// The first non-blank line of what the master printed, for the log line of one that failed.
std::string first_line_of(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) return std::string(trimmed.substr(0, 300));
  }
  return "it ended without a word";
}

bool socket_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

bool multiplexes_itself(std::string_view resolved_config) {
  while (!resolved_config.empty()) {
    const std::size_t end = resolved_config.find('\n');
    const std::string_view line = text::trim(resolved_config.substr(0, end));
    resolved_config = end == std::string_view::npos ? std::string_view{} : resolved_config.substr(end + 1);
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = blank == std::string_view::npos ? "" : text::trim(line.substr(blank));
    if (key == "controlmaster" && value != "false") return true;
    if (key == "controlpath" && value != "none") return true;
  }
  return false;
}

namespace detail {

// One private master and the thread that watches it: the thread checks the user's configuration, starts the
// master, sees it log in (its socket appears) or fail, ends it when it has idled unclaimed, and once it has
// ended removes its folder and reaps it. Shared by that thread, the pool of prepared masters and the beam.
class Master : public std::enable_shared_from_this<Master> {
 public:
  explicit Master(std::string target) : target_(std::move(target)) {}

  void start() {
    try {
      std::thread([self = shared_from_this()] { self->watch(); }).detach();
    } catch (const std::system_error&) {
      settle_unused();  // no thread to spare: the steps connect by themselves
    }
  }

  const std::string& target() const { return target_; }

  std::optional<fs::path> wait_ready(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [this] { return phase_ != Phase::Opening; });
    if (phase_ == Phase::Ready && !exited_) return socket_;
    return std::nullopt;
  }

  void claim() {
    std::lock_guard lock(mutex_);
    claimed_ = true;
  }

  bool gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
  }

  // Ends the master and waits until its thread has cleaned up after it.
  void end() {
    std::unique_lock lock(mutex_);
    end_requested_ = true;
    if (pid_ > 0 && !exited_) ::kill(-pid_, SIGTERM);
    if (changed_.wait_for(lock, kGrace, [this] { return gone_; })) return;
    if (pid_ > 0 && !exited_) ::kill(-pid_, SIGKILL);
    changed_.wait(lock, [this] { return gone_; });
  }

 private:
  enum class Phase { Opening, Ready, Unused };

  void settle_unused() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Opening) phase_ = Phase::Unused;
    gone_ = true;
    changed_.notify_all();
  }

  // The user's configuration for the host, as ssh resolves it; nothing when ssh could not say.
  std::optional<std::string> resolved_config() const {
    const std::vector<std::string> args = ssh_args({"-G", target_});
    auto output = process::run("ssh", args, step_limits("ssh"));
    if (!output || !output->exit.success() || output->ending != process::Ending::ByItself) return std::nullopt;
    return output->out;
  }

  void watch() {
    const auto opened = Clock::now();
    const auto config = resolved_config();
    if (!config) {
      log::info("ssh master for " + target_ + " not opened: ssh -G gave no configuration");
      return settle_unused();
    }
    if (multiplexes_itself(*config)) {
      log::info("ssh master for " + target_ + " not opened: its configuration shares connections itself");
      return settle_unused();
    }
    std::string folder_template = (socket_base() / "tw-ssh-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
      log::info("ssh master for " + target_ + " not opened: no folder for its socket (" +
                Error::from_errno(errno).text() + ")");
      return settle_unused();
    }
    const fs::path folder = folder_template;
    // Held while the folder is in use: a folder whose lock nobody holds was left by a program that died.
    io::Fd in_use(::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (in_use) ::flock(in_use.get(), LOCK_EX);
    run_master(folder, opened);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    in_use.reset();
    std::lock_guard lock(mutex_);
    if (pid_ > 0) {
      // Only now, with the folder gone: quitting waits on the registry until this point.
      process::children().remove(pid_);
      process::wait_for(pid_);
    }
    if (phase_ == Phase::Opening) phase_ = Phase::Unused;
    gone_ = true;
    changed_.notify_all();
  }

  // Starts the master in `folder` and watches it until it has ended (not reaped yet).
  void run_master(const fs::path& folder, Clock::time_point opened) {
    const fs::path socket = folder / "s";
    const fs::path error_file = folder / "err";
    // The fixed options, then the master's own: no terminal, no command, no forwarding of the user's (the
    // master only carries our steps), never a background master of OpenSSH's (it would leave our process
    // group and outlive us: its life is ours to end).
    std::vector<std::string> strings =
        ssh_args({"-T", "-N", "-o", "ControlMaster=yes", "-o", "ControlPersist=no", "-o", "ClearAllForwardings=yes",
                  "-o", "ControlPath=" + socket.string(), target_});
    const io::Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const io::Fd err(::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const io::Fd created(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (devnull.get() < 0 || err.get() < 0) return;
    if (created.get() >= 0) ::inotify_add_watch(created.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);

    std::unique_lock lock(mutex_);
    if (end_requested_) return;
    // Started from this watching thread, to which it is bound: should the program die without ending it,
    // the master goes too.
    auto started = process::children().add([&] {
      return process::start("ssh", strings, {devnull.get(), devnull.get(), err.get()});
    });
    if (!started) {
      log::info("ssh master for " + target_ + " not opened: " + start_failure("ssh", started.error()));
      return;
    }
    pid_ = *started;
    socket_ = socket;
    lock.unlock();

    const io::Fd ended = process::exit_watch(pid_);
    const auto login_limit = step_limits("ssh").no_progress.value_or(std::chrono::seconds(60));
    const auto forever = Clock::time_point::max();
    auto deadline = Clock::now() + login_limit;
    auto kill_at = forever;
    bool ready = false;
    bool too_slow = false;
    while (!process::has_ended(pid_)) {
      const auto now = Clock::now();
      if (!ready && socket_at(socket)) {
        ready = true;
        log::info("ssh master for " + target_ + " ready in " + log::duration(now - opened));
        lock.lock();
        phase_ = Phase::Ready;
        changed_.notify_all();
        deadline = claimed_ ? forever : now + kUnclaimedFor;
        lock.unlock();
      }
      if (now >= deadline && kill_at == forever) {
        lock.lock();
        const bool idle = ready && !claimed_;
        lock.unlock();
        if (!ready || idle) {
          if (!ready) {
            too_slow = true;
            log::info("ssh master for " + target_ + " not ready in time; ended");
          }
          ::kill(-pid_, SIGTERM);
          kill_at = now + kGrace;
        }
        deadline = forever;
      }
      if (now >= kill_at) {
        ::kill(-pid_, SIGKILL);
        kill_at = forever;
      }
      // Wakes when the socket appears, when the master ends, or at the next deadline; without the kernel's
      // descriptors it looks every few milliseconds.
      auto wake = std::min(deadline, kill_at);
      if (ended.get() < 0 || created.get() < 0) wake = std::min(wake, now + std::chrono::milliseconds(5));
      const long long wait_ms =
          wake == forever
              ? -1
              : std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count());
      pollfd fds[2] = {{created.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
      if (fds[0].revents & POLLIN) {
        char events[4096];
        while (::read(created.get(), events, sizeof events) > 0) {
        }
      }
    }
    lock.lock();
    exited_ = true;
    const bool by_us = end_requested_;
    lock.unlock();
    if (!ready && !by_us && !too_slow)
      log::info("ssh master for " + target_ + " failed; the steps connect by themselves: " + first_line_of(error_file));
  }

  const std::string target_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::Opening;
  bool claimed_ = false;
  bool end_requested_ = false;
  bool exited_ = false;  // the master has ended; it is reaped only after gone_ is near
  bool gone_ = false;    // ended, folder removed, reaped
  pid_t pid_ = -1;
  fs::path socket_;
};

}  // namespace detail

namespace {

// Masters opened at a key press, waiting for their beam. Process-wide on purpose: the key press (main
// thread) and the beam (a pool thread) meet here.
class Prepared {
 public:
  void add(std::string target) {
    std::lock_guard lock(mutex_);
    forget_gone();
    for (const auto& master : waiting_) {
      if (master->target() == target) return;
    }
    auto master = std::make_shared<detail::Master>(std::move(target));
    master->start();
    waiting_.push_back(std::move(master));
  }

  std::shared_ptr<detail::Master> take(std::string_view target) {
    std::lock_guard lock(mutex_);
    forget_gone();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if ((*it)->target() == target) {
        auto master = std::move(*it);
        waiting_.erase(it);
        return master;
      }
    }
    return nullptr;
  }

 private:
  void forget_gone() {
    std::erase_if(waiting_, [](const auto& master) { return master->gone(); });
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<detail::Master>> waiting_;
};

Prepared& prepared() {
  static Prepared pool;
  return pool;
}

}  // namespace

SharedConnection::SharedConnection(std::shared_ptr<detail::Master> master) : master_(std::move(master)) {}

SharedConnection& SharedConnection::operator=(SharedConnection&& other) noexcept {
  if (this != &other) {
    close();
    master_ = std::move(other.master_);
  }
  return *this;
}

SharedConnection::~SharedConnection() { close(); }

std::vector<std::string> SharedConnection::client_options(std::chrono::milliseconds patience) const {
  if (!master_) return {};
  const auto socket = master_->wait_ready(patience);
  if (!socket) return {};
  return {"-o", "ControlPath=" + socket->string(), "-o", "ControlMaster=no"};
}

void SharedConnection::close() {
  if (!master_) return;
  master_->end();
  master_.reset();
}

void prepare_connection(std::string target) {
  if (!valid_alias(target)) return;
  prepared().add(std::move(target));
}

void remove_stale_socket_folders() {
  std::vector<fs::path> bases{socket_base()};
  if (bases.front() != "/tmp") bases.emplace_back("/tmp");
  for (const fs::path& base : bases) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + 6) continue;
      struct stat info {};
      // Only real folders of ours: never one that another user made, nor a link to somewhere else.
      if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
      const io::Fd lock(::open((entry.path() / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      bool stale = false;
      if (lock) {
        stale = ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
      } else {
        const auto changed = std::chrono::seconds(info.st_mtim.tv_sec);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        stale = now - changed > kSetUpTime;
      }
      if (!stale) continue;
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
      log::info("removed the socket folder " + entry.path().string() + " of an earlier run");
    }
  }
}

SharedConnection connection_for(std::string_view target) {
  auto master = prepared().take(target);
  if (!master) {
    master = std::make_shared<detail::Master>(std::string(target));
    master->start();
  }
  master->claim();
  return SharedConnection(std::move(master));
}

}  // namespace tarnwick::services::ssh
