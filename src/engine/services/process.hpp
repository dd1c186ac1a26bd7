// Starting local programs without a shell: one blocking run with both output streams captured up to a bound,
// the start of a child that someone else watches (the private SSH master), and a fire-and-forget start for
// openers. Programs are found through PATH; arguments go to them verbatim. Every child that works for us
// leads a process group of its own, is known to a registry, and is bound to the thread that started it, so
// that a step that stops making progress, the program quitting, or the program being killed ends it together
// with everything it started.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/io.hpp"

namespace tarnwick::services::process {

// How a child ended: normally with an exit code, or by a signal (then `code` is empty).
struct Exit {
  std::optional<int> code;
  int signal = 0;
  bool success() const { return code == 0; }
};

// Who ended the child: itself, the runner because it showed no progress in time, or the registry because
// the program is quitting.
enum class Ending { ByItself, Stalled, Abandoned };

struct Output {
  std::string out;  // raw bytes, as the child wrote them; only the head when out_cut
  std::string err;  // the first and the last bytes of standard error, joined by kCutMark when err_cut
  Exit exit;
  bool out_cut = false;
  bool err_cut = false;
  Ending ending = Ending::ByItself;
};

// Stands between the head and the tail of a standard error that was cut.
inline constexpr std::string_view kCutMark = "\n[\u2026]\n";

// A counter that grows while the child moves data (bytes it has read, for instance); nothing when it
// cannot be read. Only growth matters, not the value.
using ProgressMeter = std::function<std::optional<std::uint64_t>(pid_t)>;

// The children of blocking runs that are alive right now. end_all() ends them (TERM to each process group,
// then KILL to those still there after `grace`) and refuses every later start, for the program's last moments.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void end_all(std::chrono::milliseconds grace = std::chrono::seconds(2));
  bool closing() const;
  std::size_t live() const;

  // For run(): the start happens under the lock, so a child is never born after end_all() has looked.
  Result<pid_t> add(const std::function<Result<pid_t>()>& start);
  // Called while the child is a zombie, before it is reaped, so its group id cannot have been reused.
  void remove(pid_t pid);

 private:
  mutable std::mutex mutex_;
  std::condition_variable gone_;
  std::set<pid_t> children_;
  bool closing_ = false;
};

// The registry of the program's own runs: quitting ends them.
Registry& children();

struct Limits {
  std::size_t out_head = 256 * 1024;  // bytes of standard output kept
  std::size_t err_head = 8 * 1024;    // bytes of standard error kept from its start …
  std::size_t err_tail = 8 * 1024;    // … and from its end
  // The child is ended (TERM to its group, KILL two seconds later) when this long passes without the
  // progress meter growing, or in total when there is no meter. Nothing: it may run for ever.
  std::optional<std::chrono::milliseconds> no_progress;
  ProgressMeter progress;
  Registry* registry = &children();
};

// The program as the search path finds it now: a name holding "/" is taken as it is; otherwise the first
// executable file of that name in a folder of PATH (the system's default path when PATH is unset or empty).
std::optional<std::string> find_on_path(std::string_view program);

// The descriptors a started child gets as its standard input, output and error (ours stay ours).
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `program` (found by find_on_path) with `args` and the streams, and returns its pid without waiting.
// The child leads a process group of its own, set by parent and child both, so that a signal to the group
// sent right after the start cannot miss it; it starts with no signal blocked and none caught (a signal that
// arrives before it runs the program ends it, rather than running a handler of ours in the copy); and it is
// bound to the calling thread: should that thread end (the program killed, say), the child gets SIGTERM.
// The caller reaps it (wait_for). Fails with an Io error when the program is missing (No such file or
// directory), when an argument holds a NUL byte (Invalid argument), or when it could not be run.
Result<pid_t> start(std::string_view program, std::span<const std::string> args, const Streams& streams);

// True once the child has ended. It stays a zombie (not reaped) until wait_for(), so that its process group
// id cannot be taken by another process while someone may still signal the group.
bool has_ended(pid_t pid);
// A descriptor that becomes readable when the child ends; none (-1) where the kernel has no pidfd.
io::Fd exit_watch(pid_t pid);
// Reaps the child, waiting for its end.
Exit wait_for(pid_t pid);

// Runs `program` with `args` (argv[0] is the program itself) and waits for it. Standard input reads end of
// file at once; standard output and standard error are read together, kept up to the limits and the rest
// drained and dropped. Environment and working folder are ours. Fails with an Io error ("{message} (os error
// {number})") when the child cannot be started, also for an argument holding a NUL byte (Invalid argument)
// and once the registry is closing (Operation canceled).
Result<Output> run(std::string_view program, std::span<const std::string> args, const Limits& limits = {});
// The same with `input` on standard input (a few KiB at most: it is written whole at the start), then its end.
Result<Output> run(std::string_view program, std::span<const std::string> args, const Limits& limits,
                   std::string_view input);

// Bytes the process has read so far (rchar of /proc/<pid>/io): from its files and from its pipes.
std::optional<std::uint64_t> bytes_read(pid_t pid);

// Starts `program` with our standard streams and returns without waiting. The child is reaped by a small
// thread that waits for it, so it never lingers as a zombie. Fails as run() does.
Result<void> start_detached(std::string_view program, std::span<const std::string> args);
// The same, but waits up to `verdict` for the child to end and tells how it did; nothing when it still runs
// then (it is reaped by a thread of its own, as above). For an opener whose failure says itself only in its
// status.
Result<std::optional<Exit>> start_detached(std::string_view program, std::span<const std::string> args,
                                           std::chrono::milliseconds verdict);

}  // namespace tarnwick::services::process
