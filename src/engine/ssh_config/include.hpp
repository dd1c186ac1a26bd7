// Include resolution with folder listings kept for the length of one discovery, so that a file with many
// wildcard Include lines over one folder lists that folder once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::ssh_config::includes {

struct Entry {
  std::string name;               // raw bytes
  std::string text;               // the name with invalid UTF-8 replaced, for matching
  std::optional<bool> regular{};  // a regular file after following links; looked up on first match
};

// One folder's entries by name in byte order; nothing when the folder could not be read.
using Listing = std::optional<std::vector<Entry>>;
using Listings = std::unordered_map<std::string, Listing>;

std::vector<std::filesystem::path> resolve(std::string_view pattern, const std::filesystem::path& folder,
                                           std::string_view home, Listings& listings);

}  // namespace tarnwick::ssh_config::includes
