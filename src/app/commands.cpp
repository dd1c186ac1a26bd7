/*
 * Answers the pages' calls from one constant table that pairs each name with when it replies, the
 * arguments it declares and the body that runs. `dispatch` finds the row by name and runs its
 * body, which decodes any arguments, calls the operation and settles the reply. `command_table`
 * gives the same rows, without their bodies, to outside readers. A body whose decoding fails just
 * returns, because `decode` has already rejected the call and a second reply would be wrong.
 */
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
#include "base/identity.hpp"
#include "base/log.hpp"
#include "engine/config.hpp"
#include "platform/blocking.hpp"

namespace tarnwick::app {

namespace {

using args::Any;
using args::kNoArguments;
using args::Number;
using args::OptionalText;
using args::Text;
using platform::Invocation;

// Replies null when the operation worked and its text when it failed.
template <class E>
void settle_reply(platform::Reply& reply, const std::expected<void, E>& outcome) {
  if (outcome) {
    reply.resolve(nullptr);
  } else {
    reply.reject(outcome.error());
  }
}

// For a body that still holds its call. Once the reply has been moved out into a callback, only
// `settle_reply` will do. `E` is left open so that each operation's own error type goes to
// `reject` unchanged.
template <class E>
void settle(Invocation& call, const std::expected<void, E>& outcome) {
  if (outcome) {
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject(outcome.error());
  }
}

using Body = void (*)(App&, Invocation&, const BlockingWork&);
using Declares = std::vector<args::Declared> (*)();

// Turns a signature constant into a plain function pointer, so that rows whose signatures have
// different types fit into one array. The vector is built only when the pointer is called, since a
// constexpr table cannot hold a vector's heap memory.
template <const auto& signature>
std::vector<args::Declared> declares() {
  return args::declared(signature);
}

// One row of the table. `when` only informs the readers of `command_table`: `dispatch` does not
// act on it, so it has to be kept in agreement with what the body really does. The body is a plain
// function pointer, so a lambda used as one can capture nothing and works from its three
// parameters.
struct Command {
  std::string_view name;
  When when;
  Declares arguments;
  Body body;
};

// The arguments of the synchronous commands; the asynchronous ones declare theirs beside their bodies.
constexpr args::Signature<Any> kValueArgument{{"value"}};
constexpr args::Signature<Number> kHeightArgument{{"height"}};
constexpr args::Signature<OptionalText> kTabArgument{{"tab"}};
constexpr args::Signature<OptionalText> kLocaleArgument{{"locale"}};
constexpr args::Signature<Text> kAcceleratorArgument{{"accelerator"}};
constexpr args::Signature<Text> kTargetArgument{{"target"}};
constexpr args::Signature<Text> kUrlArgument{{"url"}};
// Both arguments are text, so only their order tells them apart: `page_error` takes the page from
// position 0 and the message from position 1. Swapping them here would still compile and would mix
// up the log line.
constexpr args::Signature<Text, Text> kPageErrorArguments{{"page"}, {"message"}};

// A page's own account of a failure, on one log line: its line breaks and other control characters become
// blanks, so a page cannot write lines that look like the program's own, and it is cut to a sane length.
std::string one_log_line(std::string_view text) {
  constexpr std::size_t kLimit = 4000;
  // The limit counts bytes, and `text[end]` is the first byte left out. If that is a UTF-8
  // continuation byte, the cut would split a character, so `end` steps back to the character's
  // first byte. With a three-byte character at bytes 3998 to 4000, `end` goes from 4000 through
  // 3999 to 3998 and the whole character is dropped. A text of 4000 bytes or fewer is not
  // shortened.
  std::size_t end = std::min(text.size(), kLimit);
  // Never in the middle of a character: a day file that is not UTF-8 is left out of the log export.
  while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string line;
  // The cast matters where `char` is signed: the bytes of non-ASCII characters would be negative
  // there, count as below 0x20 and turn into blanks. Each control byte becomes one blank, so the
  // length stays the same.
  for (char c : text.substr(0, end)) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  return line;
}

// Every command the pages may call. Synchronous ones reply before they return, on the main thread; the
// asynchronous ones (bodies.hpp) reply later from the blocking pool.
constexpr std::array kCommands{
    // --- the engine's work, asynchronous
    Command{"beam", When::Later, declares<beam::kBeamArguments>, beam::beam},
    Command{"list_hosts", When::Later, declares<kNoArguments>, beam::list_hosts},
    Command{"clipboard_image", When::Later, declares<kNoArguments>, beam::clipboard_image},
    Command{"clipboard_preview", When::Later, declares<kNoArguments>, beam::clipboard_preview},
    Command{"diagnose", When::Later, declares<beam::kDiagnoseArguments>, beam::diagnose},
    Command{"test_host", When::Later, declares<beam::kTestHostArguments>, beam::test_host},
    Command{"host_storage", When::Later, declares<beam::kHostStorageArguments>, beam::host_storage},
    Command{"host_cleanup", When::Later, declares<beam::kHostCleanupArguments>, beam::host_cleanup},
    Command{"install_pubkey", When::Later, declares<beam::kInstallPubkeyArguments>, beam::install_pubkey},
    Command{"update_check", When::Later, declares<kNoArguments>, update_check},
    Command{"update_install", When::Later, declares<kNoArguments>, update_install},

    // --- synchronous
    Command{"update_available", When::Now, declares<kNoArguments>,
            [](App&, Invocation& call, const BlockingWork&) {
              call.reply.resolve(updates::to_json(updates::update_available()));
            }},
    Command{"get_config", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              auto document = stored_config(app);
              if (document) {
                call.reply.resolve(*document);
              } else {
                call.reply.reject(document.error());
              }
            }},
    Command{"set_config", When::Now, declares<kValueArgument>,
            [](App& app, Invocation& call, const BlockingWork&) {
              // The constant decoded here has to be the one the row names in `declares`. Nothing
              // ties the two together, so changing just one can still compile, and the table would
              // then misreport what the command reads.
              auto args = args::decode(call, kValueArgument);
              if (!args) return;
              // The decoded value is a pointer into `call.args`, not a copy, so this reference
              // holds only as long as the call's arguments do. It is used here only before the
              // reply is settled.
              const nlohmann::json& value = *std::get<0>(*args);
              auto stored = store_config(app, value);
              // Starting at login follows the switch as soon as the pages store it.
              if (stored) autostart::follow(value, running_program(app));
              // The frames follow what the pages show, stored or not (an onboarding restart stores nothing).
              appearance::follow(app, value);
              // The reply tells only whether storing worked. `autostart::follow` logs its own
              // failure and returns nothing, so trouble with the login entry does not turn a
              // stored document into a rejection.
              settle(call, stored);
            }},
    Command{"first_run_done", When::Now, declares<kValueArgument>,
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kValueArgument);
              if (!args) return;
              const nlohmann::json& value = *std::get<0>(*args);
              // As in `set_config`, a failure here leaves the login entry alone, while the frames
              // follow the value either way. The outcome is kept in `stored` so that the reply can
              // come last.
              auto stored = finish_first_run(app, value);
              if (stored) autostart::follow(value, running_program(app));
              appearance::follow(app, value);
              settle(call, stored);
            }},
    Command{"config_notice", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) { call.reply.resolve(take_config_notice(app)); }},
    Command{"read_logs", When::Now, declares<kNoArguments>,
            [](App&, Invocation& call, const BlockingWork&) { call.reply.resolve(log::read_logs()); }},
    Command{"log_dir", When::Now, declares<kNoArguments>,
            [](App&, Invocation& call, const BlockingWork&) { call.reply.resolve(log::log_dir()); }},
    Command{"clear_logs", When::Now, declares<kNoArguments>,
            [](App&, Invocation& call, const BlockingWork&) {
              log::clear_logs();
              call.reply.resolve(nullptr);
            }},
    // Later: the opener's verdict (did xdg-open find a file manager?) takes until it ends.
    Command{"open_log_dir", When::Later, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              // `call` is only borrowed, so the reply is moved into the second lambda, which
              // answers after this body has returned. That lambda is `mutable` because
              // `settle_reply` needs a reply it may change. The first lambda captures nothing, so
              // the blocking work is handed no application state.
              platform::run_blocking(
                  app.shell, "open_log_dir", [] { return openers::open_log_dir(); },
                  [reply = std::move(call.reply)](platform::Outcome<std::expected<void, std::string>> outcome) mutable {
                    // There are two layers of failure. An empty outcome means that the work gave
                    // no result at all, so a fixed text stands in for it. Otherwise the outcome
                    // holds the opener's own verdict, whose error text is passed on.
                    if (!outcome) {
                      reply.reject(std::string("the opener could not be run"));
                    } else {
                      settle_reply(reply, *outcome);
                    }
                  });
            }},
    Command{"page_error", When::Now, declares<kPageErrorArguments>,
            [](App&, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kPageErrorArguments);
              if (!args) return;
              // Both texts come from the page, so both are filtered, and each may take up to 4000
              // bytes of the line.
              log::write("ERROR", "page " + one_log_line(std::get<0>(*args)) +
                                      " could not be shown: " + one_log_line(std::get<1>(*args)));
              call.reply.resolve(nullptr);
            }},
    Command{"show_popover", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              show_panel(app);
              call.reply.resolve(nullptr);
            }},
    Command{"hide_popover", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              hide_popover(app);
              call.reply.resolve(nullptr);
            }},
    Command{"resize_popover", When::Now, declares<kHeightArgument>,
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kHeightArgument);
              if (!args) return;
              resize_popover(app, std::get<0>(*args));
              call.reply.resolve(nullptr);
            }},
    Command{"hud_open", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              hud_open(app);
              call.reply.resolve(nullptr);
            }},
    Command{"open_preferences", When::Now, declares<kTabArgument>,
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kTabArgument);
              if (!args) return;
              const std::optional<std::string>& tab = std::get<0>(*args);
              // The view points into the string held by `args`, which lives until this body ends,
              // so it must not be kept beyond the call without a copy. An empty string counts as a
              // tab that was given; only a missing key or null becomes `nullopt`.
              settle(call, open_preferences(app, tab ? std::optional<std::string_view>(*tab) : std::nullopt));
            }},
    Command{"preferences_ready", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              show_preferences_window(app, kShowReady);
              call.reply.resolve(nullptr);
            }},
    Command{"refresh_tray_menu", When::Now, declares<kLocaleArgument>,
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kLocaleArgument);
              if (!args) return;
              const std::optional<std::string>& locale = std::get<0>(*args);
              // Presence decides here too: an empty locale is passed on as a given one. The view
              // again borrows from `args`.
              refresh_tray_menu(app, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
              call.reply.resolve(nullptr);
            }},
    Command{"set_hotkey", When::Now, declares<kAcceleratorArgument>,
            [](App& app, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kAcceleratorArgument);
              if (!args) return;
              // A refusal says what is in force instead: the default, or nothing when it was refused too.
              if (auto set = set_hotkey(app, std::get<0>(*args)); set) {
                call.reply.resolve(nullptr);
              } else {
                // `set` stays in scope in this branch, so its error can be used. The text is built
                // after the attempt, from the application's state as `set_hotkey` left it.
                call.reply.reject(refusal_reply(app, set.error()));
              }
            }},
    Command{"hotkey_status", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) { call.reply.resolve(shortcut_status(app)); }},
    Command{"open_terminal", When::Now, declares<kTargetArgument>,
            [](App&, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kTargetArgument);
              if (!args) return;
              // The opener's result is awaited on the main thread, and its error text becomes the
              // rejection.
              settle(call, openers::open_terminal(std::get<0>(*args)));
            }},
    Command{"open_url", When::Now, declares<kUrlArgument>,
            [](App&, Invocation& call, const BlockingWork&) {
              auto args = args::decode(call, kUrlArgument);
              if (!args) return;
              // No result is taken from the opener, so the null reply says that the URL was handed
              // over, not that anything opened.
              openers::open_url(std::get<0>(*args));
              call.reply.resolve(nullptr);
            }},
    Command{"send_feedback", When::Now, declares<kNoArguments>,
            [](App&, Invocation& call, const BlockingWork&) {
              openers::send_feedback();
              call.reply.resolve(nullptr);
            }},
    Command{"quit_app", When::Now, declares<kNoArguments>,
            [](App& app, Invocation& call, const BlockingWork&) {
              // The reply follows this call, so the page gets an answer only if `quit_app` returns
              // instead of ending the process on the spot.
              quit_app(app);
              call.reply.resolve(nullptr);
            }},
    Command{"app_version", When::Now, declares<kNoArguments>,
            [](App&, Invocation& call, const BlockingWork&) { call.reply.resolve(std::string(identity::kVersion)); }},
};

}  // namespace

bool dispatch(App& app, Invocation& call, const BlockingWork& work) {
  // Names are compared exactly, case included, and the first match wins: a second row with the
  // same name would never run.
  auto command =
      std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.name == call.name; });
  if (command == kCommands.end()) return false;
  // The result true means that the call was taken, not that it succeeded: one rejected for its
  // arguments returns true as well.
  command->body(app, call, work);
  return true;
}

bool dispatch(App& app, Invocation& call) { return dispatch(app, call, real_work()); }

// Rows come in the table's order. The names and keys are views of string literals and stay valid
// for the whole run, while the argument lists are built anew on each call.
std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> table;
  for (const Command& command : kCommands) table.push_back({command.name, command.when, command.arguments()});
  return table;
}

}  // namespace tarnwick::app
