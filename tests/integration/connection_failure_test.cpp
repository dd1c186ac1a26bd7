// The connection test's cause against a real sshd on loopback: a refused key is "auth" and a port nobody
// listens on is "refused", never a time-out, so the pages can say which.
#include <gtest/gtest.h>

#include <string>

#include "engine/beam/connection_failure.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

using tarnwick::testing::LoopbackSshd;

class ConnectionFailureOnLoopback : public tarnwick::testing::LoopbackSshdTest {};

TEST_F(ConnectionFailureOnLoopback, EachOutcomeNamesWhatFailed) {
  struct Case {
    std::string target;
    const char* reason;  // null: the test succeeded
  };
  const Case cases[] = {
      {alias(), nullptr},
      {std::string(LoopbackSshd::kRefusedAlias), "auth"},
      {std::string(LoopbackSshd::kClosedAlias), "refused"},
      {"-oProxyCommand=true", "unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = test_reply(test_host_blocking(c.target));
    if (c.reason == nullptr) {
      EXPECT_TRUE(reply["reason"].is_null()) << reply.dump() << sshd().sshd_log();
    } else {
      EXPECT_EQ(reply["reason"], c.reason) << reply.dump();
    }
  }
}

}  // namespace
}  // namespace tarnwick::beam
