// Semantic versions (MAJOR.MINOR.PATCH[-pre-release][+build]) and their precedence, for telling whether
// a published release is newer than the running program.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::updates {

struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
};

// Nothing when the text is not a semantic version (no leading "v", no leading zeros, no blanks).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, a pre-release sorts before its release, numeric identifiers
// compare as numbers and sort before alphanumeric ones.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tarnwick::updates
