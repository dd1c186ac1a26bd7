#include "base/text.hpp"

#include <cstdint>

namespace tarnwick::text {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character; `valid` tells a decoded U+FFFD from a replaced bad sequence.
char32_t decode(std::string_view s, std::size_t& at, bool& valid) {
  valid = false;
  const auto lead = static_cast<unsigned char>(s[at++]);
  if (lead < 0x80) {
    valid = true;
    return lead;
  }

  std::size_t length = 0;
  char32_t value = 0;
  // The accepted range of the second byte rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (at >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[at]);
    if (i == 1 ? (b < low || b > high) : !continuation(b)) return kReplacement;
    value = (value << 6) | (b & 0x3F);
    ++at;
  }
  valid = true;
  return value;
}

}  // namespace

char32_t next_multibyte(std::string_view s, std::size_t& at) {
  bool valid = false;
  return decode(s, at, valid);
}

bool valid_utf8(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    // Plain ASCII is by far the common case in configuration files; skip it eight bytes at a time.
    while (at + 8 <= s.size()) {
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
      }
      if (word & 0x8080808080808080ULL) break;
      at += 8;
    }
    if (at >= s.size()) break;
    bool valid = false;
    decode(s, at, valid);
    if (!valid) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) append_utf8(out, next(bytes, at));
  return out;
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) out += next(s, at);
  return out;
}

bool contains_whitespace(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    if (is_whitespace(next(s, at))) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t at = 0;
  bool seen = false;
  while (at < s.size()) {
    const std::size_t start = at;
    if (!is_whitespace(next(s, at))) {
      if (!seen) begin = start, seen = true;
      end = at;
    }
  }
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

std::string_view without_trailing_slashes(std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  return folder;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool lowercases_to(std::string_view word, std::string_view keyword) {
  // The only character outside ASCII whose lowercase form is pure ASCII is U+212A KELVIN SIGN ("k"), and no
  // keyword we look for holds a "k": so the Unicode lowercase of a word equals one of them exactly when the
  // word is that keyword in some mix of ASCII capitals.
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

}  // namespace tarnwick::text
