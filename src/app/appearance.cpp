/*
 * Reads the light or dark choice out of a configuration document and passes it to the shell,
 * keeping "no document" (nothing) apart from "no usable choice" (System).
 */
#include "app/appearance.hpp"

#include <string>

namespace tarnwick::app::appearance {

std::optional<platform::Appearance> appearance_setting(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto settings = document.find("settings");
  if (settings == document.end() || !settings->is_object()) return platform::Appearance::System;
  auto value = settings->find("appearance");
  if (value == settings->end() || !value->is_string()) return platform::Appearance::System;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "light") return platform::Appearance::Light;
  if (text == "dark") return platform::Appearance::Dark;
  return platform::Appearance::System;
}

void follow(App& app, const nlohmann::json& document) {
  // A document without the setting still reaches the shell, as System, so removing a former "dark"
  // takes effect.
  if (auto appearance = appearance_setting(document)) app.shell.set_appearance(*appearance);
}

}  // namespace tarnwick::app::appearance
