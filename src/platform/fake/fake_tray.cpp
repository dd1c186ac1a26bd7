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

FakeTrayIcon& FakeTrayIcons::add(std::string id) {
  auto& slot = icons_[std::move(id)];
  slot = std::make_unique<FakeTrayIcon>();
  return *slot;
}

FakeTrayIcon* FakeTrayIcons::icon(std::string_view id) {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second.get();
}

TrayIcon* FakeTrayIcons::find_tray_icon(std::string_view id) {
  ++lookups_;
  return icon(id);
}

}  // namespace tarnwick::platform
