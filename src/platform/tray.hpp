// The tray icons as the engine changes them: found by id and given a new picture. The shell builds the icons
// and owns them; the engine never keeps one, it looks the icon up again for every change.
// Main thread only: every call here runs inside a task posted with MainLoop::post.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// A rectangle of the screen in physical pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// How a tray lays out its icons: in a row (a panel along the top or bottom of the screen) or in a column (along a
// side).
enum class TrayOrientation { Horizontal, Vertical };

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  // Where the icon sits on the screen, when its tray tells (an XEmbed tray does; a StatusNotifierItem host
  // gives only the point of a click).
  virtual std::optional<ScreenRect> area() const { return std::nullopt; }
  // How its tray lays out its icons, when the tray tells (an XEmbed tray does).
  virtual std::optional<TrayOrientation> orientation() const { return std::nullopt; }

  // Replaces the icon's picture with a PNG image (8-bit RGBA). The bytes are always one of the program's own
  // built-in images, so bytes that do not decode mean a broken build: the implementation then stops the
  // program with the message "decode bundled tray PNG" instead of returning. The error text is the shell's
  // own, for a picture it could not apply.
  virtual std::expected<void, std::string> set_image(std::span<const std::uint8_t> png) = 0;
  // Template mode on: the picture is drawn in the panel's own foreground colour, from its alpha alone.
  virtual std::expected<void, std::string> set_template(bool on) = 0;
};

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;

  // The icon built with `id`, or nullptr when there is none. The pointer is good until the current task ends.
  virtual TrayIcon* find_tray_icon(std::string_view id) = 0;
};

}  // namespace tarnwick::platform
