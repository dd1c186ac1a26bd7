#include "app/preferences.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace tarnwick::app {

namespace {

constexpr double kWidth = 720;
constexpr double kHeight = 552;
constexpr double kMinWidth = 560;
constexpr double kMinHeight = 480;

// The tab as a debug print shows an optional text: None, or Some("hosts").
std::string debug_form(const std::optional<std::string>& tab) { return tab ? "Some(\"" + *tab + "\")" : "None"; }

void warn_failed(std::string_view context, const platform::Status& status) {
  if (!status) log::write("WARN", std::string(context) + " failed: " + status.error());
}

}  // namespace

std::optional<std::string> preferences_tab(std::optional<std::string_view> tab) {
  // The tab ends up inside a script and a page address: letters alone cannot break out of either.
  if (!tab || !std::all_of(tab->begin(), tab->end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  return std::string(*tab);
}

std::string preferences_page(const std::optional<std::string>& tab) {
  return tab ? std::string(kPreferencesPage) + "#" + *tab : std::string(kPreferencesPage);
}

platform::WindowSpec preferences_window_spec(const std::optional<std::string>& tab) {
  platform::WindowSpec spec;
  spec.label = std::string(kPreferences);
  spec.url = preferences_page(tab);
  spec.title = std::string(kPreferencesTitle);
  spec.width = kWidth;
  spec.height = kHeight;
  spec.min_width = kMinWidth;
  spec.min_height = kMinHeight;
  spec.resizable = true;
  spec.visible = false;
  spec.overlay_title_bar = true;
  return spec;
}

std::expected<void, std::string> open_preferences(App& app, std::optional<std::string_view> requested) {
  std::optional<std::string> tab = preferences_tab(requested);
  log::write("INFO", "preferences opened (tab=" + debug_form(tab) + ")");

  platform::Shell& shell = app.shell;
  shell.post([&shell] { shell.set_app_mode(platform::AppMode::Regular); });
  // An icon that does not decode leaves the old one, without a word.
  shell.post([&shell] { shell.set_app_icon(app_icon_png()); });

  if (shell.has_window(kPreferences)) {
    shell.show(kPreferences);
    shell.focus(kPreferences);
    if (tab) {
      shell.eval(kPreferences, "window.location.hash = '" + *tab + "'",
                 [](platform::Status done) { warn_failed("preferences tab eval", done); });
    }
    return {};
  }

  if (auto built = shell.create_window(preferences_window_spec(tab)); !built) return std::unexpected(built.error());
  shell.post_after(kPreferencesFallback, [&app] { show_preferences_window(app, kShowFallback); });
  return {};
}

void show_preferences_window(App& app, std::string_view /*reason*/) {
  platform::Shell& shell = app.shell;
  if (!shell.has_window(kPreferences) || shell.is_visible(kPreferences)) return;
  // Showing and focusing cannot fail on this shell, so the reason never reaches a WARN line here.
  shell.show(kPreferences);
  shell.focus(kPreferences);
}

}  // namespace tarnwick::app
