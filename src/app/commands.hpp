// The command dispatcher: every call a page makes arrives here by name with its JSON arguments. Unknown
// names are declined, and the shell rejects them with its own not-found error. Every window may call every
// command; what reaches the bridge at all is the shell's concern.
#pragma once

#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/commands/arguments.hpp"
#include "app/commands/bodies.hpp"
#include "platform/bridge.hpp"

namespace tarnwick::app {

// Takes the call and replies (now, or later from the blocking pool) and returns true; returns false for a
// name that is not in the table, leaving the reply to the shell. Main thread.
bool dispatch(App& app, platform::Invocation& call);
// The same with other blocking work in place of the engine's (tests).
bool dispatch(App& app, platform::Invocation& call, const BlockingWork& work);

// Whether a command replies before it returns, on the main thread, or later from the blocking pool.
enum class When { Now, Later };

// The table as its readers outside the program see it (the pages keep their command module in step with it).
struct CommandInfo {
  std::string_view name;
  When when;
  std::vector<args::Declared> arguments;
};
std::vector<CommandInfo> command_table();

}  // namespace tarnwick::app
