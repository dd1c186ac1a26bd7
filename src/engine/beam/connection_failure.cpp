/*
 * Gives the reasons of a connection test their wire names and maps the finer SSH causes onto them.
 * A failed test takes its cause through connection_failure, and test_reply then adds the resulting
 * word to the JSON that the page reads.
 */
#include "engine/beam/connection_failure.hpp"

namespace tarnwick::beam {

std::string_view to_string(ConnectionFailure failure) {
  switch (failure) {
    case ConnectionFailure::Name:
      return "name";
    case ConnectionFailure::Refused:
      return "refused";
    case ConnectionFailure::Route:
      return "route";
    case ConnectionFailure::Timeout:
      return "timeout";
    case ConnectionFailure::Auth:
      return "auth";
    case ConnectionFailure::FirstContact:
      return "newhost";
    case ConnectionFailure::HostKey:
      return "hostkey";
    case ConnectionFailure::Closed:
      return "closed";
    case ConnectionFailure::Stalled:
      return "stalled";
    case ConnectionFailure::Unsupported:
      return "unsupported";
    case ConnectionFailure::NotInstalled:
      return "nossh";
    case ConnectionFailure::Local:
      return "local";
    // Listed without a default branch, so a compiler that checks switches can point out an
    // enumerator added later; the return below the switch serves it until then.
    case ConnectionFailure::Unknown:
      break;
  }
  return "unknown";
}

// Several causes may share one reason. Unsupported comes from no cause here: test_host_blocking
// sets it itself, before ssh runs.
ConnectionFailure connection_failure(SshCause cause) {
  switch (cause) {
    case SshCause::NameNotFound:
      return ConnectionFailure::Name;
    case SshCause::Refused:
      return ConnectionFailure::Refused;
    case SshCause::NoRoute:
      return ConnectionFailure::Route;
    case SshCause::TimedOut:
      return ConnectionFailure::Timeout;
    case SshCause::Closed:
    case SshCause::ConnectionDropped:
      return ConnectionFailure::Closed;
    case SshCause::Auth:
      return ConnectionFailure::Auth;
    case SshCause::FirstContact:
      return ConnectionFailure::FirstContact;
    case SshCause::HostKeyChanged:
      return ConnectionFailure::HostKey;
    case SshCause::Stalled:
      return ConnectionFailure::Stalled;
    case SshCause::NotInstalled:
      return ConnectionFailure::NotInstalled;
    case SshCause::CannotStart:
    case SshCause::Abandoned:
      return ConnectionFailure::Local;
    // These causes have no reason of their own for a connection test, so the page gets "unknown"
    // beside the English detail.
    case SshCause::Unreachable:
    case SshCause::Folder:
    case SshCause::DiskFull:
    case SshCause::ShellPrintsText:
    case SshCause::NotRun:
    case SshCause::Unknown:
      break;
  }
  return ConnectionFailure::Unknown;
}

nlohmann::ordered_json test_reply(const TestResult& result) {
  nlohmann::ordered_json reply = result;
  // A successful result still carries Unknown as its reason, so ok decides first; otherwise
  // success would be reported as "unknown". Added last, the key follows "ok" and "detail".
  reply["reason"] = result.ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(to_string(result.reason));
  return reply;
}

}  // namespace tarnwick::beam
