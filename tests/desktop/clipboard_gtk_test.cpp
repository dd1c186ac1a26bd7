// The GTK clipboard against a real X server: an image that another program (xclip) offers is read through
// it, and the text it writes is what another program reads back while we run. As in the program, this thread
// runs the GTK main loop while a worker thread makes the blocking calls.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/beam/clipboard.hpp"
#include "engine/services/image.hpp"
#include "platform/gtk/gtk_clipboard.hpp"
#include "support/loopback_sshd.hpp"
#include "support/xvfb.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// xclip serving one file as the clipboard's content until another owner takes over (or it is stopped).
class ClipboardOffer {
 public:
  ClipboardOffer(const std::string& mime_type, const std::string& file) {
    std::vector<std::string> args = {"xclip", "-quiet", "-selection", "clipboard", "-t", mime_type, "-i", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // -quiet keeps xclip in the foreground, so the pid is the one serving the selection.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid_, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start xclip: " + message);
    }
  }
  ~ClipboardOffer() {
    ::kill(pid_, SIGTERM);  // it may have left already, having lost the selection
    ::waitpid(pid_, nullptr, 0);
  }
  ClipboardOffer(const ClipboardOffer&) = delete;
  ClipboardOffer& operator=(const ClipboardOffer&) = delete;

 private:
  GPid pid_ = 0;
};

// What `xclip -selection clipboard -o` prints, or nothing when it fails.
std::optional<std::string> xclip_output() {
  gchar* argv[] = {const_cast<gchar*>("xclip"), const_cast<gchar*>("-selection"), const_cast<gchar*>("clipboard"),
                   const_cast<gchar*>("-o"), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

// 64 × 48: opaque red on the left, half-transparent blue on the right, and a gradient row so that a swapped
// channel or row would show.
platform::RgbaImage sample_image() {
  platform::RgbaImage image{64, 48, std::vector<std::uint8_t>(64 * 48 * 4)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
      if (y == 10) {
        p[0] = static_cast<std::uint8_t>(x * 4), p[1] = static_cast<std::uint8_t>(255 - x * 4), p[2] = 7, p[3] = 255;
      } else if (x < 32) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
      } else {
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128;
      }
    }
  }
  return image;
}

class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::Xvfb::shared();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << testing::Xvfb::shared().display();
  }

  // Runs `work` on a worker thread while this thread runs the main loop, and returns when it is done. The
  // worker starts from inside the loop, so the loop is already running when the first call is posted.
  void on_worker(std::function<void()> work) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker;
    std::atomic<bool> finished = false;
    struct Start {
      std::thread* worker;
      std::function<void()>* work;
      GMainLoop* loop;
      std::atomic<bool>* finished;
    } start{&worker, &work, loop, &finished};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Start*>(data);
          *s->worker = std::thread([s] {
            (*s->work)();
            s->finished->store(true);
            g_idle_add(
                [](gpointer l) -> gboolean {
                  g_main_loop_quit(static_cast<GMainLoop*>(l));
                  return G_SOURCE_REMOVE;
                },
                s->loop);
          });
          return G_SOURCE_REMOVE;
        },
        &start);
    // A hung call would otherwise hang the test program; this fails the test instead.
    guint guard = g_timeout_add_seconds(
        60,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    if (finished) g_source_remove(guard);
    ASSERT_TRUE(finished.load()) << "the worker did not finish in time";
    worker.join();
    g_main_loop_unref(loop);
  }

  platform::GtkSystemClipboard clipboard_{services::image::decode_png};
};

TEST_F(GtkClipboardTest, ReadsTheImageAnotherProgramOffers) {
  testing::ScratchFolder folder("clipboard-desktop");
  const auto sample = sample_image();
  const auto file = folder / "offer.png";
  ASSERT_TRUE(services::image::encode_png_file(file, sample.width, sample.height, sample.pixels));
  ClipboardOffer offer("image/png", file.string());

  Result<platform::SharedImage> read = nullptr;
  beam::ClipboardImage seen;
  on_worker([&] {
    // xclip takes the selection a moment after it starts.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      read = clipboard_.read_image();
      if (!read || *read) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    seen = beam::clipboard_image_blocking(clipboard_);
  });

  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(*read) << "no image appeared on the clipboard";
  EXPECT_EQ((*read)->width, 64u);
  EXPECT_EQ((*read)->height, 48u);
  EXPECT_EQ((*read)->pixels, sample.pixels);

  EXPECT_TRUE(seen.present);
  EXPECT_EQ(seen.width, 64u);
  EXPECT_EQ(seen.height, 48u);
  ASSERT_TRUE(seen.thumb);
  EXPECT_TRUE(seen.thumb->starts_with("data:image/png;base64,iVBORw0KGgo"));
}

