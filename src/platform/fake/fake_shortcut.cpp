/*
 * Keeps registered accelerators as texts and compares them exactly, so two spellings of one
 * shortcut count as two. Registering adds a text, unregister_all empties the list, and press and
 * release reach the handler through fire only for a text still in it.
 */
#include "platform/fake/fake_shortcut.hpp"

#include <algorithm>

namespace tarnwick::platform {

std::expected<void, std::string> FakeShortcuts::register_accelerator(std::string_view accelerator) {
  attempts.emplace_back(accelerator);
  // Checked before the duplicate test, so a named refusal wins.
  if (auto refused = refusals.find(accelerator); refused != refusals.end()) return std::unexpected(refused->second);
  if (std::ranges::find(registered, accelerator) != registered.end()) {
    return std::unexpected("the shortcut \"" + std::string(accelerator) + "\" is already registered");
  }
  registered.emplace_back(accelerator);
  return {};
}

std::expected<void, std::string> FakeShortcuts::unregister_all() {
  ++unregisters;
  // A failure leaves the registrations in place, still able to fire.
  if (!fail_unregister.empty()) return std::unexpected(fail_unregister);
  registered.clear();
  return {};
}

bool FakeShortcuts::press(std::string_view accelerator) { return fire(accelerator, KeyState::Pressed); }

bool FakeShortcuts::release(std::string_view accelerator) { return fire(accelerator, KeyState::Released); }

bool FakeShortcuts::fire(std::string_view accelerator, KeyState state) {
  if (std::ranges::find(registered, accelerator) == registered.end()) return false;
  if (handler_) handler_(accelerator, state);
  return true;
}

}  // namespace tarnwick::platform
