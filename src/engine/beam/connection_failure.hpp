// What stopped a connection test, in words a page can act on: the name did not resolve, the port was closed,
// there was no route, nothing answered, the key was refused... The test's detail is the OpenSSH client's first
// error line, so the kind is read from it; the pages translate the kind, never the English line.
#pragma once

#include <optional>
#include <string_view>

#include "engine/beam/diagnostics.hpp"

namespace tarnwick::beam {

enum class ConnectionFailure {
  Name,         // the host name did not resolve
  Refused,      // the host answered, but nothing listens on the port
  Route,        // no route to the host, or the network is down
  Timeout,      // nothing answered within the connect timeout
  Auth,         // the login (the key) was refused
  HostKey,      // the host's key does not match known_hosts
  Closed,       // the host dropped the connection
  Unsupported,  // the target was refused before anything ran
  Local,        // ssh could not be started here, or the check itself broke
  Unknown,
};

// "name", "refused", "route", "timeout", "auth", "hostkey", "closed", "unsupported", "local", "unknown".
std::string_view to_string(ConnectionFailure failure);

// Why a test failed; nothing when it succeeded.
std::optional<ConnectionFailure> connection_failure(const TestResult& result);

// The test's reply: {"ok", "detail", "reason"}, with "reason" null when the test succeeded.
nlohmann::ordered_json test_reply(const TestResult& result);

}  // namespace tarnwick::beam
