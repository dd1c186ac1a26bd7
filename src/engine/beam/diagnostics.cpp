/*
 * Logs in to a host with ssh and turns the outcome into table rows or a single verdict. Both
 * checks guard the target, run one probe, and sort its result into not started, ended well,
 * stalled, or failed otherwise. The diagnostics start a second ssh for the folder, and only after
 * the probe ended well. The probe is passed in as a function, so the sorting can run without a
 * real login.
 */
#include "engine/beam/diagnostics.hpp"

#include <optional>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/beam/connection_failure.hpp"
#include "engine/i18n.hpp"
#include "engine/services/ssh.hpp"
#include "engine/services/ssh_failure.hpp"

namespace tarnwick::beam {

namespace {

namespace ssh = services::ssh;

// Logins at or under this many milliseconds count as quick; the whole probe is timed (process start,
// handshake, login, the remote "true"), so it sits well above a network round trip.
constexpr long long kQuickProbeMs = 150;

constexpr std::string_view kNoAnswer = "No answer in time";
constexpr std::string_view kLoggedInNoAnswer = "Logged in, but the command never answered";

// A zero exit status is not enough: a process that did not end by itself counts as failed too.
bool ended_well(const services::process::Output& output) {
  return output.exit.success() && output.ending == services::process::Ending::ByItself;
}

// True when the probe's local command ran: the host had accepted the login.
bool logged_in(const services::process::Output& output) { return output.out.find(kLoggedIn) != std::string::npos; }

// "mkdir -p -- '{F}' && test -w '{F}'", run as a script that confirms it succeeded. The folder guard has
// refused quotes and blanks, so F stays one literal word inside the quotes. A failed start counts as not
// writable.
bool folder_writable(std::string_view alias, const std::string& folder) {
  // Checked before the command is built, since the folder is pasted between single quotes below.
  if (!ssh::valid_folder(folder)) return false;
  // With -p an existing folder is no error, so test -w decides for old and new folders alike. The
  // "--" keeps a folder starting with "-" from being read as an option.
  const std::string body = "mkdir -p -- '" + folder + "' && test -w '" + folder + "'";
  const auto output = services::process::run("ssh", ssh::ssh_args({alias, ssh::kScriptCommand}),
                                             ssh::step_limits("ssh"), ssh::script(body, true));
  if (!output || !ended_well(*output)) return false;
  const std::string printed = text::lossy(output->out);
  // Both the mark and the confirmation must be found in the output; a good exit status without
  // them still gives not writable.
  const auto ours = ssh::after_mark(printed);
  return ours && ssh::confirmed(*ours);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const DiagRow& row) {
  json = nlohmann::ordered_json::object();
  json["label"] = row.label;
  json["status"] = row.status;
  json["detail"] = row.detail;
}

// The reason is left out here; test_reply appends it to this object.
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
  // The local command runs only once the host has accepted the login; `echo` means the same to every shell.
  const std::string after_login = "LocalCommand=echo " + std::string(kLoggedIn);
  // OpenSSH ignores LocalCommand unless PermitLocalCommand is on, and without its output logged_in
  // could not recognise a login that succeeded before a stall.
  auto output =
      services::process::run("ssh", ssh::ssh_args({"-o", "PermitLocalCommand=yes", "-o", after_login, target, "true"}),
                             ssh::step_limits("ssh"));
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

  // The only outcome with a single row; each of the others returns all four, with "skip" for what
  // was not reached.
  if (!ssh::valid_alias(alias)) return {row(reachable, "fail", t("diag.unsupportedAlias"))};

  // Stripped once, so the folder that is tested is also the one shown in the row.
  const std::string checked_folder(text::without_trailing_slashes(folder));
  const ProbeRun run = probe(alias);

  if (!run.output) {
    // The error stays in a local because failure refers into it. The dereference relies on
    // start_error returning an errors::Ssh.
    const Error error = ssh::start_error("ssh", run.output.error());
    const auto& failure = *error.get<errors::Ssh>();
    const std::string detail =
        failure.cause == SshCause::NotInstalled ? std::string(t("diag.sshNotInstalled")) : failure.message;
    return {row(reachable, "fail", detail), row(auth, "skip", skipped), row(writable, "skip", skipped),
            row(latency, "skip", skipped)};
  }

