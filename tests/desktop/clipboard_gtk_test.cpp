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
            g_idle_add([](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                       s->loop);
          });
          return G_SOURCE_REMOVE;
        },
        &start);
    // A hung call would otherwise hang the test program; this fails the test instead.
    guint guard = g_timeout_add_seconds(
        60, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    if (finished) g_source_remove(guard);
    ASSERT_TRUE(finished.load()) << "the worker did not finish in time";
    worker.join();
    g_main_loop_unref(loop);
  }

  platform::GtkSystemClipboard clipboard_;
};

TEST_F(GtkClipboardTest, ReadsTheImageAnotherProgramOffers) {
  testing::ScratchFolder folder("clipboard-desktop");
  const auto sample = sample_image();
  const auto file = folder / "offer.png";
  ASSERT_TRUE(services::image::encode_png_file(file, sample.width, sample.height, sample.pixels));
  ClipboardOffer offer("image/png", file.string());

  Result<std::optional<platform::RgbaImage>> read = std::nullopt;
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

TEST_F(GtkClipboardTest, WrittenTextIsWhatOtherProgramsReadWhileWeRun) {
  const std::string sentence = "Use this screenshot: /tmp/tarnwick/tarnwick-1700000000123.png ✓";
  Result<void> written;
  std::optional<std::string> pasted;
  Result<std::optional<platform::RgbaImage>> image = std::nullopt;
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
  Result<std::optional<platform::RgbaImage>> after = std::nullopt;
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
  Result<std::optional<platform::RgbaImage>> read = std::nullopt;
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
