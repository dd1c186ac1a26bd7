#include "engine/ssh_config/classify.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"

namespace tarnwick::ssh_config {

namespace {

struct Group {
  BeamErrorKind kind;
  std::array<std::string_view, 8> needles;  // unused slots stay empty
};

// Order matters: OpenSSH reports a refused login as "Permission denied (publickey)", so Auth must be tried
// before the bare "permission denied" of Folder; and a dropped connection often also mentions authentication.
constexpr std::array<Group, 3> kGroups{{
    {BeamErrorKind::Unreachable,
     {"timed out", "timeout", "could not resolve", "name or service not known", "connection refused",
      "no route to host", "connection closed", "connect to host"}},
    {BeamErrorKind::Auth, {"publickey", "authentication", "permission denied ("}},
    {BeamErrorKind::Folder, {"mkdir", "not writable", "read-only", "no such file", "permission denied"}},
}};

// Lines split at line feeds, a carriage return before the line feed dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

BeamErrorKind classify_beam_error(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  for (const Group& group : kGroups) {
    for (std::string_view needle : group.needles) {
      if (!needle.empty() && lower.find(needle) != std::string::npos) return group.kind;
    }
  }
  return BeamErrorKind::Unknown;
}

bool is_openssh_warning(std::string_view line) {
  line = text::trim(line);
  return text::ascii_lower(line.substr(0, 8)) == "warning:" || line.starts_with("** ");
}

std::string without_openssh_warnings(std::string_view text) {
  std::string kept;
  for (std::string_view line : lines_of(text)) {
    if (is_openssh_warning(line)) continue;
    kept += line;
    kept += '\n';
  }
  return kept;
}

std::optional<std::string> failure_line(std::string_view text) {
  std::optional<std::string> fallback;
  const std::vector<std::string_view> lines = lines_of(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string decoded = text::lossy(*it);
    const std::string_view line = text::trim(decoded);
    if (line.empty() || is_openssh_warning(line)) continue;
    if (classify_beam_error(line) != BeamErrorKind::Unknown) return std::string(line);
    if (!fallback) fallback = std::string(line);
  }
  return fallback;
}

}  // namespace tarnwick::ssh_config
