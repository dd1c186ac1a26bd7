/*
 * Parses a version text into a SemVer and orders two of them by precedence. parse_semver cuts the
 * text at '+' and then at '-', splits the pieces at dots and gives up on the whole text at the
 * first malformed one. Pre-release identifiers stay text, so compare has to tell numeric ones
 * apart again and relies on parse_semver having refused leading zeros in them.
 */
#include "app/updates/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tarnwick::updates {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// "0" passes but "01" does not. Digits too large for unsigned long long make from_chars report an
// error, so they give nothing instead of wrapping.
std::optional<unsigned long long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives at least one part and keeps empty ones: "1..2" yields "1", "" and "2", which the callers
// then refuse. The parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  // The '+' has to be cut first because build metadata may hold hyphens: in "1.0.0+a-b", cutting
  // at '-' first would take "b" for a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto fields = split(core, '.');
  if (fields.size() != 3) return std::nullopt;
  auto major = number(fields[0]), minor = number(fields[1]), patch = number(fields[2]);
  if (!major || !minor || !patch) return std::nullopt;

  SemVer version{*major, *minor, *patch, {}};
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      // "rc.01" is refused here, while "rc.0a" passes because it is not all digits.
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
      version.pre.emplace_back(id);
    }
  }
  return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks every pre-release of the same version.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool x_num = all_digits(x), y_num = all_digits(y);
    if (x_num && y_num) {
      // Leading zeros are refused, so the longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // The shared identifiers are all equal, so the longer list ranks higher: "1.0.0-rc" sorts before
  // "1.0.0-rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace tarnwick::updates
