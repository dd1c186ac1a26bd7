// The command dispatcher: every call a page makes arrives here by name with its JSON arguments. Unknown
// names are declined, and the shell rejects them with its own not-found error.
#pragma once

#include "app/app.hpp"
#include "platform/bridge.hpp"

namespace tarnwick::app {

// Takes the call and replies (now, or later from a task) and returns true; returns false for a name that
// is not in the table, leaving the reply to the shell.
bool dispatch(App& app, platform::Invocation& call);

}  // namespace tarnwick::app
