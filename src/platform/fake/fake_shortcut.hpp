// An in-memory shortcut service for unit tests: it records every registration in order, refuses the
// accelerators a test names, and fires presses and releases when the test says so.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shortcut.hpp"

namespace tarnwick::platform {

class FakeShortcuts final : public Shortcuts {
 public:
  // --- knobs and records for tests
  std::map<std::string, std::string, std::less<>> refusals;  // accelerator → the error its registration gets
  std::string fail_unregister;                               // not empty: unregister_all fails with this text
  std::vector<std::string> attempts;                         // every accelerator asked for, oldest first
  std::vector<std::string> registered;                       // what is registered now, in order
  int unregisters = 0;

  bool has_handler() const { return static_cast<bool>(handler_); }
  // As the user would: the keys of a registered accelerator go down, or come up. False when the
  // accelerator is not registered (nothing fires).
  bool press(std::string_view accelerator);
  bool release(std::string_view accelerator);

  void set_handler(ShortcutHandler handler) override { handler_ = std::move(handler); }
  std::expected<void, std::string> register_accelerator(std::string_view accelerator) override;
  std::expected<void, std::string> unregister_all() override;

 private:
  bool fire(std::string_view accelerator, KeyState state);

  ShortcutHandler handler_;
};

}  // namespace tarnwick::platform
