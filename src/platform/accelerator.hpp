// Accelerator texts, the one grammar of the global shortcut and of the tray menu's shortcuts: modifiers and
// one key joined by "+" ("CmdOrCtrl+Shift+7", "Ctrl+Plus", "Alt+Ü"). Plain text work, so it is tested without
// a display; the desktop layer turns the key into its keysym and the keyboard's key.
//
// Words are read without regard to case and with spaces around a part ignored. The key is the last part:
//  - a named key (Up, Enter, Space, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown, Plus, Minus,
//    Comma, Period, Slash, …, PrintScreen, Pause, Menu, F1–F24), named because "+" and white space cannot be
//    written as themselves;
//  - or one character, as the key types it: "7", "K", "?", "Ü". The key that types it (with the modifiers
//    held) is the one grabbed, so a character typed with Shift is found on its key whatever the layout.
#pragma once

#include <array>
#include <cctype>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::accelerator {

enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct Key {
  std::string keysym;      // the X keysym name: named keys and ASCII characters ("BackSpace", "question", "k")
  char32_t character = 0;  // any other character, lower-cased by the desktop layer ("ü"); keysym is then empty
  friend bool operator==(const Key&, const Key&) = default;
};

struct Accelerator {
  unsigned modifiers = 0;  // Modifier bits
  Key key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

namespace detail {

struct Word {
  std::string_view token;   // as accelerators write it
  std::string_view keysym;  // its X keysym name
};

inline constexpr std::array kNamedKeys{
    Word{"Up", "Up"},
    Word{"Down", "Down"},
    Word{"Left", "Left"},
    Word{"Right", "Right"},
    Word{"Enter", "Return"},
    Word{"Return", "Return"},
    Word{"Space", "space"},
    Word{"Tab", "Tab"},
    Word{"Backspace", "BackSpace"},
    Word{"Delete", "Delete"},
    Word{"Insert", "Insert"},
    Word{"Home", "Home"},
    Word{"End", "End"},
    Word{"PageUp", "Page_Up"},
    Word{"PageDown", "Page_Down"},
    Word{"PrintScreen", "Print"},
    Word{"Print", "Print"},
    Word{"Pause", "Pause"},
    Word{"Menu", "Menu"},
    Word{"ContextMenu", "Menu"},
    Word{"Plus", "plus"},
    Word{"Minus", "minus"},
    Word{"Comma", "comma"},
    Word{"Period", "period"},
    Word{"Slash", "slash"},
    Word{"Semicolon", "semicolon"},
    Word{"Quote", "apostrophe"},
    Word{"BracketLeft", "bracketleft"},
    Word{"BracketRight", "bracketright"},
    Word{"Backslash", "backslash"},
    Word{"Equal", "equal"},
    Word{"Backquote", "grave"},
};

// "CmdOrCtrl" and "Cmd" are the primary modifier, which is Ctrl here.
struct ModifierWord {
  std::string_view token;
  Modifier modifier;
};
inline constexpr std::array kModifiers{
    ModifierWord{"CmdOrCtrl", kCtrl}, ModifierWord{"CommandOrControl", kCtrl},
    ModifierWord{"Cmd", kCtrl},       ModifierWord{"Command", kCtrl},
    ModifierWord{"Ctrl", kCtrl},      ModifierWord{"Control", kCtrl},
    ModifierWord{"Alt", kAlt},        ModifierWord{"Option", kAlt},
    ModifierWord{"Shift", kShift},    ModifierWord{"Super", kSuper},
    ModifierWord{"Meta", kSuper},
};

// The keysym names of the printable ASCII characters from "!" (0x21) to "~" (0x7e); letters and digits are
// their own names.
// clang-format off
inline constexpr std::array<std::string_view, 94> kAsciiKeysyms{
    "exclam",     "quotedbl",  "numbersign",  "dollar",     "percent",      "ampersand", "apostrophe", "parenleft",
    "parenright", "asterisk",  "plus",        "comma",      "minus",        "period",    "slash",      "0",
    "1",          "2",         "3",           "4",          "5",            "6",         "7",          "8",
    "9",          "colon",     "semicolon",   "less",       "equal",        "greater",   "question",   "at",
    "a",          "b",         "c",           "d",          "e",            "f",         "g",          "h",
    "i",          "j",         "k",           "l",          "m",            "n",         "o",          "p",
    "q",          "r",         "s",           "t",          "u",            "v",         "w",          "x",
    "y",          "z",         "bracketleft", "backslash",  "bracketright", "asciicircum", "underscore", "grave",
    "a",          "b",         "c",           "d",          "e",            "f",         "g",          "h",
    "i",          "j",         "k",           "l",          "m",            "n",         "o",          "p",
    "q",          "r",         "s",           "t",          "u",            "v",         "w",          "x",
    "y",          "z",         "braceleft",   "bar",        "braceright",   "asciitilde",
};
// clang-format on

inline bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The one code point that `text` holds in UTF-8, or nothing when it holds more, less or broken UTF-8.
inline std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length = byte(0) < 0x80           ? 1
                       : (byte(0) >> 5) == 0x6  ? 2
                       : (byte(0) >> 4) == 0xe  ? 3
                       : (byte(0) >> 3) == 0x1e ? 4
                                                : 0;
  if (length == 0 || text.size() != length) return std::nullopt;
  char32_t point = length == 1 ? byte(0) : byte(0) & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i) & 0x3f);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return std::nullopt;
  return point;
}

