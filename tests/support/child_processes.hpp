// Processes as /proc shows them: the ssh and scp children a test has started and that still run, and the
// reading of a process's own files. A process may end while its files are read; its files then read as empty,
// never as an error: the walks over /proc run while the processes they look at come and go.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// The text of /proc/<pid>/<file> ("cmdline", "stat", …); empty once the process has gone.
std::string proc_file(pid_t pid, std::string_view file);

// The fields of /proc/<pid>/stat a test looks at.
struct ProcStat {
  std::string command;  // the command name, without its parentheses
  char state = 0;       // one letter: "Z" a zombie, "X" dead
  pid_t parent = 0;
  unsigned long long started = 0;  // clock ticks after boot
};
// Nothing once the process has gone.
std::optional<ProcStat> proc_stat(pid_t pid);

// ssh and scp children of this process that are still running (a zombie has ended; only reaping is left).
std::vector<pid_t> running_ssh_children();

}  // namespace tarnwick::testing
