// Turning an Include pattern into the files it names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "engine/ssh_config/paths.hpp"
#include "engine/ssh_config/ssh_config.hpp"
#include "engine/ssh_config/text.hpp"

namespace tarnwick::ssh_config {

namespace {

// "~" and "~/…" only; "~name" keeps its tilde (we do not look other users up).
std::string expand_tilde(std::string_view pattern, std::string_view home) {
  if (home.empty()) return std::string(pattern);
  if (pattern == "~") return std::string(home);
  if (pattern.starts_with("~/")) {
    std::string expanded(home);
    expanded += '/';
    expanded += pattern.substr(2);
    return expanded;
  }
  return std::string(pattern);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The regular files (after following links) in `dir` whose names match `pattern`, by name in byte order.
std::vector<std::filesystem::path> matching_files(const std::filesystem::path& dir, std::string_view pattern) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return {};
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return {};

  std::vector<std::string> names;
  const int dir_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!glob_match(pattern, text::lossy(name))) continue;
    struct stat target {};
    if (::fstatat(dir_fd, entry->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode)) continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());

  std::vector<std::filesystem::path> files;
  files.reserve(names.size());
  for (const auto& name : names) files.push_back(dir / name);
  return files;
}

}  // namespace

std::vector<std::filesystem::path> resolve_include(std::string_view pattern, const std::filesystem::path& folder,
                                                   std::string_view home) {
  const std::string expanded = expand_tilde(pattern, home);
  const std::filesystem::path path = expanded.starts_with('/') ? std::filesystem::path(expanded) : folder / expanded;
  if (expanded.find_first_of("*?") == std::string::npos) return {path};

  // Only the last component is a pattern: a wildcard further up is taken literally, as a folder name that
  // will rarely exist.
  const paths::Parts parts = paths::split(path);
  if (!parts.last) return {};
  return matching_files(parts.parent, text::lossy(*parts.last));
}

bool glob_match(std::string_view pattern_text, std::string_view name_text) {
  const std::u32string name = text::code_points(name_text);
  std::u32string pattern;
  std::size_t literals = 0;
  for (const char32_t c : text::code_points(pattern_text)) {
    if (c == U'*' && !pattern.empty() && pattern.back() == U'*') continue;  // "**" means what "*" means
    if (c != U'*') ++literals;
    pattern += c;
  }
  // Every character other than "*" consumes one of the name's: a longer pattern cannot match, and this
  // bounds the backtracking below by the (short) name.
  if (literals > name.size()) return false;

  // Greedy match that, on a mismatch, lets the most recent "*" swallow one more character.
  std::size_t p = 0, n = 0;
  std::size_t star = std::u32string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace tarnwick::ssh_config
