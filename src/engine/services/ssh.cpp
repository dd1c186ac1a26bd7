#include "engine/services/ssh.hpp"

#include <chrono>
#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh_failure.hpp"

namespace tarnwick::services::ssh {

namespace {

constexpr std::string_view kFixedOptions[] = {"-o", "BatchMode=yes",           "-o", "ConnectTimeout=5",
                                              "-o", "GSSAPIAuthentication=no", "-o", "LogLevel=ERROR"};

constexpr std::chrono::milliseconds kNoProgressLimit = std::chrono::seconds(60);

// What a remote step keeps of its output: the commands print a line or two, and a failure's cause sits in
// the first lines (warnings) or the last (OpenSSH's verdict). A few KiB of each end of standard error is also
// all that a log line may carry of a host's text.
constexpr std::size_t kKeptOutput = 64 * 1024;
constexpr std::size_t kKeptErrorEnd = 2 * 1024;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string join(std::span<const std::string> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

bool ended_well(const process::Output& output) {
  return output.exit.success() && output.ending == process::Ending::ByItself;
}

// The runner's log line for a process that could not be started, and its error.
Error logged_start_error(std::string_view program, const Error& error, std::string_view label) {
  const auto* io = error.get<errors::Io>();
  log::write("ERROR",
             std::string(label) + " spawn failed: " + std::string(program) + ": " + (io ? io->message : error.text()));
  return start_error(program, error);
}

// The runner's log lines for a run that failed, and its error.
Error logged_run_error(std::string_view program, const process::Output& output, std::string_view command,
                       std::string_view elapsed, std::string_view label) {
  const std::string stderr_text = text::lossy(output.err);
  const std::string code = output.exit.code ? "Some(" + std::to_string(*output.exit.code) + ")" : "None";
  log::write("ERROR", std::string(label) + " exit " + code + " in " + std::string(elapsed) + ": " +
                          std::string(command) + " | " + std::string(text::trim(stderr_text)));
  Error error = run_error(program, output);
  const auto* ssh = error.get<errors::Ssh>();
  // The failures told in the program's own words get a line that says them.
  switch (ssh->cause) {
    case SshCause::Stalled:
    case SshCause::Abandoned:
    case SshCause::ShellPrintsText:
    case SshCause::DiskFull:
    case SshCause::ConnectionDropped:
      log::write("WARN", std::string(label) + " failed: " + ssh->message);
      break;
    default:
      break;
  }
  return error;
}

}  // namespace

bool valid_alias(std::string_view alias) {
  return !alias.empty() && alias.front() != '-' && alias.find(':') == std::string_view::npos &&
         !text::contains_whitespace(alias) && !has_nul(alias);
}

bool valid_folder(std::string_view folder) {
  return !folder.empty() && folder.front() == '/' && folder.find_first_of("\"'\\!") == std::string_view::npos &&
         !text::contains_whitespace(folder) && !has_nul(folder);
}

std::vector<std::string> ssh_args(std::initializer_list<std::string_view> extra) {
  std::vector<std::string> args(std::begin(kFixedOptions), std::end(kFixedOptions));
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> ssh_args(std::span<const std::string> extra) {
  std::vector<std::string> args(std::begin(kFixedOptions), std::end(kFixedOptions));
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

process::Limits step_limits(std::string_view program) {
  process::Limits limits;
  limits.out_head = kKeptOutput;
  limits.err_head = kKeptErrorEnd;
  limits.err_tail = kKeptErrorEnd;
  limits.no_progress = kNoProgressLimit;
  if (const char* value = std::getenv("TARNWICK_NO_PROGRESS_MS"); value && *value) {
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    if (end && *end == '\0' && ms > 0) limits.no_progress = std::chrono::milliseconds(ms);
  }
  if (program == "scp") limits.progress = process::bytes_read;
  return limits;
}

Error ssh_error(std::string_view output) { return text_error(output); }

std::string start_failure(std::string_view program, const Error& error) {
  return start_error(program, error).get<errors::Ssh>()->message;
}

Result<void> run(std::string_view program, std::span<const std::string> args, std::string_view label) {
  const auto started = std::chrono::steady_clock::now();
  auto output = process::run(program, args, step_limits(program));
  if (!output) return std::unexpected(logged_start_error(program, output.error(), label));
  const std::string elapsed = log::duration(std::chrono::steady_clock::now() - started);
  const std::string command = std::string(program) + " " + join(args);
  if (!ended_well(*output)) return std::unexpected(logged_run_error(program, *output, command, elapsed, label));
  log::write("INFO", std::string(label) + " ok in " + elapsed + ": " + command);
  return {};
}

Result<std::string> run_script(std::span<const std::string> options, std::string_view body, std::string_view label) {
  std::vector<std::string> args(options.begin(), options.end());
  args.emplace_back(kScriptCommand);
  const auto started = std::chrono::steady_clock::now();
  auto output = process::run("ssh", args, step_limits("ssh"), script(body, true));
  if (!output) return std::unexpected(logged_start_error("ssh", output.error(), label));
  const std::string elapsed = log::duration(std::chrono::steady_clock::now() - started);
  // The script goes on standard input; the line shows it after "<<".
  const std::string command = "ssh " + join(args) + " << " + std::string(body);
  if (!ended_well(*output)) return std::unexpected(logged_run_error("ssh", *output, command, elapsed, label));
  const std::string printed = text::lossy(output->out);
  const auto ours = after_mark(printed);
  if (!ours || !confirmed(*ours)) {
    log::write("ERROR", std::string(label) + " not run in " + elapsed + ": " + command + " | " +
                            std::string(text::trim(text::lossy(output->err))));
    return std::unexpected(not_run_error());
  }
  log::write("INFO", std::string(label) + " ok in " + elapsed + ": " + command);
  std::string kept(*ours);
  kept.erase(kept.rfind(kDoneMark));
  return kept;
}

}  // namespace tarnwick::services::ssh

namespace tarnwick::beam {

Result<std::string> ssh_capture(std::string_view alias, std::string_view command, std::string_view label) {
  namespace ssh = services::ssh;
  const std::vector<std::string> args = ssh::ssh_args({alias, ssh::kScriptCommand});
  auto output = services::process::run("ssh", args, ssh::step_limits("ssh"), ssh::script(command, false));
  if (!output) return std::unexpected(ssh::start_error("ssh", output.error()));
  if (!output->exit.success() || output->ending != services::process::Ending::ByItself) {
    log::write("ERROR", std::string(label) + " failed: " + std::string(text::trim(text::lossy(output->err))));
    return std::unexpected(ssh::run_error("ssh", *output));
  }
  // Output cut short is no answer to read: the host printed far more than any of our commands does.
  if (output->out_cut) return std::unexpected(ssh::ssh_error(text::lossy(output->out.substr(0, 4096))));
  const std::string printed = text::lossy(output->out);
  const auto ours = ssh::after_mark(printed);
  // Without the mark the command never ran as sent: what came back is the shell's, not an answer.
  if (!ours) return std::unexpected(ssh::not_run_error());
  return std::string(text::trim(*ours));
}

}  // namespace tarnwick::beam
