#include "app/tray_menu.hpp"

#include <string>
#include <utility>

#include "app/panels.hpp"
#include "app/preferences.hpp"
#include "engine/config.hpp"
#include "engine/i18n.hpp"
#include "engine/log.hpp"
#include "engine/tray.hpp"

namespace tarnwick::app {

namespace {

platform::MenuItem normal_item(std::string_view id, std::string_view label,
                               std::optional<std::string> accelerator = std::nullopt) {
  platform::MenuItem item;
  item.id = std::string(id);
  item.label = std::string(label);
  item.accelerator = std::move(accelerator);
  return item;
}

}  // namespace

platform::TrayMenu tray_menu(std::string_view language) {
  platform::MenuItem separator;
  separator.kind = platform::MenuItem::Kind::Separator;
  platform::MenuItem quit;
  quit.kind = platform::MenuItem::Kind::Quit;
  quit.label = std::string(i18n::t(language, "tray.quit"));
  return {
      normal_item(kItemOpen, i18n::t(language, "tray.open")),
      normal_item(kItemPrefs, i18n::t(language, "tray.prefs"), std::string(kPrefsAccelerator)),
      normal_item(kItemRestart, i18n::t(language, "tray.restart")),
      std::move(separator),
      std::move(quit),
  };
}

platform::Status build_tray_icon(App& app) {
  platform::TrayIconSpec spec;
  spec.id = std::string(tray::kIconId);
  spec.png = tray::png(tray::Image::Idle);
  spec.template_image = true;
  spec.tooltip = std::string(kTrayTooltip);
  spec.menu = tray_menu(i18n::locale());
  spec.menu_on_left_click = false;
  spec.on_menu = [&app](std::string_view item_id) { tray_menu_handler(app, item_id); };
  spec.on_event = [&app](const platform::TrayEvent& event) { tray_click_handler(app, event); };
  return app.shell.tray().build_tray_icon(std::move(spec));
}

void tray_menu_handler(App& app, std::string_view item_id) {
  if (item_id == kItemOpen) {
    toggle(app, std::nullopt);
  } else if (item_id == kItemPrefs) {
    log::warn_if_err("open preferences (tray)", open_preferences(app, std::nullopt));
  } else if (item_id == kItemRestart) {
    restart_onboarding(app);
  }
}

void tray_click_handler(App& app, const platform::TrayEvent& event) {
  if (event.kind != platform::TrayEvent::Kind::Click || event.button != platform::MouseButton::Left ||
      event.state != platform::ButtonState::Up) {
    return;
  }
  platform::TrayIcon* icon = app.shell.tray().find_tray_icon(tray::kIconId);
  toggle(app, TrayAnchor{event.x, event.y, icon ? icon->area() : std::nullopt});
}

void refresh_tray_menu(App& app, std::optional<std::string_view> language) {
  std::string code(language ? *language : i18n::locale());
  platform::TrayMenu menu = tray_menu(code);
  platform::TrayHost& tray = app.shell.tray();
  if (!tray.find_tray_icon(tray::kIconId)) return;
  log::warn_if_err("refresh tray menu", tray.set_tray_menu(tray::kIconId, std::move(menu)));
}

void restart_onboarding(App& app) {
  log::info("onboarding restarted (config + localStorage cleared)");
  config::clear();
  if (app.shell.has_window(kPopover)) {
    app.shell.eval(kPopover, std::string(kOnboardingResetScript),
                   [](platform::Status done) { log::warn_if_err("onboarding reset eval", done); });
  }
  show_panel(app);
}

}  // namespace tarnwick::app
