#include "platform/gtk/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "engine/log.hpp"

namespace tarnwick::platform {

namespace {

using Task = std::move_only_function<void()>;

gboolean run_task(gpointer data) noexcept {
  try {
    (*static_cast<Task*>(data))();
  } catch (const std::exception& e) {
    log::write("ERROR", std::string("clipboard task threw: ") + e.what());
  } catch (...) {
    log::write("ERROR", "clipboard task threw a non-standard exception");
  }
  return G_SOURCE_REMOVE;
}

// Queues the task on the context, always: unlike g_main_context_invoke it never runs the task on the calling
// thread, which would put GTK calls on a worker whenever the main loop is between runs.
void post(GMainContext* context, Task task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
  g_source_attach(source, context);
  g_source_unref(source);
}

Error clipboard_error(std::string message) { return errors::Clipboard{std::move(message)}; }

// Waiting for a context that no loop runs would only time out: say so at once. The thread that runs the loop
// must not wait for itself either.
std::optional<Error> loop_unavailable(GMainContext* context) {
  if (g_main_context_is_owner(context)) return clipboard_error("the clipboard cannot be waited for on the main thread");
  if (g_main_context_acquire(context)) {
    g_main_context_release(context);
    return clipboard_error("the main loop is not running");
  }
  return std::nullopt;
}

// Posts work to the main loop and waits for the value it promises.
template <class T>
Result<T> call_on_main_loop(GMainContext* context, std::chrono::milliseconds wait,
                            std::move_only_function<void(std::shared_ptr<std::promise<Result<T>>>)> work) {
  if (auto error = loop_unavailable(context)) return std::unexpected(*error);
  auto reply = std::make_shared<std::promise<Result<T>>>();
  auto answer = reply->get_future();
  // Once the caller gives up, the task must not run at all: a write reported as failed must not take the
  // clipboard later, over whatever the user copied in between. A task that already started is waited for.
  enum class Stage { Queued, Started, Abandoned };
  auto stage = std::make_shared<std::atomic<Stage>>(Stage::Queued);
  post(context, [work = std::move(work), reply, stage]() mutable {
    if (stage->exchange(Stage::Started) == Stage::Abandoned) return;
    work(std::move(reply));
  });
  if (answer.wait_for(wait) != std::future_status::ready) {
    const bool started = stage->exchange(Stage::Abandoned) == Stage::Started;
    if (!started || answer.wait_for(wait) != std::future_status::ready) {
      return std::unexpected(clipboard_error("no answer from the clipboard in time"));
    }
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the task ended without answering
    return std::unexpected(clipboard_error("the clipboard request was dropped"));
  }
}

GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;  // null: no image
using PixbufReply = std::shared_ptr<std::promise<Result<Pixbuf>>>;

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<PixbufReply> reply(static_cast<PixbufReply*>(data));
  Pixbuf image(pixbuf != nullptr ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr);
  (*reply)->set_value(std::move(image));
}

// A loaded pixbuf is never changed again, so its pixels can be copied off the main thread.
std::optional<RgbaImage> to_rgba(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      channels != (alpha ? 4 : 3) || width < 0 || height < 0) {
    return std::nullopt;
  }
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guint8* row = source + std::size_t(y) * std::size_t(stride);
    std::uint8_t* out = image.pixels.data() + std::size_t(y) * std::size_t(width) * 4;
    if (alpha) {
      std::memcpy(out, row, std::size_t(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      out[x * 4 + 0] = row[x * 3 + 0];
      out[x * 4 + 1] = row[x * 3 + 1];
      out[x * 4 + 2] = row[x * 3 + 2];
      out[x * 4 + 3] = 255;
    }
  }
  return image;
}

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text) {
  const auto* owned = static_cast<const std::string*>(text);
  gtk_selection_data_set_text(selection, owned->c_str(), static_cast<gint>(owned->size()));
}

void forget_text(GtkClipboard*, gpointer text) { delete static_cast<std::string*>(text); }

// Takes the selection with every text target; the text lives until another owner takes it.
bool own_text(GtkClipboard* clipboard, std::string text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new std::string(std::move(text));
  const bool taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide_text,
                                                 forget_text, owned);
  gtk_target_table_free(targets, count);
  if (!taken) delete owned;  // GTK keeps the callbacks only when it succeeds
  return taken;
}

}  // namespace

GtkSystemClipboard::GtkSystemClipboard(GMainContext* context, std::chrono::milliseconds wait)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())), wait_(wait) {}

GtkSystemClipboard::~GtkSystemClipboard() { g_main_context_unref(context_); }

Result<std::optional<RgbaImage>> GtkSystemClipboard::read_image() {
  auto pixbuf = call_on_main_loop<Pixbuf>(context_, wait_, [](PixbufReply reply) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) {
      reply->set_value(std::unexpected(clipboard_error("no display")));
      return;
    }
    // GTK asks the owner for its formats and converts the best image one; the callback always comes, with
    // nothing when there is no image or it does not decode.
    gtk_clipboard_request_image(clipboard, on_image, new PixbufReply(std::move(reply)));
  });
  if (!pixbuf) return std::unexpected(pixbuf.error());
  if (!*pixbuf) return std::nullopt;
  return to_rgba(pixbuf->get());
}

Result<void> GtkSystemClipboard::write_text(std::string_view text) {
  return call_on_main_loop<void>(
      context_, wait_, [text = std::string(text)](std::shared_ptr<std::promise<Result<void>>> reply) mutable {
        GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) {
          reply->set_value(std::unexpected(clipboard_error("no display")));
          return;
        }
        if (!own_text(clipboard, std::move(text))) {
          reply->set_value(std::unexpected(clipboard_error("could not take ownership of the clipboard")));
          return;
        }
        reply->set_value({});
        // A copy for the clipboard manager, so the text outlives the program. This waits for the manager
        // (when there is none it returns at once), so the caller is answered first.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        gtk_clipboard_store(clipboard);
      });
}

}  // namespace tarnwick::platform
