// Character-level text helpers shared by every reader of outside text (SSH client configuration, locale names,
// log lines, file names, the ssh client's messages): the Unicode White_Space set, strict UTF-8 validation,
// decoding that turns every invalid sequence into U+FFFD, trimming and ASCII lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The Unicode White_Space property (25 code points; U+000B and U+0085 included).
inline bool is_whitespace(char32_t c) {
  if (c <= 0x7F) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_multibyte(std::string_view s, std::size_t& at);

// Decodes the character starting at `at` and moves `at` past it. An invalid or truncated sequence yields
// U+FFFD and moves past its longest valid prefix (at least one byte), as the Unicode replacement practice asks.
// Inline for the ASCII case, which is nearly every byte of a configuration file.
inline char32_t next(std::string_view s, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(s[at]);
  if (byte < 0x80) {
    ++at;
    return byte;
  }
  return next_multibyte(s, at);
}

// True when every byte sequence is well-formed UTF-8 (NUL is a valid character).
bool valid_utf8(std::string_view s);

// The text with each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
std::u32string code_points(std::string_view s);

bool contains_whitespace(std::string_view s);
std::string_view trim(std::string_view s);

// A folder path without the slashes it ends with ("/srv/drop//" is "/srv/drop"; "/" is "").
std::string_view without_trailing_slashes(std::string_view folder);

// The text with A–Z lowered and every other byte kept: the ssh client's messages are ASCII English, and a
// locale's own case rules (Turkish dotless i) must not change what they are matched against.
std::string ascii_lower(std::string_view text);

// Whether the Unicode lowercase of `word` equals `keyword`, which must be lowercase ASCII letters.
bool lowercases_to(std::string_view word, std::string_view keyword);

}  // namespace tarnwick::text
