// What stopped a connection test, in words a page can act on: the name did not resolve, the port was closed,
// there was no route, nothing answered, the key was refused... The reason is the cause that the one reading
// of OpenSSH's words found (ssh_failure.hpp); the pages translate the reason, never the English detail.
#pragma once

#include <optional>
#include <string_view>

#include "engine/beam/diagnostics.hpp"

namespace tarnwick::beam {

// "name", "refused", "route", "timeout", "auth", "newhost", "hostkey", "closed", "stalled", "unsupported",
// "nossh", "local", "unknown".
std::string_view to_string(ConnectionFailure failure);

// The reason a test gives for a failed remote step's cause.
ConnectionFailure connection_failure(SshCause cause);

// The test's reply: {"ok", "detail", "reason"}, with "reason" null when the test succeeded.
nlohmann::ordered_json test_reply(const TestResult& result);

}  // namespace tarnwick::beam
