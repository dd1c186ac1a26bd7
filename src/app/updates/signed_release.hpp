// What a release's signature vouches for beyond the bytes: its trusted comment names the version and the
// package file ("version:0.1.6 file:tarnwick-0.1.6-linux-x86_64", docs/updates.md). The manifest is only as
// trustworthy as the server that hands it out, so a package is installed only when the signed version is the
// manifest's, is newer than the running program, and the signed file name is the one the manifest points at.
// Without this, an old signed package served behind a newer manifest would install an older program.
#pragma once

#include <string>
#include <string_view>

#include "app/updates/manifest.hpp"
#include "base/error.hpp"

namespace tarnwick::updates {

struct SignedRelease {
  std::string version;
  std::string file;
};

// The "version:" and "file:" fields of a trusted comment (fields apart by blanks or tabs, other fields such
// as minisign's own "timestamp:" allowed); an error when either is missing or given twice.
Result<SignedRelease> read_trusted_comment(std::string_view comment);

// The last segment of the package address's path, without query or fragment.
std::string package_file_name(std::string_view url);

// Refuses a release whose signed version is not newer than `running_version`, is not the manifest's, or
// whose signed file is not the one the manifest's address names.
Result<void> check_signed_release(const SignedRelease& signed_release, const Release& release,
                                  std::string_view running_version);

}  // namespace tarnwick::updates
