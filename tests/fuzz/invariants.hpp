// What every host list must satisfy, whatever the input: checked after each fuzz run, aborting on a breach
// so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/ssh_config/ssh_config.hpp"

namespace tarnwick::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view alias) {
  std::fprintf(stderr, "invariant broken: %s (alias \"%.*s\")\n", what, static_cast<int>(alias.size()), alias.data());
  std::abort();
}

inline bool has_whitespace(std::string_view s) {
  for (char c : s) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  }
  return false;
}

// Sorted by alias in byte order, each alias once, and none of the patterns that are rules rather than hosts.
inline void check_host_list(const std::vector<ssh_config::SshHost>& hosts) {
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string_view alias = hosts[i].alias;
    if (alias.empty()) fail("empty alias", alias);
    if (alias.front() == '!') fail("negated pattern kept", alias);
    if (alias.find_first_of(":*?") != std::string_view::npos) fail("wildcard or port kept", alias);
    if (has_whitespace(alias)) fail("whitespace in alias", alias);
    if (i > 0 && !(hosts[i - 1].alias < hosts[i].alias)) fail("not strictly increasing", alias);
  }
}

}  // namespace tarnwick::fuzz
