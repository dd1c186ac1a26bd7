// The global keyboard shortcut service: key combinations that reach the program from any application.
// An accelerator is modifiers and one key joined by "+" ("CmdOrCtrl+Shift+7"); the service parses it.
// Main thread only; the handler is called there, once when the keys go down and once when they come up.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class KeyState { Pressed, Released };

// Receives the accelerator as it was registered, and whether its keys went down or came up.
using ShortcutHandler = std::move_only_function<void(std::string_view accelerator, KeyState state)>;

class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  // The one handler of every registered shortcut; set it before registering any.
  virtual void set_handler(ShortcutHandler handler) = 0;
  // Errors, in the service's words: a text that does not parse (naming the token), keys the system refuses
  // (another program holds them), an accelerator that is already registered.
  virtual std::expected<void, std::string> register_accelerator(std::string_view accelerator) = 0;
  virtual std::expected<void, std::string> unregister_all() = 0;
};

}  // namespace tarnwick::platform
