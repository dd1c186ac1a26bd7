/*
 * Hands each task to a one-shot GLib source, which owns the heap copy until it has run or been
 * dropped.
 */
#include "platform/gtk/post.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/gtk/guarded.hpp"

namespace tarnwick::platform::gtk {

namespace {

gboolean run_task(gpointer data) {
  guarded([&] { (*static_cast<Task*>(data))(); });
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void post_task(GMainContext* context, Task task, std::optional<std::chrono::milliseconds> delay) {
  // A delay of -5 ms becomes 0; cast unclamped to guint, it would wrap to about 49 days.
  GSource* source =
      delay ? g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay->count()))) : g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), delete_task);
  g_source_attach(source, context);
  // The context keeps its own reference from the attach on.
  g_source_unref(source);
}

}  // namespace tarnwick::platform::gtk
