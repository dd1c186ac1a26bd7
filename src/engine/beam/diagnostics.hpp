// Two checks of one host: the diagnostics (up to four translated rows: reachable, key accepted, folder
// writable, latency) and the connection test (one English verdict). Neither fails as a whole: every outcome,
// a missing ssh program included, is told in the reply. Both block until their ssh processes end.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "engine/services/process.hpp"

namespace tarnwick::beam {

struct DiagRow {
  std::string label;   // translated title
  std::string status;  // "ok", "warn", "fail" or "skip"
  std::string detail;  // an alias, a folder, an error line, a duration or a translated remark

  friend bool operator==(const DiagRow&, const DiagRow&) = default;
};

// What stopped a connection test, in words a page can act on (see connection_failure.hpp for their names).
enum class ConnectionFailure {
  Name,          // the host name did not resolve
  Refused,       // the host answered, but nothing listens on the port
  Route,         // no route to the host, or the network is down
  Timeout,       // nothing answered within the connect timeout
  Auth,          // the login (the key) was refused
  FirstContact,  // the host's key is not known yet: connect once and accept it
  HostKey,       // the host's key does not match known_hosts
  Closed,        // the host dropped the connection
  Stalled,       // the login worked, and the command never answered
  Unsupported,   // the target was refused before anything ran
  NotInstalled,  // ssh is not installed on this computer
  Local,         // ssh could not be started here, or the check itself broke
  Unknown,
};

struct TestResult {
  bool ok = false;                                        // reached, and the login succeeded
  std::string detail;                                     // "Reachable", or why not
  ConnectionFailure reason = ConnectionFailure::Unknown;  // why not; nothing to read when ok

  friend bool operator==(const TestResult&, const TestResult&) = default;
};

// {"label", "status", "detail"} and {"ok", "detail"} in that order; dump() gives the compact reply.
void to_json(nlohmann::ordered_json& json, const DiagRow& row);
void to_json(nlohmann::ordered_json& json, const TestResult& result);

// A row holding copies of the three texts.
DiagRow row(std::string_view label, std::string_view status, std::string_view detail);

// What one probe ("ssh … {target} true") found: the process's output, or why it could not be started, and
// the time from just before the start to just after the end. The probe has the client run a local command
// once the login has succeeded, which prints kLoggedIn on standard output: so a probe that stalls after the
// login is told from one that never got that far.
struct ProbeRun {
  Result<services::process::Output> output;
  std::chrono::nanoseconds elapsed{};
};
using Probe = std::function<ProbeRun(std::string_view target)>;

// The real probe: ssh with the fixed options, the target and the remote command "true", run to its end.
ProbeRun run_probe(std::string_view target);
inline constexpr std::string_view kLoggedIn = "--tarnwick-logged-in--";

// The diagnostics of `alias` in `locale` (a language code for i18n::t); `folder` as the page sent it. The
// folder check creates the folder when it is missing. The overload with a probe lets tests stand in for the
// login and its timing; the folder check always runs the real ssh.
std::vector<DiagRow> diagnose_blocking(std::string_view locale, std::string_view alias, std::string_view folder);
std::vector<DiagRow> diagnose_blocking(std::string_view locale, std::string_view alias, std::string_view folder,
                                       const Probe& probe);

// The connection test of `target`, logged as one INFO line; its texts are English in every language.
TestResult test_host_blocking(std::string_view target);
TestResult test_host_blocking(std::string_view target, const Probe& probe);

}  // namespace tarnwick::beam
