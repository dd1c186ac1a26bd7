#include "app/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/hud.hpp"
#include "app/panels.hpp"
#include "app/startup.hpp"
#include "engine/identity.hpp"

namespace tarnwick::app {

namespace {

// A missing or ill-typed argument: the text names the key, the command and what was wrong.
std::string argument_error(std::string_view key, std::string_view command, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(problem);
}

std::optional<double> read_number(platform::Invocation& call, std::string_view key) {
  const auto& args = call.args;
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    call.reply.reject(argument_error(key, call.name, "missing required key " + std::string(key)));
    return std::nullopt;
  }
  if (!it->is_number()) {
    call.reply.reject(argument_error(key, call.name, "expected a number, found " + std::string(it->type_name())));
    return std::nullopt;
  }
  return it->get<double>();
}

using Body = void (*)(App&, platform::Invocation&);

struct Command {
  std::string_view name;
  Body body;
};

// The shell's own commands. The engine, Preferences, tray, shortcut, update and opener commands join this
// table as their parts land.
constexpr std::array kCommands{
    Command{"show_popover", [](App& app, platform::Invocation& call) {
              show_panel(app);
              call.reply.resolve(nullptr);
            }},
    Command{"hide_popover", [](App& app, platform::Invocation& call) {
              hide_popover(app);
              call.reply.resolve(nullptr);
            }},
    Command{"resize_popover", [](App& app, platform::Invocation& call) {
              auto height = read_number(call, "height");
              if (!height) return;
              resize_popover(app, *height);
              call.reply.resolve(nullptr);
            }},
    Command{"hud_open", [](App& app, platform::Invocation& call) {
              hud_open(app);
              call.reply.resolve(nullptr);
            }},
    Command{"quit_app", [](App& app, platform::Invocation& call) {
              quit_app(app);
              call.reply.resolve(nullptr);
            }},
    Command{"app_version", [](App&, platform::Invocation& call) {
              call.reply.resolve(std::string(identity::kVersion));
            }},
};

}  // namespace

bool dispatch(App& app, platform::Invocation& call) {
  auto command = std::find_if(kCommands.begin(), kCommands.end(),
                              [&](const Command& c) { return c.name == call.name; });
  if (command == kCommands.end()) return false;
  command->body(app, call);
  return true;
}

}  // namespace tarnwick::app
