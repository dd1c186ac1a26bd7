#include "app/updates/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarnwick::updates {

namespace {

Error fail(std::string message) { return errors::Update{std::move(message)}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int reset() {
    int status = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return status;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Fallback for kernels without close_range's CLOEXEC flag.
void mark_all_cloexec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Result<std::filesystem::path> running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(fail("cannot find the running program: " + os_error_text(error.value())));
  return path;
}

Result<void> install_program(const std::filesystem::path& program, std::span<const unsigned char> package) {
  if (program.empty() || !program.has_filename()) return std::unexpected(fail("the installed program is unknown"));
  // Same folder as the program: rename() replaces atomically only within one file system.
  std::string temp = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  Fd fd{::mkostemp(temp.data(), O_CLOEXEC)};
  if (fd.get() < 0) {
    return std::unexpected(fail("cannot write beside " + program.string() + ": " + os_error_text(errno)));
  }
  auto abandon = [&](std::string step) {
    int number = errno;
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(fail(step + " " + temp + ": " + os_error_text(number)));
  };

  struct stat current{};
  mode_t mode = ::stat(program.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
  if (!write_all(fd.get(), package)) return abandon("writing");
  if (::fchmod(fd.get(), mode) != 0) return abandon("setting the mode of");
  if (::fsync(fd.get()) != 0) return abandon("flushing");
  if (fd.reset() != 0) return abandon("closing");
  if (::rename(temp.c_str(), program.c_str()) != 0) return abandon("renaming");

  // Make the rename itself durable; a failure here leaves the new program in place, so it is not reported.
  Fd folder{::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

Result<void> reexec(const std::filesystem::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  // The new program opens its own X connection, log file and sockets; inherited ones would only leak.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_all_cloexec();
  ::execv(path.c_str(), argv);
  return std::unexpected(fail("cannot start " + path + ": " + os_error_text(errno)));
}

}  // namespace tarnwick::updates
