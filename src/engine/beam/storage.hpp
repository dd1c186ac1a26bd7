// The screenshots this program left in a host's remote folder ("tarnwick-*.png" files directly inside it):
// how many and how much disk they take, and deleting them; and adding an ssh-ed25519 public key to the
// host's ~/.ssh/authorized_keys. Each action is one ssh process that blocks until it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tarnwick::beam {

struct StorageInfo {
  std::uint64_t count = 0;  // stored screenshots
  std::uint64_t kb = 0;     // their disk use in KiB, as du -k counts it

  friend bool operator==(const StorageInfo&, const StorageInfo&) = default;
};

// {"count", "kb"} in that order, both numbers.
void to_json(nlohmann::ordered_json& json, const StorageInfo& info);

// Count and KiB of the screenshots in `folder` on `target`; a missing folder holds none.
Result<StorageInfo> host_storage_blocking(std::string_view target, std::string_view folder);

// The first two words of the storage command's output as (count, kb), when both are decimal counts (an
// optional "+", ASCII digits, a value that fits 64 bits); later words are ignored.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_storage(std::string_view text);

// Deletes the screenshots in `folder` on `target` and returns how many were really removed: a file the
// remote user may not delete stays and is not counted.
Result<std::uint64_t> host_cleanup_blocking(std::string_view target, std::string_view folder);

// Appends `key` (an ssh-ed25519 public key line, trimmed) to ~/.ssh/authorized_keys on `target` unless the
// same line is there already, creating the folder and file with modes 700 and 600.
Result<void> install_pubkey_blocking(std::string_view target, std::string_view key);

}  // namespace tarnwick::beam
