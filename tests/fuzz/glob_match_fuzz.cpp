// glob_match against a plain dynamic-programming matcher over the same characters. The input is a pattern
// and a name separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "engine/ssh_config/ssh_config.hpp"

namespace {

bool reference_match(const std::u32string& pattern, const std::u32string& name) {
  // matches[j]: the pattern read so far matches the first j characters of the name.
  std::vector<char> matches(name.size() + 1, 0);
  matches[0] = 1;
  for (const char32_t p : pattern) {
    std::vector<char> next(name.size() + 1, 0);
    if (p == U'*') {
      char any = 0;
      for (std::size_t j = 0; j <= name.size(); ++j) {
        any = static_cast<char>(any | matches[j]);
        next[j] = any;
      }
    } else {
      for (std::size_t j = 1; j <= name.size(); ++j) {
        next[j] = static_cast<char>(matches[j - 1] && (p == U'?' || p == name[j - 1]));
      }
    }
    matches.swap(next);
  }
  return matches[name.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = input.substr(split + 1);
  // The reference costs pattern × name; file names are short, so keep the name short too.
  if (name.size() > 300 || pattern.size() > 4096) return 0;

  const bool got = tarnwick::ssh_config::glob_match(pattern, name);
  const bool want = reference_match(tarnwick::text::code_points(pattern), tarnwick::text::code_points(name));
  if (got != want) {
    std::fprintf(stderr, "glob_match gave %d, reference %d\n", got, want);
    std::abort();
  }
  return 0;
}
