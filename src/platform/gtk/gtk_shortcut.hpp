// The global shortcut service on X11, through keybinder-3.0: each accelerator becomes a passive key grab on
// the root window. No GTK type shows here; the translation below is plain text work, so unit tests reach it.
#pragma once

#include <array>
#include <cctype>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shortcut.hpp"

namespace tarnwick::platform::gtk {

// Made on the main thread once the display is open.
std::unique_ptr<Shortcuts> make_shortcuts();

namespace detail {

struct KeyName {
  std::string_view token;   // as accelerators write it, compared without regard to case
  std::string_view keysym;  // as keybinder (gtk_accelerator_parse) reads it
};

inline constexpr std::array kNamedKeys{
    KeyName{"Up", "Up"},           KeyName{"Down", "Down"},           KeyName{"Left", "Left"},
    KeyName{"Right", "Right"},     KeyName{"Enter", "Return"},        KeyName{"Space", "space"},
    KeyName{"Tab", "Tab"},         KeyName{"Comma", "comma"},         KeyName{"Period", "period"},
    KeyName{"Slash", "slash"},     KeyName{"Semicolon", "semicolon"}, KeyName{"Quote", "apostrophe"},
    KeyName{"BracketLeft", "bracketleft"}, KeyName{"BracketRight", "bracketright"},
    KeyName{"Backslash", "backslash"},     KeyName{"Minus", "minus"}, KeyName{"Equal", "equal"},
    KeyName{"Backquote", "grave"},
    // The punctuation keys as the characters they type without Shift on a US layout.
    KeyName{",", "comma"},         KeyName{".", "period"},            KeyName{"/", "slash"},
    KeyName{";", "semicolon"},     KeyName{"'", "apostrophe"},        KeyName{"[", "bracketleft"},
    KeyName{"]", "bracketright"},  KeyName{"\\", "backslash"},        KeyName{"-", "minus"},
    KeyName{"=", "equal"},         KeyName{"`", "grave"},
};

enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct ModifierName {
  std::string_view token;
  Modifier modifier;
};

// "CmdOrCtrl" and "Cmd" are the primary modifier, which is Ctrl here.
inline constexpr std::array kModifiers{
    ModifierName{"CmdOrCtrl", kCtrl}, ModifierName{"Cmd", kCtrl},    ModifierName{"Ctrl", kCtrl},
    ModifierName{"Control", kCtrl},   ModifierName{"Alt", kAlt},      ModifierName{"Option", kAlt},
    ModifierName{"Shift", kShift},    ModifierName{"Super", kSuper},  ModifierName{"Meta", kSuper},
};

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

// The keysym name of a key token, or nothing when the token names no key we bind.
inline std::optional<std::string> keysym_of(std::string_view token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(token[0]))));
  }
  for (const auto& named : kNamedKeys) {
    if (same_word(token, named.token)) return std::string(named.keysym);
  }
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    int number = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (token[1] != '0' && number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace detail

// "CmdOrCtrl+Shift+7" → "<Ctrl><Shift>7": modifiers and exactly one key joined by "+", in any case, spaces
// around a part ignored. Keys: letters, digits, F1–F24, Up, Down, Left, Right, Enter, Space, Tab, Comma and
// the punctuation keys (by name or by character). The error names what is wrong.
inline std::expected<std::string, std::string> keybinder_accelerator(std::string_view accelerator) {
  const std::string quoted = "\"" + std::string(accelerator) + "\"";
  if (detail::trimmed(accelerator).empty()) return std::unexpected(std::string("the shortcut is empty"));
  unsigned modifiers = 0;
  std::optional<std::string> key;
  std::string key_token;
  std::string_view rest = accelerator;
  while (true) {
    auto plus = rest.find('+');
    std::string_view token = detail::trimmed(rest.substr(0, plus));
    if (token.empty()) return std::unexpected("the shortcut " + quoted + " has an empty part");
    bool is_modifier = false;
    for (const auto& m : detail::kModifiers) {
      if (detail::same_word(token, m.token)) {
        modifiers |= m.modifier;
        is_modifier = true;
      }
    }
    if (!is_modifier) {
      auto keysym = detail::keysym_of(token);
      if (!keysym) {
        return std::unexpected("unknown key or modifier \"" + std::string(token) + "\" in the shortcut " + quoted);
      }
      if (key) {
        return std::unexpected("the shortcut " + quoted + " has more than one key (\"" + key_token + "\" and \"" +
                               std::string(token) + "\")");
      }
      key = std::move(keysym);
      key_token = token;
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!key) return std::unexpected("the shortcut " + quoted + " has no key");
  std::string out;
  if (modifiers & detail::kCtrl) out += "<Ctrl>";
  if (modifiers & detail::kAlt) out += "<Alt>";
  if (modifiers & detail::kShift) out += "<Shift>";
  if (modifiers & detail::kSuper) out += "<Super>";
  return out + *key;
}

}  // namespace tarnwick::platform::gtk
