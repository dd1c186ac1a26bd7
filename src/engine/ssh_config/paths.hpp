// Splitting a configuration path into its folder and last component, the way a person reads the path:
// trailing "/" and "/." start no new component, and a path ending in ".." or a bare root has no last one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::ssh_config::paths {

struct Parts {
  std::filesystem::path parent;     // "." when the path has no folder part
  std::optional<std::string> last;  // the raw bytes of the last component
};

Parts split(const std::filesystem::path& path);

}  // namespace tarnwick::ssh_config::paths
