// Turning an Include pattern into the files it names.
#include "engine/ssh_config/include.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "engine/ssh_config/paths.hpp"
#include "engine/ssh_config/ssh_config.hpp"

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

includes::Listing list_folder(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return std::nullopt;

  std::vector<includes::Entry> entries;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;  // folders, and so never matched
    entries.push_back(includes::Entry{.name = std::string(name), .text = text::lossy(name)});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

namespace includes {

std::vector<std::filesystem::path> resolve(std::string_view pattern, const std::filesystem::path& folder,
                                           std::string_view home, Listings& listings) {
  const std::string expanded = expand_tilde(pattern, home);
  const std::filesystem::path path = expanded.starts_with('/') ? std::filesystem::path(expanded) : folder / expanded;
  if (expanded.find_first_of("*?") == std::string::npos) return {path};

  // Only the last component is a pattern: a wildcard further up is taken literally, as a folder name that
  // will rarely exist.
  const paths::Parts parts = paths::split(path);
  if (!parts.last) return {};
  const std::string name_pattern = text::lossy(*parts.last);

  auto [slot, added] = listings.try_emplace(parts.parent.native());
  if (added) slot->second = list_folder(parts.parent);
  if (!slot->second) return {};

  std::vector<std::filesystem::path> files;
  for (Entry& entry : *slot->second) {
    if (!glob_match(name_pattern, entry.text)) continue;
    const std::filesystem::path file = parts.parent / entry.name;
    if (!entry.regular) {
      struct stat target {};
      entry.regular = ::stat(file.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    }
    if (*entry.regular) files.push_back(file);
  }
  return files;
}

}  // namespace includes

std::vector<std::filesystem::path> resolve_include(std::string_view pattern, const std::filesystem::path& folder,
                                                   std::string_view home) {
  includes::Listings listings;
  return includes::resolve(pattern, folder, home, listings);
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
