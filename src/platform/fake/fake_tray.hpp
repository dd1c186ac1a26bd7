// In-memory tray icons for engine tests: each records the pictures and template modes it was given, in
// order, and can be told to refuse them. Like the real ones, they are touched only by main-thread tasks, so
// read the records after the fake main loop has run (or while it is idle).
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

namespace tarnwick::platform {

class FakeTrayIcon final : public TrayIcon {
 public:
  // Not empty: set_image or set_template fails with this text (after recording the attempt).
  std::string fail_image;
  std::string fail_template;

  std::vector<std::vector<std::uint8_t>> images;  // every picture set, oldest first
  std::vector<bool> template_modes;               // every template-mode call, oldest first

  std::expected<void, std::string> set_image(std::span<const std::uint8_t> png) override;
  std::expected<void, std::string> set_template(bool on) override;
};

class FakeTrayIcons final : public TrayIcons {
 public:
  // An icon under `id`, as the shell builds one at start-up.
  FakeTrayIcon& add(std::string id);
  FakeTrayIcon* icon(std::string_view id);
  int lookups() const { return lookups_; }

  TrayIcon* find_tray_icon(std::string_view id) override;

 private:
  std::map<std::string, std::unique_ptr<FakeTrayIcon>, std::less<>> icons_;
  int lookups_ = 0;
};

}  // namespace tarnwick::platform
