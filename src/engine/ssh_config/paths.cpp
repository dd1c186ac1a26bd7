/*
 * Splits by trimming a view of the path's text from its end and cutting at the last slash. The
 * file system is never consulted, so inner ".." parts stay as written.
 */
#include "engine/ssh_config/paths.hpp"

#include <string_view>

namespace tarnwick::ssh_config::paths {

namespace {

std::string_view drop_trailing_slashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

Parts split(const std::filesystem::path& path) {
  std::string_view s = path.native();
  for (;;) {
    s = drop_trailing_slashes(s);
    if (s.size() >= 2 && s.ends_with("/.")) {
      // Only the dot goes; the next pass drops the bared slash: "a/b/./" becomes "a/b/.", "a/b/",
      // then "a/b".
      s.remove_suffix(1);
    } else {
      break;
    }
  }

  const std::size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  std::string_view parent = slash == std::string_view::npos ? std::string_view{} : s.substr(0, slash);
  if (slash != std::string_view::npos) {
    parent = drop_trailing_slashes(parent);
    // "/etc" leaves nothing before its slash, meaning the root, not ".".
    if (parent.empty()) parent = "/";
  }
  if (parent.empty()) parent = ".";

  Parts parts{std::filesystem::path(parent), std::nullopt};
  if (!last.empty() && last != "." && last != "..") parts.last = std::string(last);
  return parts;
}

}  // namespace tarnwick::ssh_config::paths
