/*
 * Holds tray icons by id and keeps what each is given for a test to read. build_tray_icon makes
 * the record through add, then moves the menu and handlers into it; choose, send and click call
 * those handlers directly, before they return, and skip one that is unset.
 */
#include "platform/fake/fake_tray.hpp"

namespace tarnwick::platform {

std::expected<void, std::string> FakeTrayIcon::set_image(std::span<const std::uint8_t> png) {
  images.emplace_back(png.begin(), png.end());
  if (!fail_image.empty()) return std::unexpected(fail_image);
  return {};
}

std::expected<void, std::string> FakeTrayIcon::set_template(bool on) {
  template_modes.push_back(on);
  if (!fail_template.empty()) return std::unexpected(fail_template);
  return {};
}

bool FakeTrayIcon::choose(std::string_view item_id) {
  for (const auto& item : menu) {
    if (item.kind != MenuItem::Kind::Normal || item.id != item_id || !item.enabled) continue;
    if (on_menu) on_menu(item.id);
    // True means the item could be chosen, even when no handler is set.
    return true;
  }
  return false;
}

void FakeTrayIcon::choose_quit() { ++quits; }

void FakeTrayIcon::send(const TrayEvent& event) {
  if (on_event) on_event(event);
}

void FakeTrayIcon::click(double x, double y) {
  send(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down, x, y});
  send(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, x, y});
}

FakeTrayIcon& FakeTrayIcons::add(std::string id) {
  auto& slot = icons_[std::move(id)];
  // An icon already under this id is freed here, so pointers to it from earlier calls end.
  slot = std::make_unique<FakeTrayIcon>();
  return *slot;
}

FakeTrayIcon* FakeTrayIcons::icon(std::string_view id) {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second.get();
}

TrayIcon* FakeTrayIcons::find_tray_icon(std::string_view id) {
  // Counts lookups through the interface only; icon() leaves the number alone.
  ++lookups_;
  return icon(id);
}

std::expected<void, std::string> FakeTrayIcons::build_tray_icon(TrayIconSpec spec) {
  if (!fail_build.empty()) return std::unexpected(fail_build);
  if (icon(spec.id)) return std::unexpected("a tray icon with id \"" + spec.id + "\" exists");
  FakeTrayIcon& made = add(spec.id);
  made.built_image.assign(spec.png.begin(), spec.png.end());
  made.built_template = spec.template_image;
  made.tooltip = std::move(spec.tooltip);
  made.menu_on_left_click = spec.menu_on_left_click;
  made.menu = std::move(spec.menu);
  made.on_menu = std::move(spec.on_menu);
  made.on_event = std::move(spec.on_event);
  return {};
}

std::expected<void, std::string> FakeTrayIcons::set_tray_menu(std::string_view id, TrayMenu menu) {
  FakeTrayIcon* target = icon(id);
  if (!target) return std::unexpected("no tray icon with id \"" + std::string(id) + "\"");
  // Comes after the id check, so an unknown id gets its own error; a refused menu is neither
  // recorded nor shown.
  if (!fail_set_menu.empty()) return std::unexpected(fail_set_menu);
  // Copied into the history before the move below empties it.
  target->replaced.push_back(menu);
  target->menu = std::move(menu);
  return {};
}

}  // namespace tarnwick::platform
