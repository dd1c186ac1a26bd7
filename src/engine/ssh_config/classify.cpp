#include "engine/ssh_config/classify.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "engine/ssh_config/text.hpp"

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

std::string unicode_lower(std::string_view text) {
  // g_utf8_strdown needs well-formed input and stops at a NUL byte; process output was decoded already,
  // but stay total: lower-case each NUL-separated piece of the well-formed text.
  const std::string valid = text::valid_utf8(text) ? std::string(text) : text::lossy(text);
  std::string lower;
  lower.reserve(valid.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(valid.find('\0', start), valid.size());
    std::unique_ptr<gchar, decltype(&g_free)> piece(
        g_utf8_strdown(valid.data() + start, static_cast<gssize>(end - start)), &g_free);
    lower += piece.get();
    if (end == valid.size()) break;
    lower += '\0';
    start = end + 1;
  }
  return lower;
}

}  // namespace

BeamErrorKind classify_beam_error(std::string_view text) {
  const std::string lower = unicode_lower(text);
  for (const Group& group : kGroups) {
    for (std::string_view needle : group.needles) {
      if (!needle.empty() && lower.find(needle) != std::string::npos) return group.kind;
    }
  }
  return BeamErrorKind::Unknown;
}

}  // namespace tarnwick::ssh_config
