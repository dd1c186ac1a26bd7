#include "app/first_run.hpp"

#include "engine/config.hpp"

namespace tarnwick::app {

std::expected<nlohmann::json, std::string> stored_config(App& app) {
  // When the copy cannot be made, the file stays where it is: the pages see a first run all the same, and
  // set_config refuses to write over it (it tries the same move first).
  if (auto kept = config::keep_if_unreadable(); kept && *kept) app.settings.unreadable_copy = **kept;
  return config::get_config();
}

std::expected<void, std::string> store_config(App& app, const nlohmann::json& value) {
  if (app.settings.awaiting_first_run) return std::unexpected(std::string(kAwaitingFirstRun));
  return config::set_config(value);
}

std::expected<void, std::string> finish_first_run(App& app, const nlohmann::json& value) {
  app.settings.awaiting_first_run = false;
  return config::set_config(value);
}

nlohmann::json take_config_notice(App& app) {
  if (!app.settings.unreadable_copy) return nullptr;
  nlohmann::json notice = {{"unreadableCopy", app.settings.unreadable_copy->string()}};
  app.settings.unreadable_copy.reset();
  return notice;
}

void forget_settings(App& app) {
  config::clear();
  app.settings.awaiting_first_run = true;
  // What it said was about the settings just put aside; the new first run starts without it.
  app.settings.unreadable_copy.reset();
}

}  // namespace tarnwick::app
