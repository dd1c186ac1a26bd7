#include "platform/gtk/view_clear_repaint.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/guarded.hpp"

namespace tarnwick::platform::gtk {

namespace {

// Set on a view while its repaint is under way.
constexpr const char* kUnderWay = "tarnwick-clear-repaint";

// A page whose document is being replaced answers only when the old one is collected, seconds later: the view
// gets its size back by then all the same.
constexpr guint kAnswerLimitMs = 500;

// One repaint under way: ended by the page's answer or the limit, whichever comes first.
struct Repaint {
  GRef<WebKitWebView> view;
  guint limit = 0;
  bool ended = false;

  void end() {
    if (std::exchange(ended, true)) return;
    if (limit) g_source_remove(std::exchange(limit, 0));
    g_object_set_data(G_OBJECT(view.get()), kUnderWay, nullptr);
    // Back to the size its window gives it (which may have changed meanwhile), into a new store again.
    gtk_widget_queue_resize(GTK_WIDGET(view.get()));
  }
};

using Held = std::shared_ptr<Repaint>;

}  // namespace

void repaint_from_clear(WebKitWebView* view) {
  GObject* object = G_OBJECT(view);
  if (g_object_get_data(object, kUnderWay)) return;
  g_object_set_data(object, kUnderWay, GINT_TO_POINTER(1));
  GtkAllocation own;
  gtk_widget_get_allocation(GTK_WIDGET(view), &own);
  GtkAllocation taller = own;
  taller.height += 1;
  gtk_widget_size_allocate(GTK_WIDGET(view), &taller);

  auto repaint = std::make_shared<Repaint>(Repaint{.view = GRef<WebKitWebView>::ref(view)});
  repaint->limit = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kAnswerLimitMs,
      [](gpointer data) -> gboolean {
        guarded([&] {
          Repaint& held = **static_cast<Held*>(data);
          held.limit = 0;  // this source ends with this call
          held.end();
        });
        return G_SOURCE_REMOVE;
      },
      new Held(repaint), [](gpointer data) { delete static_cast<Held*>(data); });
  webkit_web_view_call_async_javascript_function(
      view, kTwoFramesScript.data(), static_cast<gssize>(kTwoFramesScript.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Held> held(static_cast<Held*>(data));
        guarded([&] {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
          (*held)->end();
        });
      },
      new Held(repaint));
}

}  // namespace tarnwick::platform::gtk