  if (ended_well(*run.output)) {
    // The cast drops fractions, so 150.9 ms becomes 150 and is still "ok", while 151 gives "warn".
    // The time was taken inside the probe, so the folder check does not add to it.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count();
    const bool can_write = folder_writable(alias, checked_folder);
    return {row(reachable, "ok", alias), row(auth, "ok", t("diag.keyAccepted")),
            row(writable, can_write ? "ok" : "fail", checked_folder),
            row(latency, ms <= kQuickProbeMs ? "ok" : "warn", std::to_string(ms) + " ms")};
  }

  const Error error = ssh::run_error("ssh", *run.output);
  const auto& failure = *error.get<errors::Ssh>();
  // Has to come before the detail below, which words any remaining stall as no answer and would
  // report a host that accepted the key as unreachable.
  if (failure.cause == SshCause::Stalled && logged_in(*run.output)) {
    return {row(reachable, "ok", alias), row(auth, "ok", t("diag.keyAccepted")), row(writable, "skip", skipped),
            row(latency, "fail", t("diag.noAnswerAfterLogin"))};
  }
  const std::string detail = failure.cause == SshCause::Stalled ? std::string(kNoAnswer)
                             : failure.message.empty()          ? std::string(text::trim(t("diag.connectionFailed")))
                                                                : failure.message;
  // A refused login proves that the host answered, so it is shown as reachable and only the key
  // row fails.
  if (failure.kind == BeamErrorKind::Auth) {
    return {row(reachable, "ok", alias), row(auth, "fail", detail), row(writable, "skip", skipped),
            row(latency, "skip", skipped)};
  }
  // Whatever is left is blamed on the first row, as nothing shows that the login was reached.
  return {row(reachable, "fail", detail), row(auth, "skip", skipped), row(writable, "skip", skipped),
          row(latency, "skip", skipped)};
}

TestResult test_host_blocking(std::string_view target) { return test_host_blocking(target, run_probe); }

TestResult test_host_blocking(std::string_view target, const Probe& probe) {
  // Returns before the probe, so a refused target starts no process and writes no log line.
  if (!ssh::valid_alias(target)) return TestResult{false, "Unsupported host", ConnectionFailure::Unsupported};

  // Measured here for the log line only; run.elapsed is whatever the given probe reports.
  const auto started = std::chrono::steady_clock::now();
  const ProbeRun run = probe(target);
  TestResult result;
  if (!run.output) {
    const Error error = ssh::start_error("ssh", run.output.error());
    const auto& failure = *error.get<errors::Ssh>();
    result = TestResult{false, failure.message, connection_failure(failure.cause)};
  } else if (ended_well(*run.output)) {
    // The reason is a filler on success, which test_reply turns into null.
    result = TestResult{true, "Reachable", ConnectionFailure::Unknown};
  } else {
    const Error error = ssh::run_error("ssh", *run.output);
    const auto& failure = *error.get<errors::Ssh>();
    // The cause alone cannot tell the two stalls apart. With the login mark in the output the
    // reason is Stalled; without it the host did not get that far, and the reason is Timeout
    // rather than what connection_failure would give.
    if (failure.cause == SshCause::Stalled) {
      result = logged_in(*run.output) ? TestResult{false, std::string(kLoggedInNoAnswer), ConnectionFailure::Stalled}
                                      : TestResult{false, std::string(kNoAnswer), ConnectionFailure::Timeout};
    } else {
      const std::string detail = failure.message.empty() ? "Connection failed" : failure.message;
      result = TestResult{false, detail, connection_failure(failure.cause)};
    }
  }
  const std::string elapsed = log::duration(std::chrono::steady_clock::now() - started);
  log::write("INFO", "probe " + std::string(target) + " → " + (result.ok ? "reachable" : "unreachable") + " in " +
                         elapsed + " (" + result.detail + ")");
  return result;
}

}  // namespace tarnwick::beam
