#include "engine/services/ssh.hpp"

#include <chrono>

#include "engine/log.hpp"
#include "engine/services/process.hpp"
#include "engine/ssh_config/classify.hpp"
#include "engine/ssh_config/text.hpp"

namespace tarnwick::services::ssh {

namespace text = ssh_config::text;

namespace {

constexpr std::string_view kFixedOptions[] = {"-o", "BatchMode=yes",          "-o", "ConnectTimeout=5",
                                              "-o", "GSSAPIAuthentication=no"};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string join(std::span<const std::string> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

// The text of a failed start, as the error messages and log lines quote it.
std::string start_failure_text(const Error& error) {
  const auto* io = error.get<errors::Io>();
  return io ? io->message : error.text();
}

}  // namespace

bool valid_alias(std::string_view alias) {
  return !alias.empty() && alias.front() != '-' && alias.find(':') == std::string_view::npos &&
         !text::contains_whitespace(alias) && !has_nul(alias);
}

bool valid_folder(std::string_view folder) {
  return !folder.empty() && folder.front() == '/' && folder.find_first_of("\"'") == std::string_view::npos &&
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

Error ssh_error(std::string_view output) {
  const BeamErrorKind kind = ssh_config::classify_beam_error(output);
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

Result<void> run(std::string_view program, std::span<const std::string> args, std::string_view label) {
  const auto started = std::chrono::steady_clock::now();
  auto output = process::run(program, args);
  if (!output) {
    const std::string failure = std::string(program) + ": " + start_failure_text(output.error());
    log::write("ERROR", std::string(label) + " spawn failed: " + failure);
    return std::unexpected(ssh_error(failure));
  }

  const std::string elapsed = log::duration(std::chrono::steady_clock::now() - started);
  const std::string command = std::string(program) + " " + join(args);
  if (!output->exit.success()) {
    const std::string stderr_text = text::lossy(output->err);
    const std::string code = output->exit.code ? "Some(" + std::to_string(*output->exit.code) + ")" : "None";
    log::write("ERROR", std::string(label) + " exit " + code + " in " + elapsed + ": " + command + " | " +
                            std::string(text::trim(stderr_text)));
    return std::unexpected(ssh_error(stderr_text));
  }
  log::write("INFO", std::string(label) + " ok in " + elapsed + ": " + command);
  return {};
}

}  // namespace tarnwick::services::ssh

namespace tarnwick::beam {

Result<std::string> ssh_capture(std::string_view alias, std::string_view command, std::string_view label) {
  namespace ssh = services::ssh;
  namespace text = ssh_config::text;
  const std::vector<std::string> args = ssh::ssh_args({alias, command});
  auto output = services::process::run("ssh", args);
  if (!output) {
    const auto* io = output.error().get<errors::Io>();
    return std::unexpected(ssh::ssh_error("ssh: " + (io ? io->message : output.error().text())));
  }
  if (!output->exit.success()) {
    const std::string stderr_text = text::lossy(output->err);
    log::write("ERROR", std::string(label) + " failed: " + std::string(text::trim(stderr_text)));
    return std::unexpected(ssh::ssh_error(stderr_text));
  }
  return std::string(text::trim(text::lossy(output->out)));
}

}  // namespace tarnwick::beam
