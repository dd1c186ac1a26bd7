// The tray icon as start-up builds it: an id, a picture, a tooltip, a menu, and the two handlers that hear
// of menu choices and of mouse events on the icon. The shell keeps every icon it builds for the rest of the
// run; the program finds one again by its id (TrayIcons) and may replace its menu.
// Main thread only, handlers included.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace tarnwick::platform {

struct MenuItem {
  enum class Kind {
    Normal,     // chosen: the menu handler receives its id
    Separator,  // the shell's own separator
    Quit,       // the shell's own Quit item: chosen, it ends the application; no handler hears of it
  };
  Kind kind = Kind::Normal;
  std::string id;     // Normal items only
  std::string label;  // Normal and Quit items
  bool enabled = true;
  // "CmdOrCtrl+Comma" and the like; the shell parses it and silently drops one it cannot read.
  std::optional<std::string> accelerator;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

using TrayMenu = std::vector<MenuItem>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

// One mouse event on the icon. Positions are the pointer's, in physical pixels of the screen.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // Click and DoubleClick
  ButtonState state = ButtonState::Up;     // Click
  double x = 0;
  double y = 0;
};

struct TrayIconSpec {
  std::string id;
  std::span<const std::uint8_t> png;  // one of the program's built-in pictures (8-bit RGBA)
  bool template_image = false;        // drawn in the panel's foreground colour from its alpha alone
  std::string tooltip;
  TrayMenu menu;
  bool menu_on_left_click = true;  // false: a left click only reaches `on_event`; the right one opens the menu
  std::move_only_function<void(std::string_view item_id)> on_menu;
  std::move_only_function<void(const TrayEvent& event)> on_event;
};

class TrayHost : public TrayIcons {
 public:
  // Builds the icon and keeps it under spec.id. Undecodable picture bytes mean a broken build: the shell
  // then stops the program with "decode bundled tray PNG". The error text is the shell's own.
  virtual std::expected<void, std::string> build_tray_icon(TrayIconSpec spec) = 0;
  // Replaces the menu of the icon built with `id`; an error when there is no such icon.
  virtual std::expected<void, std::string> set_tray_menu(std::string_view id, TrayMenu menu) = 0;
  // Whether the desktop has a tray that shows the icons: a StatusNotifierItem watcher or an XEmbed system
  // tray. Without one the icons are built all the same, and appear if a tray starts later.
  virtual bool panel_present() { return true; }
};

}  // namespace tarnwick::platform
