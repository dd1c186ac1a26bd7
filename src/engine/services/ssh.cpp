#include "engine/services/ssh.hpp"

#include <chrono>
#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/services/process.hpp"
#include "engine/ssh_config/classify.hpp"

namespace tarnwick::services::ssh {

namespace {

constexpr std::string_view kFixedOptions[] = {"-o", "BatchMode=yes",          "-o", "ConnectTimeout=5",
                                              "-o", "GSSAPIAuthentication=no"};

constexpr std::chrono::milliseconds kNoProgressLimit = std::chrono::seconds(60);

// What a remote step keeps of its output: the commands print a line or two, and a failure's cause sits in
// the first lines (banner, warnings) or the last (OpenSSH's verdict). A few KiB of each end of standard
// error is also all that a log line may carry of a host's text.
constexpr std::size_t kKeptOutput = 64 * 1024;
constexpr std::size_t kKeptErrorEnd = 2 * 1024;

// The messages of the failures the runner can name. Failure is read back from them.
constexpr std::string_view kStalledMessage = "no progress within the time limit; the step was ended";
constexpr std::string_view kAbandonedMessage = "the program quit while the step ran";
constexpr std::string_view kShellPrintsText = "the host's shell prints text for non-interactive logins";
constexpr std::string_view kDiskFullPrefix = "the host could not store the file (disk full?): ";
constexpr std::string_view kDroppedPrefix = "the connection dropped during the copy: ";
constexpr std::string_view kNotInstalledSuffix = " is not installed";

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string join(std::span<const std::string> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

bool contains_folded(std::string_view haystack, std::string_view needle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (needle.size() > haystack.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && lower(haystack[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// The Error::Ssh of a run that failed for a reason the runner recognises, with the line that shows it.
std::optional<Error> named_failure(std::string_view program, const process::Output& output,
                                   std::string_view stderr_text) {
  if (output.ending == process::Ending::Stalled) {
    return errors::Ssh{std::string(kStalledMessage), BeamErrorKind::Unreachable};
  }
  if (output.ending == process::Ending::Abandoned) {
    return errors::Ssh{std::string(kAbandonedMessage), BeamErrorKind::Unknown};
  }
  // sftp's client reads the shell's greeting as a packet length ("Received message too long 1466255205")
  // and newer clients add a hint about the remote shell.
  if (contains_folded(stderr_text, "received message too long") ||
      contains_folded(stderr_text, "ensure the remote shell produces no output")) {
    return errors::Ssh{std::string(kShellPrintsText), BeamErrorKind::Unknown};
  }
  const std::string line = ssh_config::failure_line(stderr_text).value_or("");
  // A connection that broke is named first: a write the host refused as it went down is part of the drop.
  if (program == "scp" &&
      (contains_folded(stderr_text, "connection closed") || contains_folded(stderr_text, "lost connection") ||
       contains_folded(stderr_text, "broken pipe") || contains_folded(stderr_text, "connection reset"))) {
    return errors::Ssh{std::string(kDroppedPrefix) + line, BeamErrorKind::Unreachable};
  }
  if ((contains_folded(stderr_text, "write remote") && contains_folded(stderr_text, "failure")) ||
      contains_folded(stderr_text, "no space left on device") || contains_folded(stderr_text, "disk quota exceeded") ||
      contains_folded(stderr_text, "file too large")) {
    return errors::Ssh{std::string(kDiskFullPrefix) + line, BeamErrorKind::Folder};
  }
  return std::nullopt;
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

Failure failure_of(const Error& error) {
  const auto* ssh = error.get<errors::Ssh>();
  if (!ssh) return Failure::Other;
  const std::string_view message = ssh->message;
  if (message == kStalledMessage) return Failure::Stalled;
  if (message == kAbandonedMessage) return Failure::Abandoned;
  if (message == kShellPrintsText) return Failure::ShellPrintsText;
  if (message.starts_with(kDiskFullPrefix)) return Failure::DiskFull;
  if (message.starts_with(kDroppedPrefix)) return Failure::ConnectionDropped;
  if (message.ends_with(kNotInstalledSuffix)) return Failure::NotInstalled;
  return Failure::Other;
}

Error ssh_error(std::string_view output) {
  const BeamErrorKind kind = ssh_config::classify_beam_error(ssh_config::without_openssh_warnings(output));
  std::string message;
  std::string_view rest = output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    if (!line.empty()) {
      message = line;
      break;
    }
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return errors::Ssh{std::move(message), kind};
}

std::string start_failure(std::string_view program, const Error& error) {
  const auto* io = error.get<errors::Io>();
  const std::string reason = io ? io->message : error.text();
  if (reason.ends_with("(os error 2)")) return std::string(program) + std::string(kNotInstalledSuffix);
  return std::string(program) + ": " + reason;
}

Result<void> run(std::string_view program, std::span<const std::string> args, std::string_view label) {
  const auto started = std::chrono::steady_clock::now();
  auto output = process::run(program, args, step_limits(program));
  if (!output) {
    const auto* io = output.error().get<errors::Io>();
    const std::string failure = std::string(program) + ": " + (io ? io->message : output.error().text());
    log::write("ERROR", std::string(label) + " spawn failed: " + failure);
    const std::string named = start_failure(program, output.error());
    if (named != failure) return std::unexpected(Error(errors::Ssh{named, BeamErrorKind::Unknown}));
    return std::unexpected(ssh_error(failure));
  }

  const std::string elapsed = log::duration(std::chrono::steady_clock::now() - started);
  const std::string command = std::string(program) + " " + join(args);
  if (!output->exit.success() || output->ending != process::Ending::ByItself) {
    const std::string stderr_text = text::lossy(output->err);
    const std::string code = output->exit.code ? "Some(" + std::to_string(*output->exit.code) + ")" : "None";
    log::write("ERROR", std::string(label) + " exit " + code + " in " + elapsed + ": " + command + " | " +
                            std::string(text::trim(stderr_text)));
    if (auto named = named_failure(program, *output, stderr_text)) {
      log::write("WARN", std::string(label) + " failed: " + named->get<errors::Ssh>()->message);
      return std::unexpected(std::move(*named));
    }
    return std::unexpected(ssh_error(stderr_text));
  }
  log::write("INFO", std::string(label) + " ok in " + elapsed + ": " + command);
  return {};
}

}  // namespace tarnwick::services::ssh

namespace tarnwick::beam {

Result<std::string> ssh_capture(std::string_view alias, std::string_view command, std::string_view label) {
  namespace ssh = services::ssh;
  const std::vector<std::string> args = ssh::ssh_args({alias, command});
  auto output = services::process::run("ssh", args, ssh::step_limits("ssh"));
  if (!output) {
    const auto* io = output.error().get<errors::Io>();
    const std::string failure = "ssh: " + (io ? io->message : output.error().text());
    const std::string named = ssh::start_failure("ssh", output.error());
    if (named != failure) return std::unexpected(Error(errors::Ssh{named, BeamErrorKind::Unknown}));
    return std::unexpected(ssh::ssh_error(failure));
  }
  if (!output->exit.success() || output->ending != services::process::Ending::ByItself) {
    const std::string stderr_text = text::lossy(output->err);
    log::write("ERROR", std::string(label) + " failed: " + std::string(text::trim(stderr_text)));
    if (auto named = ssh::named_failure("ssh", *output, stderr_text)) return std::unexpected(std::move(*named));
    return std::unexpected(ssh::ssh_error(stderr_text));
  }
  // Output cut short is no answer to read: the host printed far more than any of our commands does.
  if (output->out_cut) return std::unexpected(ssh::ssh_error(text::lossy(output->out.substr(0, 4096))));
  return std::string(text::trim(text::lossy(output->out)));
}

}  // namespace tarnwick::beam
