// Host aliases from the user's OpenSSH client configuration and the files it includes, with the login name
// and address to show beside each. Only reads files: no process, no network, nothing kept between calls.
// The rules are deliberately simpler than OpenSSH's own (ssh itself still resolves every alias we hand it):
// only Host, HostName, User and Include mean anything; the first record of an alias wins; lists are in
// byte order of the alias.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnwick::ssh_config {

// One configured alias with the HostName and User in force when its block ended.
struct SshHost {
  std::string alias;
  std::optional<std::string> hostname;
  std::optional<std::string> user;

  friend bool operator==(const SshHost&, const SshHost&) = default;
};

// Canonical paths of the configuration files one discovery has already taken up.
using VisitedSet = std::unordered_set<std::string>;

// Every alias of the file at `path` and of the files it includes, one record per alias, in byte order.
// `home` expands "~" in Include patterns.
std::vector<SshHost> discover_hosts(const std::filesystem::path& path, std::string_view home);

// The records of one file (nothing when it was visited already, is missing, unreadable, not a regular file
// or not valid UTF-8), followed by those of the files it includes, depth first, in Include order.
std::vector<SshHost> read_hosts(const std::filesystem::path& path, std::string_view home, VisitedSet& visited);

// The records of one file's text, in byte order of the alias.
std::vector<SshHost> parse_config(std::string_view text);

// The files an Include pattern names, relative to `folder` (that of the including file). Without a wildcard
// the one path, existing or not; with "*" or "?" (last component only) the matching regular files, sorted.
std::vector<std::filesystem::path> resolve_include(std::string_view pattern, const std::filesystem::path& folder,
                                                   std::string_view home);

// Whole-name match by Unicode character: "*" any run, "?" one character, all else literal.
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace tarnwick::ssh_config
