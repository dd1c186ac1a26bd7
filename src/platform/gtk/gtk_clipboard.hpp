// The system clipboard (the X11 CLIPBOARD selection) through GTK. GTK belongs to the thread that runs its
// main loop, so each call is posted to that loop's GLib context and the calling thread waits for the answer:
// call it from the blocking pool, never from the main thread (that fails at once rather than deadlocking).
// The loop must hold its context while it runs, as gtk_main, g_main_loop_run and g_application_run do: a
// context that nobody holds means no loop is running, and calls then fail at once instead of waiting.
// Only the image's bytes cross the main loop, as the owner sends them; decoding happens on the caller's
// thread, so a huge image never stalls the commands that the main loop serves meanwhile.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/clipboard.hpp"

namespace tarnwick::platform {

class GtkSystemClipboard final : public Clipboard {
 public:
  // Decodes a PNG file's bytes straight into RGBA (nothing when they are not a PNG it can read). The engine's
  // own codec is faster than a GdkPixbuf loader and its conversion; the platform does not link the engine.
  using PngDecoder = std::optional<RgbaImage> (*)(std::span<const std::uint8_t> bytes);

  // context: the GLib context GTK's main loop runs (nullptr for the default one). wait: how long a call
  // waits for the main loop and the clipboard's owner before it gives up with Error::Clipboard.
  explicit GtkSystemClipboard(PngDecoder decode_png, GMainContext* context = nullptr,
                              std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~GtkSystemClipboard() override;
  GtkSystemClipboard(const GtkSystemClipboard&) = delete;
  GtkSystemClipboard& operator=(const GtkSystemClipboard&) = delete;

  // Any image format GdkPixbuf can load (image/png first, as screenshot tools offer it), as RGBA. The image
  // is read and decoded once for what the clipboard holds and shared by every read until the clipboard's
  // owner changes (XFixes tells us), so the popover's look and the beam after it cost one transfer. Readers
  // that come while it is being decoded wait for that decode rather than starting their own.
  Result<SharedImage> read_image() override;
  // The text stays on the clipboard while the program runs (we own the selection and answer requests from
  // the main loop), and is handed to a clipboard manager, when one runs, so it survives the program.
  Result<void> write_text(std::string_view text) override;

 private:
  struct Cache;  // shared with main-loop tasks and the owner-change handler, which may outlive this object

  PngDecoder decode_png_;
  GMainContext* context_;
  std::chrono::milliseconds wait_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace tarnwick::platform
