// Starting local programs without a shell: one blocking run with both output streams captured, and a
// fire-and-forget start for openers. Programs are found through PATH; arguments go to them verbatim.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.hpp"

namespace tarnwick::services::process {

// How a child ended: normally with an exit code, or by a signal (then `code` is empty).
struct Exit {
  std::optional<int> code;
  int signal = 0;
  bool success() const { return code == 0; }
};

struct Output {
  std::string out;  // raw bytes, as the child wrote them
  std::string err;
  Exit exit;
};

// Runs `program` with `args` (argv[0] is the program itself) and waits for it. Standard input reads end of
// file at once; standard output and standard error are read whole. Environment and working folder are ours.
// Fails with an Io error ("{message} (os error {number})") when the child cannot be started, also for an
// argument holding a NUL byte, which an argument vector cannot carry (Invalid argument).
Result<Output> run(std::string_view program, std::span<const std::string> args);

// Starts `program` with our standard streams and returns without waiting. The child is reaped by a small
// thread that waits for it, so it never lingers as a zombie. Fails as run() does.
Result<void> start_detached(std::string_view program, std::span<const std::string> args);

}  // namespace tarnwick::services::process
