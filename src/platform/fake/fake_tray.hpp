// In-memory tray icons for engine tests: each records the pictures and template modes it was given, in
// order, and can be told to refuse them. Like the real ones, they are touched only by main-thread tasks, so
// read the records after the fake main loop has run (or while it is idle).
// Icons built through TrayHost also keep what they were built with, and a test can choose their menu items
// and click them as a user would.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "platform/tray_host.hpp"

namespace tarnwick::platform {

class FakeTrayIcon final : public TrayIcon {
 public:
  // Not empty: set_image or set_template fails with this text (after recording the attempt).
  std::string fail_image;
  std::string fail_template;

  std::vector<std::vector<std::uint8_t>> images;  // every picture set, oldest first
  std::vector<bool> template_modes;               // every template-mode call, oldest first

  // --- what build_tray_icon was given (icons made with FakeTrayIcons::add keep the defaults)
  std::vector<std::uint8_t> built_image;
  bool built_template = false;
  std::string tooltip;
  bool menu_on_left_click = true;
  TrayMenu menu;                   // the current menu
  std::vector<TrayMenu> replaced;  // every menu given by set_tray_menu, oldest first
  std::move_only_function<void(std::string_view)> on_menu;
  std::move_only_function<void(const TrayEvent&)> on_event;
  int quits = 0;  // the Quit item chosen (the shell would end the application)

  // As the user would: picks the enabled Normal item `id` (false when the menu has none) or the Quit item.
  bool choose(std::string_view item_id);
  void choose_quit();
  void send(const TrayEvent& event);
  // A full left click at (x, y): the press, then the release.
  void click(double x, double y);

  std::expected<void, std::string> set_image(std::span<const std::uint8_t> png) override;
  std::expected<void, std::string> set_template(bool on) override;
};

class FakeTrayIcons final : public TrayHost {
 public:
  // Not empty: build_tray_icon or set_tray_menu fails with this text.
  std::string fail_build;
  std::string fail_set_menu;
  // False: the desktop has no tray to show the icons in.
  bool present = true;

  // An icon under `id`, as the shell builds one at start-up.
  FakeTrayIcon& add(std::string id);
  FakeTrayIcon* icon(std::string_view id);
  int lookups() const { return lookups_; }

  TrayIcon* find_tray_icon(std::string_view id) override;
  std::expected<void, std::string> build_tray_icon(TrayIconSpec spec) override;
  std::expected<void, std::string> set_tray_menu(std::string_view id, TrayMenu menu) override;
  bool panel_present() override { return present; }

 private:
  std::map<std::string, std::unique_ptr<FakeTrayIcon>, std::less<>> icons_;
  int lookups_ = 0;
};

}  // namespace tarnwick::platform
