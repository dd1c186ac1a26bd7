// The one way a task reaches a GLib main loop from any thread. Internal to src/platform/gtk.
#pragma once

#include <glib.h>

#include <chrono>
#include <optional>

#include "platform/main_loop.hpp"

namespace tarnwick::platform::gtk {

// Queues `task` on `context` (nullptr: the default one, which GTK's loop runs), after `delay` when one is
// given, and runs it there through guarded(). Immediate and delayed tasks share one priority
// (G_PRIORITY_DEFAULT), so they run in the order they fall due. Unlike g_main_context_invoke it never runs
// the task on the calling thread, which would put GTK calls on a worker whenever the loop is between runs.
void post_task(GMainContext* context, Task task, std::optional<std::chrono::milliseconds> delay = std::nullopt);

}  // namespace tarnwick::platform::gtk
