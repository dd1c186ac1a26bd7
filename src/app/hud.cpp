#include "app/hud.hpp"

#include <expected>

#include <nlohmann/json.hpp>

#include "app/panels.hpp"
#include "base/log.hpp"

namespace tarnwick::app {

std::string hud_script(std::string_view phase, std::string_view host, std::optional<std::string_view> error) {
  nlohmann::ordered_json update;
  update["error"] = error ? nlohmann::ordered_json(std::string(*error)) : nlohmann::ordered_json(nullptr);
  update["host"] = std::string(host);
  update["phase"] = std::string(phase);
  // Compact, UTF-8 left as it is; only quotes, backslashes and control characters are escaped. Bytes that
  // are not UTF-8 cannot come from a page, but must not stop the update either.
  std::string object = update.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return "window.hudUpdate && window.hudUpdate(" + object + ")";
}

void hud_eval(App& app, std::string_view phase, std::string_view host, std::optional<std::string_view> error) {
  if (!app.shell.has_window(kHud)) return;
  app.shell.eval(kHud, hud_script(phase, host, error), [](platform::Status outcome) {
    if (!outcome) log::write("WARN", "hud update eval failed: " + outcome.error());
  });
}

void hud_uploading(App& app, std::string host) {
  const std::uint64_t generation = HUD_GEN.fetch_add(1) + 1;
  app.shell.post([&app, host = std::move(host), generation] {
    if (!app.shell.has_window(kHud)) return;
    app.shell.eval_value(
        kHud, hud_script("uploading", host, std::nullopt),
        [&app, generation](std::expected<std::string, std::string> answer) {
          if (!answer) {
            log::write("WARN", "hud update eval failed: " + answer.error());
          } else if (*answer != "true") {
            // A page still loading has no hook yet and dropped the update. Shown, it would be an empty
            // card, and a black box where nothing composites.
            return;
          }
          // A click on the HUD, or a newer upload, since this one was handed over has the last word.
          if (HUD_GEN.load() != generation || !app.shell.has_panel(kHud) || !app.shell.has_window(kHud)) return;
          position_hud(app, kHud);
          app.shell.show_panel(kHud);
        });
  });
}

void hud_done(App& app, std::string host) {
  app.shell.post([&app, host = std::move(host)] { hud_eval(app, "done", host, std::nullopt); });
  schedule_hud_hide(app, kHudHideAfterDone);
}

void hud_failed(App& app, std::string host, std::string code) {
  app.shell.post([&app, host = std::move(host), code = std::move(code)] { hud_eval(app, "failed", host, code); });
  schedule_hud_hide(app, kHudHideAfterFailure);
}

void schedule_hud_hide(App& app, std::chrono::milliseconds delay) {
  std::uint64_t generation = HUD_GEN.load();
  app.shell.post_after(delay, [&app, generation] {
    if (HUD_GEN.load() != generation) return;
    if (app.shell.has_panel(kHud) && app.shell.is_visible(kHud)) app.shell.hide(kHud);
  });
}

void hud_open(App& app) {
  HUD_GEN.fetch_add(1);
  app.shell.post([&app] {
    if (app.shell.has_panel(kHud) && app.shell.is_visible(kHud)) app.shell.hide(kHud);
  });
  show_panel(app);
}

}  // namespace tarnwick::app
