#include "engine/services/ssh_failure.hpp"

#include <array>
#include <cerrno>

#include "base/text.hpp"
#include "engine/ssh_config/classify.hpp"

namespace tarnwick::services::ssh {

namespace {

// The words OpenSSH, scp and sftp use for the causes that the fixed groups cannot tell apart. Each rule
// matches when the ASCII lower-case text holds all of its words.
struct Rule {
  SshCause cause;
  std::array<std::string_view, 2> words;  // an unused slot stays empty
  bool copy_only = false;                 // only scp's connection can drop during a copy
};

// Tried in order, before the fixed groups: each of these texts also holds words of a group that would
// name the wrong cause ("connection closed" in a changed host key's warning, "permission" beside a full disk).
constexpr std::array<Rule, 15> kSpecificRules{{
    // sftp reads a shell's greeting as a packet length ("Received message too long 1466255205"); newer
    // clients add a hint about the remote shell.
    {SshCause::ShellPrintsText, {"received message too long", ""}},
    {SshCause::ShellPrintsText, {"ensure the remote shell produces no output", ""}},
    // "@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @" ... "Host key for h has changed and you have
    // requested strict checking." ... "Host key verification failed."
    {SshCause::HostKeyChanged, {"remote host identification has changed", ""}},
    {SshCause::HostKeyChanged, {"host key for", "has changed"}},
    // "No ED25519 host key is known for h and you have requested strict checking." then "Host key
    // verification failed.": the usual first connection to a new host.
    {SshCause::FirstContact, {"host key is known for", ""}},
    {SshCause::FirstContact, {"host key verification failed", ""}},
    // A connection that broke is named before a full disk: a write the host refused as it went down is part
    // of the drop.
    {SshCause::ConnectionDropped, {"connection closed", ""}, true},
    {SshCause::ConnectionDropped, {"lost connection", ""}, true},
    {SshCause::ConnectionDropped, {"broken pipe", ""}, true},
    {SshCause::ConnectionDropped, {"connection reset", ""}, true},
    // sftp reports a failed write as "write remote "/f": Failure"; a command says it in its own words.
    {SshCause::DiskFull, {"write remote", "failure"}},
    {SshCause::DiskFull, {"no space left on device", ""}},
    {SshCause::DiskFull, {"disk quota exceeded", ""}},
    {SshCause::DiskFull, {"file too large", ""}},
    {SshCause::DiskFull, {"not enough space", ""}},
}};

// Which way a connection failed, for a text of the Unreachable group (or one no group knows). The name rules
// come before "timed out", since a resolver can itself time out.
constexpr std::array<Rule, 13> kConnectionRules{{
    {SshCause::NameNotFound, {"could not resolve", ""}},
    {SshCause::NameNotFound, {"name or service not known", ""}},
    {SshCause::NameNotFound, {"nodename nor servname", ""}},
    {SshCause::NameNotFound, {"name resolution", ""}},
    {SshCause::NameNotFound, {"no address associated", ""}},
    {SshCause::NoRoute, {"no route to host", ""}},
    {SshCause::NoRoute, {"network is unreachable", ""}},
    {SshCause::NoRoute, {"host is unreachable", ""}},
    {SshCause::Refused, {"connection refused", ""}},
    {SshCause::TimedOut, {"timed out", ""}},
    {SshCause::TimedOut, {"timeout", ""}},
    {SshCause::Closed, {"connection closed", ""}},
    {SshCause::Closed, {"connection reset", ""}},
}};

bool matches(const Rule& rule, std::string_view lower, std::string_view program) {
  if (rule.copy_only && program != "scp") return false;
  for (std::string_view word : rule.words) {
    if (!word.empty() && lower.find(word) == std::string_view::npos) return false;
  }
  return true;
}

template <std::size_t N>
std::optional<SshCause> first_match(const std::array<Rule, N>& rules, std::string_view lower,
                                    std::string_view program) {
  for (const Rule& rule : rules) {
    if (matches(rule, lower, program)) return rule.cause;
  }
  return std::nullopt;
}

// The first line of `text` that holds more than white space, trimmed; empty when there is none.
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text::trim(text.substr(0, end));
    if (!line.empty()) return std::string(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return {};
}

// The causes whose message is the program's own words rather than a line of the output.
std::optional<std::string> own_words(SshCause cause, std::string_view line) {
  switch (cause) {
    case SshCause::Stalled:
      return "no progress within the time limit; the step was ended";
    case SshCause::Abandoned:
      return "the program quit while the step ran";
    case SshCause::ShellPrintsText:
      return "the host's shell prints text for non-interactive logins";
    case SshCause::DiskFull:
      return "the host could not store the file (disk full?): " + std::string(line);
    case SshCause::ConnectionDropped:
      return "the connection dropped during the copy: " + std::string(line);
    case SshCause::NotRun:
      return "the host's shell did not run the command";
    default:
      return std::nullopt;
  }
}

// The line that tells why: for a host key, OpenSSH's line about it; else the first line, unless it says
// nothing that any rule knows while a later line does (a banner or a greeting before the verdict).
std::string telling_line(SshCause cause, std::string_view said) {
  if (cause == SshCause::FirstContact || cause == SshCause::HostKeyChanged) {
    for (std::string_view rest = said; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = text::trim(rest.substr(0, end));
      const std::string lower = text::ascii_lower(line);
      if (lower.find("host key") != std::string::npos ||
          lower.find("identification has changed") != std::string::npos) {
        return std::string(line.starts_with("@") ? text::trim(line.substr(1, line.size() - 2)) : line);
      }
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
  }
  std::string first = first_line(said);
  if (cause_of("ssh", first) == SshCause::Unknown) return ssh_config::failure_line(said).value_or(first);
  return first;
}

Error failure(SshCause cause, std::string message) { return errors::Ssh{std::move(message), kind_of(cause), cause}; }

}  // namespace

std::string script(std::string_view body, bool confirm) {
  const std::string mark(kStartMark);
  std::string text = "printf '%s\\n' '" + mark + "'; printf '%s\\n' '" + mark + "' >&2\n";
  if (confirm) {
    text += "{ " + std::string(body) + "\n} && printf '%s\\n' '" + std::string(kDoneMark) + "'\n";
  } else {
    text += std::string(body) + "\n";
  }
  return text;
}

std::optional<std::string_view> after_mark(std::string_view output) {
  for (std::size_t at = 0; (at = output.find(kStartMark, at)) != std::string_view::npos; at += kStartMark.size()) {
    const bool line_start = at == 0 || output[at - 1] == '\n';
    const std::size_t end = at + kStartMark.size();
    const bool line_end = end == output.size() || output[end] == '\n' || output[end] == '\r';
    if (line_start && line_end) {
      const std::size_t next = output.find('\n', end);
      return next == std::string_view::npos ? std::string_view{} : output.substr(next + 1);
    }
  }
  return std::nullopt;
}

bool confirmed(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    if (text::trim(output.substr(0, end)) == kDoneMark) return true;
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
  }
  return false;
}

BeamErrorKind kind_of(SshCause cause) {
  switch (cause) {
    case SshCause::NameNotFound:
    case SshCause::Refused:
    case SshCause::NoRoute:
    case SshCause::TimedOut:
    case SshCause::Closed:
    case SshCause::Unreachable:
    case SshCause::FirstContact:
    case SshCause::HostKeyChanged:
    case SshCause::Stalled:
    case SshCause::ConnectionDropped:
      return BeamErrorKind::Unreachable;
    case SshCause::Auth:
      return BeamErrorKind::Auth;
    case SshCause::Folder:
    case SshCause::DiskFull:
      return BeamErrorKind::Folder;
    case SshCause::Unknown:
    case SshCause::NotInstalled:
    case SshCause::CannotStart:
    case SshCause::Abandoned:
    case SshCause::ShellPrintsText:
    case SshCause::NotRun:
      break;
  }
  return BeamErrorKind::Unknown;
}

SshCause cause_of(std::string_view program, std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (const auto specific = first_match(kSpecificRules, lower, program)) return *specific;
  switch (ssh_config::classify_beam_error(text)) {
    case BeamErrorKind::Auth:
      return SshCause::Auth;
    case BeamErrorKind::Folder:
      return SshCause::Folder;
    case BeamErrorKind::Unreachable:
      return first_match(kConnectionRules, lower, program).value_or(SshCause::Unreachable);
    case BeamErrorKind::Unknown:
      break;
  }
  // "kex_exchange_identification: read: Connection reset by peer" and the like: no group has their words.
  return first_match(kConnectionRules, lower, program).value_or(SshCause::Unknown);
}

Error start_error(std::string_view program, const Error& error) {
  const auto* io = error.get<errors::Io>();
  const std::string reason = io ? io->message : error.text();
  if (reason.ends_with("(os error " + std::to_string(ENOENT) + ")")) {
    return failure(SshCause::NotInstalled, std::string(program) + " is not installed");
  }
  // Refused because the program is quitting: no failure of this computer's ssh.
  if (reason.ends_with("(os error " + std::to_string(ECANCELED) + ")")) {
    return failure(SshCause::Abandoned, *own_words(SshCause::Abandoned, ""));
  }
  return failure(SshCause::CannotStart, std::string(program) + ": " + reason);
}

Error run_error(std::string_view program, const process::Output& output) {
  if (output.ending == process::Ending::Stalled) return failure(SshCause::Stalled, *own_words(SshCause::Stalled, ""));
  if (output.ending == process::Ending::Abandoned) {
    return failure(SshCause::Abandoned, *own_words(SshCause::Abandoned, ""));
  }
  const std::string stderr_text = text::lossy(output.err);
  // Once the script's mark is there, the login and the shell's start-up are behind: only what follows is
  // the command's (and OpenSSH's, should the connection then fail).
  const std::string said = ssh_config::without_openssh_warnings(after_mark(stderr_text).value_or(stderr_text));
  const SshCause cause = cause_of(program, said);
  const std::string line = ssh_config::failure_line(said).value_or("");
  return failure(cause, own_words(cause, line).value_or(telling_line(cause, said)));
}

Error not_run_error() { return failure(SshCause::NotRun, *own_words(SshCause::NotRun, "")); }

Error text_error(std::string_view text) {
  const std::string said = ssh_config::without_openssh_warnings(text);
  return failure(cause_of("ssh", said), first_line(text));
}

std::string_view beam_code(const Error& error) {
  if (const auto* ssh = error.get<errors::Ssh>()) {
    switch (ssh->cause) {
      case SshCause::NotInstalled:
        return "nossh";
      case SshCause::FirstContact:
        return "newhost";
      case SshCause::HostKeyChanged:
        return "hostkey";
      case SshCause::DiskFull:
        return "diskfull";
      default:
        break;
    }
  }
  return error.code();
}

}  // namespace tarnwick::services::ssh
