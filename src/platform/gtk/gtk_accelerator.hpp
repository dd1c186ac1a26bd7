// Accelerator texts (platform/accelerator.hpp) as GDK and keybinder take them: the key becomes its keysym,
// a character the lower-case keysym of that character ("Ü" → udiaeresis). Works without a display.
#pragma once

#include <gdk/gdk.h>

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::platform::gtk {

struct GdkAccelerator {
  guint keyval = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// The keysym and modifier mask of an accelerator, or the error that says why it has none.
std::expected<GdkAccelerator, std::string> gdk_accelerator(std::string_view text);

// "CmdOrCtrl+Shift+7" → "<Ctrl><Shift>7", "Ctrl+Ü" → "<Ctrl>udiaeresis": the form keybinder reads.
std::expected<std::string, std::string> keybinder_accelerator(std::string_view text);

// The keybinder form of a keysym with modifiers.
std::string keybinder_keystring(guint keyval, GdkModifierType modifiers);

}  // namespace tarnwick::platform::gtk
