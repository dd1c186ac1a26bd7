#include "app/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/appearance.hpp"
#include "app/autostart.hpp"
#include "app/commands/arguments.hpp"
#include "app/first_run.hpp"
#include "app/hud.hpp"
#include "app/openers.hpp"
#include "app/panels.hpp"
#include "app/preferences.hpp"
#include "app/shortcut.hpp"
#include "app/startup.hpp"
#include "app/tray_menu.hpp"
#include "app/updates/updates.hpp"
#include "engine/config.hpp"
#include "engine/identity.hpp"
#include "engine/log.hpp"

namespace tarnwick::app {

namespace {

using args::Any;
using args::Number;
using args::OptionalText;
using args::Text;
using platform::Invocation;

// Replies null when the operation worked and its text when it failed.
template <class E>
void settle(Invocation& call, const std::expected<void, E>& outcome) {
  if (outcome) {
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject(outcome.error());
  }
}

using Body = void (*)(App&, Invocation&, const BlockingWork&);

struct Command {
  std::string_view name;
  Body body;
};

// Every command the pages may call. Synchronous ones reply before they return, on the main thread; the
// asynchronous ones (bodies.hpp) reply later from the blocking pool.
constexpr std::array kCommands{
    // --- the engine's work, asynchronous
    Command{"beam", beam::beam},
    Command{"list_hosts", beam::list_hosts},
    Command{"clipboard_image", beam::clipboard_image},
    Command{"clipboard_preview", beam::clipboard_preview},
    Command{"diagnose", beam::diagnose},
    Command{"test_host", beam::test_host},
    Command{"host_storage", beam::host_storage},
    Command{"host_cleanup", beam::host_cleanup},
    Command{"install_pubkey", beam::install_pubkey},
    Command{"update_check", update_check},
    Command{"update_install", update_install},

    // --- synchronous
    Command{"update_available",
            [](App&, Invocation& call, const BlockingWork&) {
              call.reply.resolve(updates::to_json(updates::update_available()));
            }},
    Command{"get_config",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto document = stored_config(app);
              if (document) {
                call.reply.resolve(*document);
              } else {
                call.reply.reject(document.error());
              }
            }},
    Command{"set_config",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, Any{"value"});
              if (!args) return;
              const nlohmann::json& value = *std::get<0>(*args);
              auto stored = store_config(app, value);
              // Starting at login follows the switch as soon as the pages store it.
              if (stored) autostart::follow(value, running_program(app));
              // The frames follow what the pages show, stored or not (an onboarding restart stores nothing).
              appearance::follow(app, value);
              settle(call, stored);
            }},
    Command{"first_run_done",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, Any{"value"});
              if (!args) return;
              const nlohmann::json& value = *std::get<0>(*args);
              auto stored = finish_first_run(app, value);
              if (stored) autostart::follow(value, running_program(app));
              appearance::follow(app, value);
              settle(call, stored);
            }},
    Command{"config_notice",
            [](App& app, Invocation& call, const BlockingWork&) { call.reply.resolve(take_config_notice(app)); }},
    Command{"read_logs", [](App&, Invocation& call, const BlockingWork&) { call.reply.resolve(log::read_logs()); }},
    Command{"log_dir", [](App&, Invocation& call, const BlockingWork&) { call.reply.resolve(log::log_dir()); }},
    Command{"clear_logs",
            [](App&, Invocation& call, const BlockingWork&) {
              log::clear_logs();
              call.reply.resolve(nullptr);
            }},
    Command{"open_log_dir",
            [](App&, Invocation& call, const BlockingWork&) {
              log::open_log_dir();
              call.reply.resolve(nullptr);
            }},
    Command{"show_popover",
            [](App& app, Invocation& call, const BlockingWork&) {
              show_panel(app);
              call.reply.resolve(nullptr);
            }},
    Command{"hide_popover",
            [](App& app, Invocation& call, const BlockingWork&) {
              hide_popover(app);
              call.reply.resolve(nullptr);
            }},
    Command{"resize_popover",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, Number{"height"});
              if (!args) return;
              resize_popover(app, std::get<0>(*args));
              call.reply.resolve(nullptr);
            }},
    Command{"hud_open",
            [](App& app, Invocation& call, const BlockingWork&) {
              hud_open(app);
              call.reply.resolve(nullptr);
            }},
    Command{"open_preferences",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, OptionalText{"tab"});
              if (!args) return;
              const std::optional<std::string>& tab = std::get<0>(*args);
              settle(call, open_preferences(app, tab ? std::optional<std::string_view>(*tab) : std::nullopt));
            }},
    Command{"preferences_ready",
            [](App& app, Invocation& call, const BlockingWork&) {
              show_preferences_window(app, kShowReady);
              call.reply.resolve(nullptr);
            }},
    Command{"refresh_tray_menu",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, OptionalText{"locale"});
              if (!args) return;
              const std::optional<std::string>& locale = std::get<0>(*args);
              refresh_tray_menu(app, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
              call.reply.resolve(nullptr);
            }},
    Command{"set_hotkey",
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, Text{"accelerator"});
              if (!args) return;
              // A refusal says what is in force instead: the default, or nothing when it was refused too.
              if (auto set = set_hotkey(app, std::get<0>(*args)); set) {
                call.reply.resolve(nullptr);
              } else {
                call.reply.reject(refusal_reply(app, set.error()));
              }
            }},
    Command{"hotkey_status",
            [](App& app, Invocation& call, const BlockingWork&) { call.reply.resolve(shortcut_status(app)); }},
    Command{"open_terminal",
            [](App&, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, Text{"target"});
              if (!args) return;
              settle(call, openers::open_terminal(std::get<0>(*args)));
            }},
    Command{"open_url",
            [](App&, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, Text{"url"});
              if (!args) return;
              openers::open_url(std::get<0>(*args));
              call.reply.resolve(nullptr);
            }},
    Command{"send_feedback",
            [](App&, Invocation& call, const BlockingWork&) {
              openers::send_feedback();
              call.reply.resolve(nullptr);
            }},
    Command{"quit_app",
            [](App& app, Invocation& call, const BlockingWork&) {
              quit_app(app);
              call.reply.resolve(nullptr);
            }},
    Command{"app_version",
            [](App&, Invocation& call, const BlockingWork&) {
              call.reply.resolve(std::string(identity::kVersion));
            }},
};

}  // namespace

bool dispatch(App& app, Invocation& call, const BlockingWork& work) {
  auto command = std::find_if(kCommands.begin(), kCommands.end(),
                              [&](const Command& c) { return c.name == call.name; });
  if (command == kCommands.end()) return false;
  command->body(app, call, work);
  return true;
}

bool dispatch(App& app, Invocation& call) { return dispatch(app, call, real_work()); }

}  // namespace tarnwick::app
