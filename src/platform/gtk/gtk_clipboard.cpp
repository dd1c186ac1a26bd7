#include "platform/gtk/gtk_clipboard.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/guarded.hpp"
#include "platform/gtk/post.hpp"

namespace tarnwick::platform {

namespace {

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
  gtk::post_task(context, [work = std::move(work), reply, stage]() mutable {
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

// ---- the image's bytes, as the clipboard's owner sends them

// What the owner sent for its best image format: nothing (no image offered), or the file's bytes.
struct Offered {
  std::vector<std::uint8_t> bytes;
  bool png = false;  // else a format for GdkPixbuf's loaders
};
using OfferedReply = std::shared_ptr<std::promise<Result<std::optional<Offered>>>>;

GdkAtom png_target() { return gdk_atom_intern_static_string("image/png"); }

std::optional<Offered> copy_offered(GtkSelectionData* data, bool png) {
  const gint length = gtk_selection_data_get_length(data);
  if (length <= 0) return std::nullopt;
  const guchar* bytes = gtk_selection_data_get_data(data);
  return Offered{std::vector<std::uint8_t>(bytes, bytes + length), png};
}

void on_other_image(GtkClipboard*, GtkSelectionData* data, gpointer reply_data) {
  std::unique_ptr<OfferedReply> reply(static_cast<OfferedReply*>(reply_data));
  gtk::guarded([&] { (*reply)->set_value(copy_offered(data, false)); });
}

// The first target GdkPixbuf has a loader for, in the owner's order of preference.
std::optional<GdkAtom> loadable_target(GdkAtom* targets, gint count) {
  std::vector<std::string> known;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f != nullptr; f = f->next) {
    gchar** types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
    for (gchar** t = types; t != nullptr && *t != nullptr; ++t) known.emplace_back(*t);
    g_strfreev(types);
  }
  g_slist_free(formats);
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    const bool loadable = std::find(known.begin(), known.end(), name) != known.end();
    g_free(name);
    if (loadable) return targets[i];
  }
  return std::nullopt;
}

void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer reply_data) {
  gtk::guarded([&] {
    auto* reply = static_cast<OfferedReply*>(reply_data);
    auto target = targets != nullptr ? loadable_target(targets, count) : std::nullopt;
    if (!target) {
      (*reply)->set_value(std::nullopt);
      delete reply;
      return;
    }
    gtk_clipboard_request_contents(clipboard, *target, on_other_image, reply);
  });
}

// Screenshot tools offer PNG, so it is asked for straight away; only an owner without it costs the round
// trip that lists its formats.
void on_png(GtkClipboard* clipboard, GtkSelectionData* data, gpointer reply_data) {
  gtk::guarded([&] {
    auto* reply = static_cast<OfferedReply*>(reply_data);
    if (auto offered = copy_offered(data, true)) {
      (*reply)->set_value(std::move(offered));
      delete reply;
      return;
    }
    gtk_clipboard_request_targets(clipboard, on_targets, reply);
  });
}

// ---- decoding, on the reader's thread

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

// PNG goes straight into the RGBA buffer; other formats through a GdkPixbuf loader and one conversion.
SharedImage decode(const Offered& offered, GtkSystemClipboard::PngDecoder decode_png) {
  if (offered.png) {
    if (auto image = decode_png(offered.bytes)) {
      return std::make_shared<const RgbaImage>(std::move(*image));
    }
    // Some owners answer every image type with the one format they hold: let the loaders recognise it.
  }
  const auto loader = gtk::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), offered.bytes.data(), offered.bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);  // always, or the loader complains when freed
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  std::optional<RgbaImage> image = pixbuf != nullptr ? to_rgba(pixbuf) : std::nullopt;
  return image ? std::make_shared<const RgbaImage>(std::move(*image)) : nullptr;
}

// The X window that owns the CLIPBOARD selection now (None without an X display). A new owner is new content
// even before its XFixes notice has come through the main loop.
Window selection_owner() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return None;
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"));
}

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text) {
  gtk::guarded([&] {
    const auto* owned = static_cast<const std::string*>(text);
    gtk_selection_data_set_text(selection, owned->c_str(), static_cast<gint>(owned->size()));
  });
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
  const bool taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide_text, forget_text, owned);
  gtk_target_table_free(targets, count);
  if (!taken) delete owned;  // GTK keeps the callbacks only when it succeeds
  return taken;
}

}  // namespace

// The decoded image for one content of the clipboard. Content is told apart by the owner-change count (from
// XFixes, bumped on the main thread) together with the owner's window: either changing means new content.
struct GtkSystemClipboard::Cache {
  struct Entry {
    std::uint64_t changes;
    Window owner;
    std::shared_future<Result<SharedImage>> image;  // ready once decoded; a failed read is never kept
  };

  std::mutex mutex;
  std::uint64_t changes = 0;
  gulong watcher = 0;    // the owner-change handler, once connected (main thread only)
  bool tracked = false;  // the display reports owner changes; without that nothing is kept
  std::optional<Entry> entry;

