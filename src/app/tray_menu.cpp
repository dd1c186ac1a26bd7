/*
 * Turns clicks on the tray icon and choices from its menu into calls on the popover, Preferences
 * and the onboarding. Start-up builds the icon with callbacks that lead back into the handlers
 * here, and the item ids put in the menu are the constants the handler compares. One builder makes
 * the menu for start-up and for a later language change. Restarting the onboarding runs two rounds
 * of script across the open pages, tied together by a shared count of replies.
 */
#include "app/tray_menu.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/first_run.hpp"
#include "app/panels.hpp"
#include "app/preferences.hpp"
#include "app/shortcut.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "engine/config.hpp"
#include "engine/i18n.hpp"
#include "engine/tray.hpp"

namespace tarnwick::app {

namespace {

// Sets no kind, so the item keeps MenuItem's default; only the separator and Quit choose one.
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
  // Both callbacks keep a reference to `app`, so it has to outlive the icon.
  spec.on_menu = [&app](std::string_view item_id) { tray_menu_handler(app, item_id); };
  spec.on_event = [&app](const platform::TrayEvent& event) { tray_click_handler(app, event); };
  platform::TrayHost& tray = app.shell.tray();
  if (auto built = tray.build_tray_icon(std::move(spec)); !built) return built;
  // Asked only after the build succeeded. A desktop without a tray still returns success, so
  // set-up goes on.
  if (!tray.panel_present()) {
    log::write("WARN", "no system tray found (no XEmbed tray, no StatusNotifierItem watcher): showing the popover");
    show_panel(app);
  }
  return {};
}

platform::TrayIcons& beam_tray_icons(App& app) {
  // Stateless: it never has an icon, so the animation finds nothing to change.
  struct NoTrayIcons final : platform::TrayIcons {
    platform::TrayIcon* find_tray_icon(std::string_view) override { return nullptr; }
  };
  // Static because the caller gets a reference that must stay valid after the return.
  static NoTrayIcons none;
  // Only an explicit boolean false stops the animation: `{"settings": {"flash": false}}` gives
  // `none`, while a missing config, a missing key or `"flash": 0` falls through to the shell's
  // icons.
  auto stored = config::get_config();
  if (stored && stored->is_object()) {
    auto settings = stored->find("settings");
    if (settings != stored->end() && settings->is_object()) {
      auto flash = settings->find("flash");
      if (flash != settings->end() && flash->is_boolean() && !flash->get<bool>()) return none;
    }
  }
  return app.shell.tray();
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
  // A full click brings a press and a release; acting on both would toggle the popover twice and
  // leave it as it was.
  if (event.kind != platform::TrayEvent::Kind::Click || event.button != platform::MouseButton::Left ||
      event.state != platform::ButtonState::Up) {
    return;
  }
  // The lookup may find nothing; the anchor then carries just the pointer position.
  platform::TrayIcon* icon = app.shell.tray().find_tray_icon(tray::kIconId);
  toggle(app,
         TrayAnchor{event.x, event.y, icon ? icon->area() : std::nullopt, icon ? icon->orientation() : std::nullopt});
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
  forget_settings(app);
  // The pages send the stored shortcut when they boot again, and there is none now: the default is the one
  // every hint will show, so it is the one in force from this moment, also when no page reloads.
  log::warn_if_err("restore the default shortcut", set_hotkey(app, kDefaultShortcut));
  // Every page drops the document it holds in memory; one that kept it would save it back at its next change.
  std::vector<std::string_view> pages;
  for (std::string_view label : {kPopover, kPreferences, kHud}) {
    if (app.shell.has_window(label)) pages.push_back(label);
  }
  // Counts the replies still due, set to the full number before the first eval so that an early
  // reply cannot start the second round. With three pages it goes 3, 2, 1, 0, and the reply that
  // reaches 0 sends the reset. A failed eval counts down too, otherwise one broken page would hold
  // up the others.
  auto waiting = std::make_shared<std::size_t>(pages.size());
  for (std::string_view label : pages) {
    app.shell.eval(label, std::string(kStopSavingScript), [&app, pages, waiting](platform::Status done) {
      log::warn_if_err("onboarding reset eval", done);
      if (--*waiting != 0) return;
      for (std::string_view page : pages) {
        // A window may have closed while the replies came in.
        if (!app.shell.has_window(page)) continue;
        app.shell.eval(page, std::string(kOnboardingResetScript),
                       [](platform::Status reset) { log::warn_if_err("onboarding reset eval", reset); });
      }
    });
  }
  show_panel(app);
}

}  // namespace tarnwick::app
