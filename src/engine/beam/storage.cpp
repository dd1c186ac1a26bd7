#include "engine/beam/storage.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/services/ssh.hpp"

namespace tarnwick::beam {

namespace {

namespace ssh = services::ssh;

constexpr std::string_view kKeyType = "ssh-ed25519";
// An ed25519 key blob is 51 bytes, 68 in base64; anything much shorter is a paste gone wrong.
constexpr std::size_t kMinKeyBlob = 60;

// The words of `s`, split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < s.size()) {
    const std::size_t start = at;
    if (text::is_whitespace(text::next(s, at))) {
      if (word_start != std::string_view::npos) found.push_back(s.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) found.push_back(s.substr(word_start));
  return found;
}

// The words of a public key line as sshd reads them: split at blanks and tabs only. A no-break space
// between the key type and its blob leaves one word, which sshd would not take for a key.
std::vector<std::string_view> key_words(std::string_view s) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t start = s.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(s.find_first_of(" \t", start), s.size());
    found.push_back(s.substr(start, end - start));
    at = end;
  }
  return found;
}

// An optional "+", then ASCII digits only, with a value that fits 64 bits.
std::optional<std::uint64_t> decimal_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The folder both storage actions work on, once target and folder have passed their guards.
Result<std::string> checked_folder(std::string_view target, std::string_view folder) {
  if (!ssh::valid_alias(target)) return std::unexpected(errors::InvalidAlias{});
  std::string checked(text::without_trailing_slashes(folder));
  if (!ssh::valid_folder(checked)) return std::unexpected(errors::InvalidFolder{});
  return checked;
}

bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

bool is_printable_ascii(char c) { return c >= 0x21 && c <= 0x7E; }

// Why a key cannot be installed, or nothing when it can. It goes into the remote script between single
// quotes; refusing every quote, backslash, backtick and line break keeps it one literal word there, whatever
// its comment says.
std::optional<std::string_view> key_refusal(std::string_view key) {
  if (key.find_first_of("\n\r\"'\\`") != std::string_view::npos) {
    return "it holds a line break, a quote, a backslash or a backtick";
  }
  const std::vector<std::string_view> parts = key_words(key);
  if (parts.empty() || parts[0] != kKeyType) {
    if (text::contains_whitespace(parts.empty() ? key : parts[0])) {
      return "its words are separated by a character other than a blank or a tab";
    }
    return "it is not an ssh-ed25519 key";
  }
  if (parts.size() < 2 || parts[1].size() < kMinKeyBlob || !std::all_of(parts[1].begin(), parts[1].end(), is_base64)) {
    return "its key data is missing, too short or not base64";
  }
  const bool printable = std::all_of(parts.begin() + 2, parts.end(), [](std::string_view comment) {
    return std::all_of(comment.begin(), comment.end(), is_printable_ascii);
  });
  if (!printable) return "its comment holds characters other than printable ASCII";
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const StorageInfo& info) {
  json = nlohmann::ordered_json::object();
  json["count"] = info.count;
  json["kb"] = info.kb;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_storage(std::string_view output) {
  const std::vector<std::string_view> parts = words(output);
  if (parts.size() < 2) return std::nullopt;
  const auto count = decimal_count(parts[0]);
  const auto kb = decimal_count(parts[1]);
  if (!count || !kb) return std::nullopt;
  return std::pair{*count, *kb};
}

Result<StorageInfo> host_storage_blocking(std::string_view target, std::string_view folder) {
  const auto checked = checked_folder(target, folder);
  if (!checked) return std::unexpected(checked.error());
  // Errors of find and du are dropped, so a folder that does not exist yet reads as "0 0".
  const std::string command = "find '" + *checked +
                              "' -maxdepth 1 -type f -name 'tarnwick-*.png' -exec du -k {} + 2>/dev/null | "
                              "awk '{n+=1; s+=$1} END {print n+0, s+0}'";
  const auto output = ssh_capture(target, command, "host_storage");
  if (!output) return std::unexpected(output.error());
  const auto parsed = parse_storage(*output);
  if (!parsed) return std::unexpected(ssh::ssh_error(*output));
  return StorageInfo{parsed->first, parsed->second};
}

Result<std::uint64_t> host_cleanup_blocking(std::string_view target, std::string_view folder) {
  const auto checked = checked_folder(target, folder);
  if (!checked) return std::unexpected(checked.error());
  // -delete before -print: find prints a path only when its deletion succeeded, so a file the remote user
  // may not remove is not counted. The pipeline's status is that of wc, so a missing folder gives 0.
  const std::string command =
      "find '" + *checked + "' -maxdepth 1 -type f -name 'tarnwick-*.png' -delete -print | wc -l";
  const auto output = ssh_capture(target, command, "host_cleanup");
  if (!output) return std::unexpected(output.error());
  log::write("INFO", "cleanup " + std::string(target) + ":" + *checked + " removed " + *output);
  const auto removed = decimal_count(*output);
  if (!removed) return std::unexpected(ssh::ssh_error(*output));
  return *removed;
}

Result<void> install_pubkey_blocking(std::string_view target, std::string_view key) {
  if (!ssh::valid_alias(target)) return std::unexpected(errors::InvalidAlias{});
  const std::string_view trimmed = text::trim(key);
  if (const auto refusal = key_refusal(trimmed)) {
    log::write("WARN", "install_pubkey rejected: " + std::string(*refusal));
    return std::unexpected(errors::InvalidPubkey{});
  }
  // grep -x -F matches the whole line literally, so a second install of the same key adds nothing; the
  // same line ending in a carriage return (a file written on Windows) counts as there too. A file whose
  // last line lacks its line feed gets one first, so the key never joins the last line; no existing byte
  // changes.
  // A script, so that every login shell runs it alike; it confirms at its end that every step succeeded.
  const std::string script =
      "k='" + std::string(trimmed) +
      "'; f=\"$HOME/.ssh/authorized_keys\"; mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch \"$f\" && chmod 600 \"$f\" && "
      "(grep -qxF -e \"$k\" -e \"$k$(printf '\\r')\" \"$f\" || { "
      "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then printf '\\n' >> \"$f\"; fi && "
      "printf '%s\\n' \"$k\" >> \"$f\"; })";
  const std::vector<std::string> options = ssh::ssh_args({target});
  const auto installed = ssh::run_script(options, script, "install_pubkey");
  if (!installed) return std::unexpected(installed.error());
  return {};
}

}  // namespace tarnwick::beam