  void forget() {
    std::lock_guard lock(mutex);
    ++changes;
    entry.reset();  // the pixels go with the last reader still holding them
  }
};

GtkSystemClipboard::GtkSystemClipboard(PngDecoder decode_png, GMainContext* context, std::chrono::milliseconds wait)
    : decode_png_(decode_png),
      context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      wait_(wait),
      cache_(std::make_shared<Cache>()) {}

GtkSystemClipboard::~GtkSystemClipboard() {
  // The handler holds its own reference to the cache, so it may stay connected safely; it is disconnected
  // when this thread may touch GTK (no loop runs elsewhere), as when a test ends.
  if (g_main_context_acquire(context_)) {
    if (GtkClipboard* clipboard = system_clipboard(); clipboard != nullptr && cache_->watcher != 0) {
      g_signal_handler_disconnect(clipboard, cache_->watcher);
    }
    g_main_context_release(context_);
  }
  g_main_context_unref(context_);
}

namespace {

// What the main loop answers a reader: the image known for the clipboard's current content (ready or being
// decoded by another reader), or the bytes this reader is to decode for everyone.
struct Ticket {
  std::shared_future<Result<SharedImage>> shared;
  std::future<Result<std::optional<Offered>>> offered;
  std::shared_ptr<std::promise<Result<SharedImage>>> decoded;  // set when this reader decodes
  std::uint64_t changes = 0;
  Window owner = None;
};

Error no_answer() { return clipboard_error("no answer from the clipboard in time"); }

}  // namespace

Result<SharedImage> GtkSystemClipboard::read_image() {
  auto ticket =
      call_on_main_loop<Ticket>(context_, wait_, [cache = cache_](std::shared_ptr<std::promise<Result<Ticket>>> reply) {
        GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) {
          reply->set_value(std::unexpected(clipboard_error("no display")));
          return;
        }
        if (cache->watcher == 0) {
          cache->tracked = gdk_display_supports_selection_notification(gdk_display_get_default());
          auto on_owner_change = +[](GtkClipboard*, GdkEvent*, gpointer data) {
            gtk::guarded([&] { (*static_cast<std::shared_ptr<Cache>*>(data))->forget(); });
          };
          cache->watcher = g_signal_connect_data(
              clipboard, "owner-change", G_CALLBACK(on_owner_change), new std::shared_ptr<Cache>(cache),
              [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Cache>*>(p); }, GConnectFlags{});
        }
        const Window owner = selection_owner();
        Ticket answer;
        {
          std::lock_guard lock(cache->mutex);
          const auto& entry = cache->entry;
          if (cache->tracked && entry && entry->changes == cache->changes && entry->owner == owner) {
            answer.shared = entry->image;
            reply->set_value(std::move(answer));
            return;
          }
          answer.decoded = std::make_shared<std::promise<Result<SharedImage>>>();
          answer.changes = cache->changes;
          answer.owner = owner;
          if (cache->tracked) cache->entry = Cache::Entry{cache->changes, owner, answer.decoded->get_future().share()};
        }
        auto offered = std::make_shared<std::promise<Result<std::optional<Offered>>>>();
        answer.offered = offered->get_future();
        // The transfer runs on the main loop in pieces as the owner sends them; the callback always comes.
        gtk_clipboard_request_contents(clipboard, png_target(), on_png, new OfferedReply(std::move(offered)));
        reply->set_value(std::move(answer));
      });
  if (!ticket) return std::unexpected(ticket.error());

  if (!ticket->decoded) {
    // Another reader transfers and decodes it and always settles the result, whatever happens.
    return ticket->shared.get();
  }
  Result<SharedImage> image = std::unexpected(no_answer());
  try {
    if (ticket->offered.wait_for(wait_) == std::future_status::ready) {
      auto offered = ticket->offered.get();
      if (!offered) {
        image = std::unexpected(offered.error());
      } else {
        image = *offered ? decode(**offered, decode_png_) : nullptr;
      }
    }
  } catch (const std::future_error&) {
    image = std::unexpected(clipboard_error("the clipboard request was dropped"));
  } catch (const std::bad_alloc&) {
    image = nullptr;  // an image too large to hold is one we cannot read
  }
  if (!image) {
    // A failed read is not kept: the next reader tries again.
    std::lock_guard lock(cache_->mutex);
    if (cache_->entry && cache_->entry->changes == ticket->changes && cache_->entry->owner == ticket->owner) {
      cache_->entry.reset();
    }
  }
  ticket->decoded->set_value(image);
  return image;
}

Result<void> GtkSystemClipboard::write_text(std::string_view text) {
  return call_on_main_loop<void>(
      context_, wait_,
      [text = std::string(text), cache = cache_](std::shared_ptr<std::promise<Result<void>>> reply) mutable {
        GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) {
          reply->set_value(std::unexpected(clipboard_error("no display")));
          return;
        }
        cache->forget();  // ours now, whatever the owner-change notice says later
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
