// What a failed connection test names as its cause, read from the OpenSSH client's first error line, and the
// test reply that carries it beside the unchanged "ok" and "detail".
#include "engine/beam/connection_failure.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarnwick::beam {
namespace {

// detail is the text of the failed test, reason the word the pages receive for it.
struct FailureCase {
  const char* detail;
  const char* reason;
};
// Lets a failing case show its line instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.detail; }

class ConnectionFailureOf : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConnectionFailureOf, FailedTest) {
  const auto failure = connection_failure(TestResult{false, GetParam().detail});
  // Each failed test gets a cause, if only "unknown"; having none is kept for success.
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(to_string(*failure), GetParam().reason);
}

// The resolver's wording differs between systems, so three variants have to give "name". An "ssh:"
// prefix alone decides nothing: with "No such file or directory" the client itself could not be
// started, which is "local". The generic text and the empty one match no cause and end as
// "unknown".
INSTANTIATE_TEST_SUITE_P(
    ClientLines, ConnectionFailureOf,
    ::testing::Values(
        // A resolver failure comes back in milliseconds; it must never read as a time-out.
        FailureCase{"ssh: Could not resolve hostname gpu-box: Name or service not known", "name"},
        FailureCase{"ssh: Could not resolve hostname gpu-box: Temporary failure in name resolution", "name"},
        FailureCase{"ssh: Could not resolve hostname h1: nodename nor servname provided, or not known", "name"},
        FailureCase{"ssh: connect to host 10.9.9.9 port 22: No route to host", "route"},
        FailureCase{"ssh: connect to host 10.9.9.9 port 22: Network is unreachable", "route"},
        FailureCase{"ssh: connect to host 127.0.0.1 port 2222: Connection refused", "refused"},
        FailureCase{"ssh: connect to host 192.0.2.1 port 22: Connection timed out", "timeout"},
        FailureCase{"dev@box: Permission denied (publickey).", "auth"},
        FailureCase{"Received disconnect from 10.0.0.2 port 22:2: Too many authentication failures", "auth"},
        FailureCase{"Host key verification failed.", "hostkey"},
        FailureCase{"@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @", "hostkey"},
        FailureCase{"Connection closed by 10.0.0.2 port 22", "closed"},
        FailureCase{"kex_exchange_identification: read: Connection reset by peer", "closed"},
        FailureCase{"Unsupported host", "unsupported"},
        FailureCase{"ssh: No such file or directory (os error 2)", "local"}, FailureCase{"internal error", "local"},
        FailureCase{"Connection failed", "unknown"}, FailureCase{"", "unknown"}));

TEST(ConnectionFailure, ASuccessfulTestHasNone) {
  EXPECT_FALSE(connection_failure(TestResult{true, "Reachable"}).has_value());
}

// Compares the dumped text, so the key order counts too: ok, detail, reason is not alphabetical,
// and a json type that sorts its keys would fail. On success "reason" is sent as null, not left
// out.
TEST(TestReply, KeepsOkAndDetailAndAddsTheReason) {
  EXPECT_EQ(test_reply(TestResult{true, "Reachable"}).dump(), R"({"ok":true,"detail":"Reachable","reason":null})");
  EXPECT_EQ(test_reply(TestResult{false, "ssh: connect to host h port 22: Connection refused"}).dump(),
            R"({"ok":false,"detail":"ssh: connect to host h port 22: Connection refused","reason":"refused"})");
}

}  // namespace
}  // namespace tarnwick::beam
