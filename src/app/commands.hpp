// The command dispatcher: every call a page makes arrives here by name with its JSON arguments. Unknown
// names are declined, and the shell rejects them with its own not-found error. Every window may call every
// command; what reaches the bridge at all is the shell's concern.
#pragma once

#include "app/app.hpp"
#include "app/commands/bodies.hpp"
#include "platform/bridge.hpp"

namespace tarnwick::app {

// Takes the call and replies (now, or later from the blocking pool) and returns true; returns false for a
// name that is not in the table, leaving the reply to the shell. Main thread.
bool dispatch(App& app, platform::Invocation& call);
// The same with other blocking work in place of the engine's (tests).
bool dispatch(App& app, platform::Invocation& call, const BlockingWork& work);

}  // namespace tarnwick::app