// 32 × 16, opaque, a colour per column: a second picture to tell apart from the first.
platform::RgbaImage other_image() {
  platform::RgbaImage image{32, 16, std::vector<std::uint8_t>(32 * 16 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<std::uint8_t>(i / 4 % 32 * 8), image.pixels[i + 1] = 200, image.pixels[i + 2] = 3;
    image.pixels[i + 3] = 255;
  }
  return image;
}

// Reads until the clipboard holds an image `width` wide (xclip takes the selection a moment after it starts).
Result<platform::SharedImage> read_until(platform::Clipboard& clipboard, std::uint32_t width) {
  Result<platform::SharedImage> read = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    read = clipboard.read_image();
    if (!read || (*read && (*read)->width == width)) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return read;
}

TEST_F(GtkClipboardTest, OneOfferIsDecodedOnceForEveryReaderUntilTheOwnerChanges) {
  testing::ScratchFolder folder("clipboard-desktop");
  const auto first = sample_image();
  const auto second = other_image();
  ASSERT_TRUE(services::image::encode_png_file(folder / "first.png", first.width, first.height, first.pixels));
  ASSERT_TRUE(services::image::encode_png_file(folder / "second.png", second.width, second.height, second.pixels));
  auto offer = std::make_unique<ClipboardOffer>("image/png", (folder / "first.png").string());

  Result<platform::SharedImage> seen = nullptr;
  std::vector<platform::SharedImage> together(4);
  platform::SharedImage later;
  Result<platform::SharedImage> replaced = nullptr;
  std::weak_ptr<const platform::RgbaImage> dropped;
  on_worker([&] {
    seen = read_until(clipboard_, first.width);
    // The first read may race xclip's taking of the clipboard, whose notice then drops what it read: the
    // image is settled once two reads in a row give the same one.
    for (int i = 0; i < 100 && seen && *seen; ++i) {
      auto again = clipboard_.read_image();
      if (!again || *again == *seen) break;
      seen = std::move(again);
    }
    if (!seen || !*seen) return;
    dropped = *seen;
    // Readers at the same moment: one transfer and decode between them.
    std::vector<std::thread> readers;
    for (auto& slot : together) {
      readers.emplace_back([&] {
        auto read = clipboard_.read_image();
        if (read) slot = *read;
      });
    }
    for (auto& reader : readers) reader.join();
    if (auto again = clipboard_.read_image()) later = *again;
    // A new owner with a new picture: the next read is that picture, and the old one is let go.
    offer = std::make_unique<ClipboardOffer>("image/png", (folder / "second.png").string());
    replaced = read_until(clipboard_, second.width);
  });

  ASSERT_TRUE(seen) << seen.error().text();
  ASSERT_TRUE(*seen) << "no image appeared on the clipboard";
  EXPECT_EQ((*seen)->pixels, first.pixels);
  for (const auto& image : together) EXPECT_EQ(image, *seen) << "a reader got its own copy";
  EXPECT_EQ(later, *seen);

  ASSERT_TRUE(replaced) << replaced.error().text();
  ASSERT_TRUE(*replaced);
  EXPECT_EQ((*replaced)->pixels, second.pixels);
  seen = nullptr;
  together.clear();
  later.reset();
  EXPECT_TRUE(dropped.expired()) << "the clipboard still holds the picture it no longer offers";
}

TEST_F(GtkClipboardTest, AnImageInAnotherFormatIsReadToo) {
  testing::ScratchFolder folder("clipboard-desktop");
  const auto sample = other_image();  // opaque: the format keeps no alpha
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(sample.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(sample.width),
                               static_cast<int>(sample.height), static_cast<int>(sample.width * 4), nullptr, nullptr);
  const auto file = folder / "offer.bmp";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "bmp", &error, nullptr);
  g_object_unref(pixbuf);
  ASSERT_TRUE(saved) << (error != nullptr ? error->message : "");
  ClipboardOffer offer("image/bmp", file.string());

  Result<platform::SharedImage> read = nullptr;
  on_worker([&] { read = read_until(clipboard_, sample.width); });

  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(*read) << "no image appeared on the clipboard";
  EXPECT_EQ((*read)->height, sample.height);
  EXPECT_EQ((*read)->pixels, sample.pixels);
}

TEST_F(GtkClipboardTest, WrittenTextIsWhatOtherProgramsReadWhileWeRun) {
  const std::string sentence = "Use this screenshot: /tmp/tarnwick/tarnwick-1700000000123.png ✓";
  Result<void> written;
  std::optional<std::string> pasted;
  Result<platform::SharedImage> image = nullptr;
  on_worker([&] {
    written = clipboard_.write_text(sentence);
    pasted = xclip_output();  // served by this process's main loop
    image = clipboard_.read_image();
  });

  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(pasted, sentence);
  // Text only: no image, which is not a failure.
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_FALSE(*image);
}

TEST_F(GtkClipboardTest, ANewTextReplacesTheOfferedImage) {
  testing::ScratchFolder folder("clipboard-desktop");
  const auto sample = sample_image();
  const auto file = folder / "offer.png";
  ASSERT_TRUE(services::image::encode_png_file(file, sample.width, sample.height, sample.pixels));
  ClipboardOffer offer("image/png", file.string());

  std::optional<std::string> pasted;
  Result<platform::SharedImage> after = nullptr;
  on_worker([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto read = clipboard_.read_image();
      if (read && *read) break;
      std::this_thread::sleep_for(20ms);
    }
    if (clipboard_.write_text("/tmp/tarnwick/tarnwick-1.png")) pasted = xclip_output();
    after = clipboard_.read_image();
  });

  EXPECT_EQ(pasted, "/tmp/tarnwick/tarnwick-1.png");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_FALSE(*after);
}

TEST_F(GtkClipboardTest, CallsFailAtOnceWhenNoLoopRuns) {
  // Nobody runs the main loop here: waiting would only time out, so the call says so straight away.
  Result<platform::SharedImage> read = nullptr;
  Result<void> written;
  std::thread worker([&] {
    read = clipboard_.read_image();
    written = clipboard_.write_text("x");
  });
  worker.join();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<errors::Clipboard>());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "clipboard: the main loop is not running");
}

}  // namespace
}  // namespace tarnwick
