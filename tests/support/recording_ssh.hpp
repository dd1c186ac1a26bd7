// A stand-in "ssh" first on PATH for unit tests of the commands we send to a host, without a server. Each
// call appends its arguments as one line to a file; the stand-in prints what prints() gave it and exits
// with the status exits_with() set (0 until then). A remote script (the command "sh -s", the script on
// standard input) is kept apart: scripts(). What a real server does is the integration tier's job.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_sshd.hpp"

namespace tarnwick::testing {

class RecordingSshTest : public ::testing::Test {
 protected:
  // `prefix` names the scratch folder, so a left-over one says which suite it came from.
  explicit RecordingSshTest(std::string_view prefix);

  void prints(std::string_view out) const;
  void exits_with(int status) const;
  // The remote scripts sent so far on standard input, one after the other ("" before the first).
  std::string scripts() const;
  // Every call so far, one line each ("" before the first).
  std::string calls() const;
  std::vector<std::string> call_lines() const;

  ScratchFolder scratch_;
  ScopedEnv path_;
};

}  // namespace tarnwick::testing
