/*
 * Finds the running program's file, replaces it with a new package and starts it again in the same
 * process. The path has to be read before the replacement, because afterwards the kernel's link no
 * longer gives the plain name that reexec needs.
 */
#include "app/updates/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/updates/failure.hpp"
#include "base/io.hpp"

namespace tarnwick::updates {

namespace {

// Fallback for kernels without close_range's CLOEXEC flag.
void mark_all_cloexec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    // The listing has a descriptor of its own, which closedir ends; `.` and `..` turn into 0 in
    // atoi and fall out at `fd > 2`.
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
  struct stat current {};
  // The mask drops the file-type bits and keeps the permissions with setuid, setgid and sticky;
  // 0755 serves when stat fails.
  const mode_t mode = ::stat(program.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
  const auto failure = io::replace_file(program, package, mode);
  if (!failure) return {};
  if (failure->temporary.empty()) {
    return std::unexpected(fail("cannot write beside " + program.string() + ": " + os_error_text(failure->number)));
  }
  return std::unexpected(
      fail(failure->step + " " + failure->temporary.string() + ": " + os_error_text(failure->number)));
}

Result<void> reexec(const std::filesystem::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  // The new program opens its own X connection, log file and sockets; inherited ones would only leak.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_all_cloexec();
  ::execv(path.c_str(), argv);
  // execv returns only on failure. The descriptors were marked rather than closed, so this process
  // still has them and can go on.
  return std::unexpected(fail("cannot start " + path + ": " + os_error_text(errno)));
}

}  // namespace tarnwick::updates
