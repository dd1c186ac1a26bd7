#include "app/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>

#include "base/log.hpp"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

// What the running program answers once it has shown its popover.
constexpr std::string_view kShown = "shown\n";
// How long a second start waits for the running program: it may still be building its windows.
constexpr auto kAnswerLimit = 15s;
// How long it keeps trying when the name is taken but nobody accepts yet (a program between bind and listen,
// or one that is just ending).
constexpr auto kConnectLimit = 3s;

sockaddr_un address_of(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a zero byte first, then the name, which need not be terminated.
  std::size_t size = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

enum class Knock { Answered, Stranger, NoAnswer, NobodyThere };

// Connects to the running program and waits for its answer.
Knock knock(const sockaddr_un& address, socklen_t length) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Knock::NobodyThere;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return Knock::NobodyThere;
  }
  if (!same_user(fd)) {
    ::close(fd);
    return Knock::Stranger;
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (answer.size() < kShown.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char chunk[16];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer.starts_with(kShown) ? Knock::Answered : Knock::NoAnswer;
}

}  // namespace

struct IncomingStarts {
  static gboolean run(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    static_cast<SingleInstance*>(data)->answer_waiting_starts();
    return G_SOURCE_CONTINUE;
  }
};

std::string SingleInstance::socket_name(const std::filesystem::path& app_data) {
  // The folder as the file system resolves it: reached through a symbolic link (XDG_CONFIG_HOME pointing at a
  // link to the same folder), by a relative path or with "..", it is still one folder and one config.json.
  // The part that does not exist yet (a first start) is kept as written.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(app_data, error), error);
  if (error || resolved.empty()) resolved = app_data;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, resolved.c_str(), -1);
  std::string name = "com.tarnwick.app/" + std::to_string(::getuid()) + "/" + std::string(digest).substr(0, 32);
  g_free(digest);
  return name;
}

SingleInstance SingleInstance::claim(const std::filesystem::path& app_data) {
  SingleInstance instance;
  socklen_t length = 0;
  const sockaddr_un address = address_of(socket_name(app_data), length);
  const auto give_up = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      // Without a socket there is no way to know of another copy; starting is better than not starting.
      log::write("WARN", "single instance: no socket: " + std::string(std::strerror(errno)));
      return instance;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
      instance.listener_ = fd;
      return instance;
    }
    const int bind_error = errno;
    ::close(fd);
    if (bind_error != EADDRINUSE) {
      log::write("WARN", "single instance: cannot listen: " + std::string(std::strerror(bind_error)));
      return instance;
    }
    switch (knock(address, length)) {
      case Knock::Answered:
        log::info("Tarnwick is already running: it shows its popover");
        instance.handed_over_ = true;
        return instance;
      case Knock::Stranger:
        log::write("WARN", "single instance: the name is held by another user; starting on our own");
        return instance;
      case Knock::NoAnswer:
        log::write("WARN", "single instance: the running copy did not answer; starting on our own");
        return instance;
      case Knock::NobodyThere:
        break;
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      log::write("WARN", "single instance: the name stays taken but nobody answers; starting on our own");
      return instance;
    }
    std::this_thread::sleep_for(50ms);
  }
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)),
      watch_(std::exchange(other.watch_, 0)),
      handed_over_(other.handed_over_),
      show_(std::move(other.show_)) {}

SingleInstance::~SingleInstance() {
  if (watch_ != 0) g_source_remove(watch_);
  if (listener_ >= 0) ::close(listener_);
}

void SingleInstance::serve(std::function<void()> show) {
  if (listener_ < 0 || watch_ != 0) return;
  show_ = std::move(show);
  watch_ = g_unix_fd_add(listener_, G_IO_IN, &IncomingStarts::run, this);
}

void SingleInstance::answer_waiting_starts() noexcept {
  for (;;) {
    int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: every waiting start has been answered
    }
    if (same_user(peer)) {
      try {
        log::info("another start handed over: showing the popover");
        if (show_) show_();
      } catch (...) {
        log::write("ERROR", "showing the popover for another start failed");
      }
      // A few bytes into a fresh socket's empty buffer: never blocks.
      (void)::send(peer, kShown.data(), kShown.size(), MSG_NOSIGNAL);
    }
    ::close(peer);
  }
}

}  // namespace tarnwick::app
