#include "engine/beam/connection_failure.hpp"

#include <array>
#include <string>

#include "base/text.hpp"

namespace tarnwick::beam {

namespace {

struct Rule {
  ConnectionFailure failure;
  std::array<std::string_view, 5> needles;  // unused slots stay empty
};

// Tried in order. The name and route rules come before "timed out" because a resolver can itself time out
// ("Temporary failure in name resolution"); host-key trouble before Auth because OpenSSH then also mentions
// authentication.
constexpr std::array<Rule, 7> kRules{{
    {ConnectionFailure::Name,
     {"could not resolve", "name or service not known", "nodename nor servname", "name resolution",
      "no address associated"}},
    {ConnectionFailure::Route, {"no route to host", "network is unreachable", "host is unreachable"}},
    {ConnectionFailure::Refused, {"connection refused"}},
    {ConnectionFailure::Timeout, {"timed out", "timeout"}},
    {ConnectionFailure::HostKey, {"host key verification failed", "remote host identification has changed"}},
    {ConnectionFailure::Auth, {"permission denied (", "publickey", "authentication", "too many authentication"}},
    {ConnectionFailure::Closed, {"connection closed", "connection reset", "kex_exchange_identification"}},
}};

}  // namespace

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
    case ConnectionFailure::HostKey:
      return "hostkey";
    case ConnectionFailure::Closed:
      return "closed";
    case ConnectionFailure::Unsupported:
      return "unsupported";
    case ConnectionFailure::Local:
      return "local";
    case ConnectionFailure::Unknown:
      break;
  }
  return "unknown";
}

std::optional<ConnectionFailure> connection_failure(const TestResult& result) {
  if (result.ok) return std::nullopt;
  // The test's own texts for a target it refused, a job that broke, and an ssh that could not be started.
  if (result.detail == "Unsupported host") return ConnectionFailure::Unsupported;
  if (result.detail == "internal error") return ConnectionFailure::Local;
  if (result.detail.starts_with("ssh: ") && result.detail.find("(os error ") != std::string::npos) {
    return ConnectionFailure::Local;
  }
  const std::string lower = text::ascii_lower(result.detail);
  for (const Rule& rule : kRules) {
    for (std::string_view needle : rule.needles) {
      if (!needle.empty() && lower.find(needle) != std::string::npos) return rule.failure;
    }
  }
  return ConnectionFailure::Unknown;
}

nlohmann::ordered_json test_reply(const TestResult& result) {
  nlohmann::ordered_json reply = result;
  const auto failure = connection_failure(result);
  reply["reason"] = failure ? nlohmann::ordered_json(to_string(*failure)) : nlohmann::ordered_json(nullptr);
  return reply;
}

}  // namespace tarnwick::beam
