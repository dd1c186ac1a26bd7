#include "engine/beam/diagnostics.hpp"

#include <optional>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/i18n.hpp"
#include "engine/services/ssh.hpp"
#include "engine/ssh_config/classify.hpp"

namespace tarnwick::beam {

namespace {

namespace ssh = services::ssh;

// Logins at or under this many milliseconds count as quick; the whole probe is timed (process start,
// handshake, login, the remote "true"), so it sits well above a network round trip.
constexpr long long kQuickProbeMs = 150;

constexpr std::string_view kNoAnswer = "No answer in time";

// What a failed probe tells: the line of its standard error that says why (OpenSSH's warnings and a banner
// before it skipped), or that it was ended for showing no progress; nothing when it printed nothing.
std::optional<std::string> failure_detail(const services::process::Output& output) {
  if (output.ending == services::process::Ending::Stalled) return std::string(kNoAnswer);
  return ssh_config::failure_line(output.err);
}

std::string without_trailing_slashes(std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  return std::string(folder);
}

// "mkdir -p -- '{F}' && test -w '{F}'", run by the remote login shell. The folder guard has refused quotes
// and blanks, so F stays one literal word inside the quotes. A failed start counts as not writable.
bool folder_writable(std::string_view alias, const std::string& folder) {
  if (!ssh::valid_folder(folder)) return false;
  const std::string command = "mkdir -p -- '" + folder + "' && test -w '" + folder + "'";
  const auto output = services::process::run("ssh", ssh::ssh_args({alias, command}), ssh::step_limits("ssh"));
  return output && output->exit.success() && output->ending == services::process::Ending::ByItself;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const DiagRow& row) {
  json = nlohmann::ordered_json::object();
  json["label"] = row.label;
  json["status"] = row.status;
  json["detail"] = row.detail;
}

void to_json(nlohmann::ordered_json& json, const TestResult& result) {
  json = nlohmann::ordered_json::object();
  json["ok"] = result.ok;
  json["detail"] = result.detail;
}

DiagRow row(std::string_view label, std::string_view status, std::string_view detail) {
  return DiagRow{std::string(label), std::string(status), std::string(detail)};
}

ProbeRun run_probe(std::string_view target) {
  const auto started = std::chrono::steady_clock::now();
  auto output = services::process::run("ssh", ssh::ssh_args({target, "true"}), ssh::step_limits("ssh"));
  return ProbeRun{std::move(output), std::chrono::steady_clock::now() - started};
}

std::vector<DiagRow> diagnose_blocking(std::string_view locale, std::string_view alias, std::string_view folder) {
  return diagnose_blocking(locale, alias, folder, run_probe);
}

std::vector<DiagRow> diagnose_blocking(std::string_view locale, std::string_view alias, std::string_view folder,
                                       const Probe& probe) {
  log::write("INFO", "diagnostics → " + std::string(alias) + " folder=" + std::string(folder));
  const auto t = [locale](std::string_view key) { return i18n::t(locale, key); };
  const std::string_view reachable = t("diag.sshReachable");
  const std::string_view auth = t("diag.auth");
  const std::string_view writable = t("diag.folderWritable");
  const std::string_view latency = t("diag.latency");
  const std::string_view skipped = t("diag.skipped");

  if (!ssh::valid_alias(alias)) return {row(reachable, "fail", t("diag.unsupportedAlias"))};

  const std::string checked_folder = without_trailing_slashes(folder);
  const ProbeRun run = probe(alias);

  if (!run.output) {
    return {row(reachable, "fail", ssh::start_failure("ssh", run.output.error())), row(auth, "skip", skipped),
            row(writable, "skip", skipped), row(latency, "skip", skipped)};
  }

  if (run.output->exit.success() && run.output->ending == services::process::Ending::ByItself) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count();
    const bool can_write = folder_writable(alias, checked_folder);
    return {row(reachable, "ok", alias), row(auth, "ok", t("diag.keyAccepted")),
            row(writable, can_write ? "ok" : "fail", checked_folder),
            row(latency, ms <= kQuickProbeMs ? "ok" : "warn", std::to_string(ms) + " ms")};
  }

  // The line shown is the one classified, so verdict and detail agree.
  const std::optional<std::string> line = failure_detail(*run.output);
  const std::string detail(text::trim(line ? std::string_view(*line) : t("diag.connectionFailed")));
  if (ssh_config::classify_beam_error(detail) == BeamErrorKind::Auth) {
    return {row(reachable, "ok", alias), row(auth, "fail", detail), row(writable, "skip", skipped),
            row(latency, "skip", skipped)};
  }
  return {row(reachable, "fail", detail), row(auth, "skip", skipped), row(writable, "skip", skipped),
          row(latency, "skip", skipped)};
}

TestResult test_host_blocking(std::string_view target) { return test_host_blocking(target, run_probe); }

TestResult test_host_blocking(std::string_view target, const Probe& probe) {
  if (!ssh::valid_alias(target)) return TestResult{false, "Unsupported host"};

  const auto started = std::chrono::steady_clock::now();
  const ProbeRun run = probe(target);
  TestResult result;
  if (!run.output) {
    result = TestResult{false, ssh::start_failure("ssh", run.output.error())};
  } else if (run.output->exit.success() && run.output->ending == services::process::Ending::ByItself) {
    result = TestResult{true, "Reachable"};
  } else {
    const std::optional<std::string> line = failure_detail(*run.output);
    result = TestResult{false, std::string(text::trim(line ? std::string_view(*line) : "Connection failed"))};
  }
  const std::string elapsed = log::duration(std::chrono::steady_clock::now() - started);
  log::write("INFO", "probe " + std::string(target) + " → " + (result.ok ? "reachable" : "unreachable") + " in " +
                         elapsed + " (" + result.detail + ")");
  return result;
}

}  // namespace tarnwick::beam
