// The release manifest that the update endpoint serves (its format is described in docs/updates.md),
// and the choice of the package that fits this program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnwick::updates {

// A published release newer than the running program, with the package for this platform.
struct Release {
  std::string version;
  std::string url;        // https:// address of the package
  std::string signature;  // Base64 of the package's .minisig file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// The manifest key of this build's packages, "linux-" and the processor ("linux-x86_64").
std::string platform_key();

// Nothing when the manifest's version is not newer than `running_version`. A newer release without a
// package for `platform` is an error: it could never be installed.
Result<std::optional<Release>> newer_release(std::string_view manifest_json, std::string_view running_version,
                                             std::string_view platform);

}  // namespace tarnwick::updates
