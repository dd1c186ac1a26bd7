#include "support/child_processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tarnwick::testing {

std::string proc_file(pid_t pid, std::string_view file) {
  // Plain reads, not a stream: a read of a process that ends meanwhile fails with ESRCH, which a file stream's
  // buffer turns into an exception.
  const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got < 0) text.clear();
      break;
    }
  }
  ::close(fd);
  return text;
}

std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string text = proc_file(pid, "stat");
  // The command name in parentheses may itself hold ") ", so the fields are read after the last one.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.command = text.substr(open + 1, close - open - 1);
  // Fields 3 (state) and 4 (parent), then 5–21 skipped, then 22 (start time).
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1,
                  " %c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &stat.state,
                  &parent, &stat.started) < 2) {
    return std::nullopt;
  }
  stat.parent = parent;
  return stat;
}

std::vector<pid_t> running_ssh_children() {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::optional<ProcStat> stat = proc_stat(pid);
    if (!stat || stat->parent != ::getpid() || stat->state == 'Z') continue;
    if (stat->command == "ssh" || stat->command == "scp") found.push_back(pid);
  }
  return found;
}

}  // namespace tarnwick::testing