inline std::optional<Modifier> modifier_of(std::string_view token) {
  for (const auto& m : kModifiers) {
    if (same_word(token, m.token)) return m.modifier;
  }
  return std::nullopt;
}

inline std::optional<Key> function_key(std::string_view token) {
  if (token.size() < 2 || token.size() > 3 || (token[0] != 'F' && token[0] != 'f') || token[1] == '0') {
    return std::nullopt;
  }
  int number = 0;
  for (char c : token.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 24) return std::nullopt;
  return Key{"F" + std::to_string(number)};
}

inline std::optional<Key> key_of(std::string_view token) {
  for (const auto& named : kNamedKeys) {
    if (same_word(token, named.token)) return Key{std::string(named.keysym)};
  }
  if (auto f = function_key(token)) return f;
  auto point = single_code_point(token);
  if (!point) return std::nullopt;
  if (*point > 0x20 && *point < 0x7f) return Key{std::string(kAsciiKeysyms[*point - 0x21])};
  // Control characters and the invisible ones have no key of their own to name.
  if (*point < 0xa1 || (*point >= 0x2000 && *point <= 0x200f) || *point == 0x2028 || *point == 0x2029 ||
      *point == 0x3000) {
    return std::nullopt;
  }
  return Key{"", *point};
}

}  // namespace detail

// The modifiers and the key of an accelerator text, or an error that names what is wrong.
inline std::expected<Accelerator, std::string> parse(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (detail::trimmed(text).empty()) return std::unexpected(std::string("the shortcut is empty"));
  Accelerator out;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string_view token = detail::trimmed(rest.substr(0, plus));
    bool last = plus == std::string_view::npos;
    if (token.empty()) {
      return std::unexpected("the shortcut " + quoted + " has an empty part (the \"+\" key is written \"Plus\")");
    }
    if (auto modifier = detail::modifier_of(token)) {
      out.modifiers |= *modifier;
      if (last) return std::unexpected("the shortcut " + quoted + " has no key");
    } else if (!last) {
      // A key before the end: either another key follows, or something that is not a modifier does.
      std::string_view after = detail::trimmed(rest.substr(plus + 1));
      std::string_view next = detail::trimmed(after.substr(0, after.find('+')));
      if (!detail::key_of(token)) {
        return std::unexpected("unknown key or modifier \"" + std::string(token) + "\" in the shortcut " + quoted);
      }
      if (!next.empty() && !detail::modifier_of(next)) {
        return std::unexpected("the shortcut " + quoted + " has more than one key (\"" + std::string(token) +
                               "\" and \"" + std::string(next) + "\")");
      }
      return std::unexpected("the shortcut " + quoted + " has its key \"" + std::string(token) +
                             "\" before a modifier: the key comes last");
    } else {
      auto key = detail::key_of(token);
      if (!key) {
        return std::unexpected("unknown key or modifier \"" + std::string(token) + "\" in the shortcut " + quoted);
      }
      out.key = std::move(*key);
      return out;
    }
    rest.remove_prefix(plus + 1);
  }
}

}  // namespace tarnwick::platform::accelerator
