#include "app/shortcut.hpp"

#include <optional>
#include <string>

#include "app/panels.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "engine/config.hpp"

namespace tarnwick::app {

namespace {

std::string_view text(bool value) { return value ? "true" : "false"; }

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

const std::string* text_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The host that the popover page beams to, by its rule: the default host, else the first one added; for a
// host added by hand its user, "@" and its address, else its alias. Nothing when the document names none.
std::optional<std::string> beam_target(const nlohmann::json& document) {
  const std::string* id = text_at(document, "defaultId");
  if (!id || id->empty()) {
    const auto added = document.is_object() ? document.find("addedIds") : document.end();
    if (added == document.end() || !added->is_array() || added->empty() || !added->front().is_string()) {
      return std::nullopt;
    }
    id = added->front().get_ptr<const std::string*>();
  }
  const auto manual = document.find("manualHosts");
  if (manual != document.end() && manual->is_array()) {
    for (const auto& host : *manual) {
      const std::string* host_id = text_at(host, "id");
      if (!host_id || *host_id != *id) continue;
      const std::string* user = text_at(host, "user");
      const std::string* address = text_at(host, "address");
      if (!user || !address) return std::nullopt;
      return *user + "@" + *address;
    }
  }
  return *id;
}

// Opens the connection that the beam about to start will share, while the page reads the clipboard.
void prepare_beam_connection(App& app) {
  if (!app.prepare_connection) return;
  auto document = config::get_config();
  if (!document) return;
  if (auto target = beam_target(*document)) app.prepare_connection(std::move(*target));
}

std::string whole_seconds(std::chrono::seconds span) { return std::to_string(span.count()) + " s"; }

void offer_press(App& app);

// What the popover's page answered to the waiting press that came at `since`. Answers for an older press
// (one given up on) change nothing.
void press_answered(App& app, std::chrono::steady_clock::time_point since,
                    const std::expected<std::string, std::string>& answer) {
  if (!app.beam_press || app.beam_press->since != since) return;
  WaitingPress& press = *app.beam_press;
  if (answer && *answer == "true") {
    if (press.waited) log::info("shortcut press taken by the popover's page");
    app.beam_press.reset();
    return;
  }
  if (!answer && !press.warned) {
    log::write("WARN", "immediate-beam eval failed: " + answer.error());
    press.warned = true;
  }
  if (app.shell.now() - since >= kPressKeptFor) {
    log::write("WARN",
               "shortcut press dropped: the popover's page did not take it within " + whole_seconds(kPressKeptFor));
    app.beam_press.reset();
    return;
  }
  if (!press.waited) log::info("shortcut press waits for the popover's page");
  press.waited = true;
  app.shell.post_after(kPressOfferedAgainAfter, [&app, since] {
    if (!app.beam_press || app.beam_press->since != since) return;
    if (!app.shell.has_window(kPopover)) {
      app.beam_press.reset();
      return;
    }
    offer_press(app);
  });
}

// Hands the waiting press to the popover's page; it is offered again after a moment until the page takes it.
void offer_press(App& app) {
  const auto since = app.beam_press->since;
  app.shell.eval_value(
      kPopover, std::string(kBeamTrigger),
      [&app, since](std::expected<std::string, std::string> answer) { press_answered(app, since, answer); });
}

}  // namespace

platform::Status register_default_shortcut(App& app) {
  platform::Shortcuts& shortcuts = app.shell.shortcuts();
  shortcuts.set_handler(
      [&app](std::string_view accelerator, platform::KeyState state) { shortcut_handler(app, accelerator, state); });
  auto registered = shortcuts.register_accelerator(kDefaultShortcut);
  if (registered) {
    app.shortcut = ShortcutStatus{std::string(kDefaultShortcut), std::nullopt, {}};
  } else {
    app.shortcut = ShortcutStatus{std::nullopt, std::string(kDefaultShortcut), registered.error()};
  }
  return registered;
}

void shortcut_handler(App& app, std::string_view /*accelerator*/, platform::KeyState state) {
  if (state == platform::KeyState::Released) return;
  config::Config config = config::read();
  bool immediate = config.settings.immediate;
  bool has_host = !config.addedIds.empty();
  if (immediate && has_host) {
    log::info("shortcut pressed → immediate beam");
    // The popover is not shown here: its page knows whether there is an image and whether the user wants
    // to see the popover while beaming.
    if (!app.shell.has_window(kPopover)) return;
    prepare_beam_connection(app);
    // A press that comes while an earlier one waits for the page is the same wish, not a second beam. One
    // that waited past its time (its page never answered) no longer holds a new one back.
    const auto now = app.shell.now();
    if (app.beam_press && now - app.beam_press->since < kPressKeptFor) return;
    app.beam_press = WaitingPress{.since = now};
    offer_press(app);
    return;
  }
  log::info("shortcut pressed → toggle popover (immediate=" + std::string(text(immediate)) +
            ", has_host=" + std::string(text(has_host)) + ")");
  toggle(app, std::nullopt);
}

platform::Status set_hotkey(App& app, std::string_view accelerator) {
  platform::Shortcuts& shortcuts = app.shell.shortcuts();
  log::warn_if_err("unregister global shortcuts", shortcuts.unregister_all());
  auto registered = shortcuts.register_accelerator(accelerator);
  if (registered) {
    log::info("global shortcut set to '" + std::string(accelerator) + "'");
    app.shortcut = ShortcutStatus{std::string(accelerator), std::nullopt, {}};
    return {};
  }
  const std::string requested = "set_hotkey '" + std::string(accelerator) + "' failed: " + registered.error();
  app.shortcut = ShortcutStatus{std::nullopt, std::string(accelerator), registered.error()};
  if (auto fallback = shortcuts.register_accelerator(kDefaultShortcut)) {
    log::write("ERROR", requested + " — fell back to " + std::string(kDefaultShortcut));
    app.shortcut.in_force = std::string(kDefaultShortcut);
  } else {
    log::write("ERROR",
               requested + "; default fallback " + std::string(kDefaultShortcut) + " also failed: " + fallback.error());
  }
  // The caller learns that its own accelerator was refused, also when the default is now in force.
  return std::unexpected(registered.error());
}

nlohmann::json refusal_reply(const App& app, std::string_view error) {
  return {{"error", std::string(error)}, {"inForce", text_or_null(app.shortcut.in_force)}};
}

nlohmann::json shortcut_status(const App& app) {
  nlohmann::json refused = nullptr;
  if (app.shortcut.refused) refused = {{"accelerator", *app.shortcut.refused}, {"error", app.shortcut.refusal}};
  return {{"inForce", text_or_null(app.shortcut.in_force)}, {"refused", refused}};
}

}  // namespace tarnwick::app
