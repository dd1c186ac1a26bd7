/*
 * Turns an accelerator text into a GDK keysym and modifier mask, and those into the string
 * keybinder reads. keybinder_accelerator chains the two steps and passes an error from parsing or
 * key lookup on unchanged.
 */
#include "platform/gtk/gtk_accelerator.hpp"

#include "platform/accelerator.hpp"

namespace tarnwick::platform::gtk {

namespace {

// Keysyms that encode a character directly (0x01000000 + its code point) have no name that GDK or keybinder
// read back; such a character cannot be bound by name.
constexpr guint kDirectUnicode = 0x01000000;

}  // namespace

std::expected<GdkAccelerator, std::string> gdk_accelerator(std::string_view text) {
  auto parsed = accelerator::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  GdkAccelerator out;
  if (!parsed->key.keysym.empty()) {
    out.keyval = gdk_keyval_from_name(parsed->key.keysym.c_str());
  } else {
    // Lower-cased so that "A" and "a" give one keysym, with Shift expressed only in the modifiers.
    out.keyval = gdk_unicode_to_keyval(g_unichar_tolower(static_cast<gunichar>(parsed->key.character)));
  }
  // GDK gives VoidSymbol for an unknown name. A character without a keysym of its own comes back
  // as its code point plus 0x01000000: U+1F600 becomes 0x0101F600, whose top byte matches the mask
  // test.
  if (out.keyval == 0 || out.keyval == GDK_KEY_VoidSymbol || (out.keyval & 0xff000000) == kDirectUnicode) {
    return std::unexpected("no keyboard key is named for the key of the shortcut \"" + std::string(text) + "\"");
  }
  unsigned m = parsed->modifiers;
  out.modifiers =
      GdkModifierType((m & accelerator::kCtrl ? GDK_CONTROL_MASK : 0) | (m & accelerator::kAlt ? GDK_MOD1_MASK : 0) |
                      (m & accelerator::kShift ? GDK_SHIFT_MASK : 0) | (m & accelerator::kSuper ? GDK_SUPER_MASK : 0));
  return out;
}

std::string keybinder_keystring(guint keyval, GdkModifierType modifiers) {
  std::string out;
  if (modifiers & GDK_CONTROL_MASK) out += "<Ctrl>";
  if (modifiers & GDK_MOD1_MASK) out += "<Alt>";
  if (modifiers & GDK_SHIFT_MASK) out += "<Shift>";
  if (modifiers & GDK_SUPER_MASK) out += "<Super>";
  const char* name = gdk_keyval_name(keyval);
  // GDK returns null for a keysym without a name, which leaves just the modifiers.
  return out + (name ? name : "");
}

std::expected<std::string, std::string> keybinder_accelerator(std::string_view text) {
  auto gdk = gdk_accelerator(text);
  if (!gdk) return std::unexpected(gdk.error());
  return keybinder_keystring(gdk->keyval, gdk->modifiers);
}

}  // namespace tarnwick::platform::gtk
