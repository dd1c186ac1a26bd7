// The ssh and scp children the test process has started and that still run: what a test checks is gone once a
// step has been ended or abandoned.
#pragma once

#include <sys/types.h>

#include <vector>

namespace tarnwick::testing {

// ssh and scp children of this process that are still running (a zombie has ended; only reaping is left).
std::vector<pid_t> running_ssh_children();

}  // namespace tarnwick::testing
