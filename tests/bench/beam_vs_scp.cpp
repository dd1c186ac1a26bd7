// A whole beam from the key press against the bare OpenSSH steps it is made of. In one run, for a 2880 × 1800
// and a 5120 × 2880 screenshot-like image, against the loopback sshd, alternating one of each:
//   shortcut  the key press (services::ssh::prepare_connection, which begins the private connection) and at
//             once beam::beam_blocking with an in-memory clipboard and tray: clipboard read, 480-pixel preview,
//             PNG encode while `mkdir -p` runs, scp, config read, clipboard write; timed until the sentence is
//             on the clipboard;
//   baseline  a shell script running the two steps on connections of their own (ssh … mkdir -p, then scp
//             with the same options) on a PNG file encoded beforehand.
// Prints the median of each beside the other, their ratio and the machine's load. Goal: at most 1.1 at
// 2880 × 1800 (the program's own work hides behind one connection) and 1.3 at 5K.
//
//   bench_beam_vs_scp [--reps=N]   (default 9 of each, at least 7)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "bench/load_average.hpp"
#include "engine/beam/beam.hpp"
#include "engine/services/image.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh_master.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/loopback_sshd.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwick::platform::RgbaImage;
using tarnwick::testing::LoopbackSshd;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;

// The two steps of a beam with nothing of the program around them. $1 alias, $2 folder, $3 local file,
// $4 remote path.
constexpr std::string_view kBaselineScript = R"(#!/bin/sh
set -e
fixed="-o BatchMode=yes -o ConnectTimeout=5 -o GSSAPIAuthentication=no"
ssh $fixed "$1" "mkdir -p -- '$2'"
scp $fixed -o ControlPath=none "$3" "$1:$4"
)";

struct Random {
  std::uint64_t state = 0x2545f4914f6cdd1dull;
  std::uint32_t next() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

// A desktop: gradient wallpaper, a top panel, two windows of anti-aliased "text" on flat backgrounds, and a
// photo-like region with noise, the mix that decides how hard the PNG encoder works.
RgbaImage screenshot(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  auto set = [&](std::uint32_t x, std::uint32_t y, int r, int g, int b) {
    if (x >= width || y >= height) return;
    std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      set(x, y, 30 + static_cast<int>(x * 90 / width), 60 + static_cast<int>(y * 70 / height),
          120 + static_cast<int>((x + y) * 60 / (width + height)));
    }
  }
  Random rnd;
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, int r, int g, int b) {
    for (std::uint32_t y = y0; y < y0 + h; ++y)
      for (std::uint32_t x = x0; x < x0 + w; ++x) set(x, y, r, g, b);
  };
  auto text = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, int bg, int ink) {
    fill(x0, y0, w, h, bg, bg, bg);
    for (std::uint32_t y = y0 + 8; y + 16 < y0 + h; y += 28) {
      const std::uint32_t length = static_cast<std::uint32_t>(rnd.range(0, static_cast<int>(w / 11) - 2));
      for (std::uint32_t i = 0; i < length; ++i) {
        if (rnd.range(0, 5) == 0) continue;  // word gap
        const std::uint32_t gx = x0 + 8 + i * 11;
        const int stroke = rnd.range(1, 8);
        for (std::uint32_t dy = 0; dy < 16; ++dy) {
          for (std::uint32_t dx = 0; dx < 10; ++dx) {
            const double d = std::abs(static_cast<double>(dx) - stroke + static_cast<double>(dy) / 4 - 2);
            const int cover = d < 0.6 ? 255 : d < 1.5 ? static_cast<int>(255 * (1.5 - d) / 0.9) : 0;
            const int v = (ink * cover + bg * (255 - cover)) / 255;
            if (cover > 0) set(gx + dx, y + dy, v, v, v + (ink < bg ? 40 : 0));
          }
        }
      }
    }
  };
  fill(0, 0, width, 48, 240, 240, 240);
  text(width / 40, height / 18, width / 2, height * 8 / 9, 255, 30);
  text(width * 11 / 20, height / 2, width * 2 / 5, height * 4 / 9, 30, 204);
  const std::uint32_t px = width * 11 / 20, py = height / 14, pw = width * 2 / 5, ph = height * 5 / 14;
  for (std::uint32_t y = 0; y < ph; ++y) {
    for (std::uint32_t x = 0; x < pw; ++x) {
      const double fx = x, fy = y;
      const int noise = rnd.range(-9, 9);
      set(px + x, py + y, static_cast<int>(120 + 70 * std::sin(fx / 97) + 40 * std::cos(fy / 53)) + noise,
          static_cast<int>(110 + 60 * std::cos(fx / 140 - fy / 90)) + noise,
          static_cast<int>(90 + 80 * std::sin((fx + fy) / 180)) + rnd.range(-9, 9));
    }
  }
  return image;
}

void remove_beamed_files(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().starts_with("tarnwick-")) fs::remove(entry.path(), ignored);
  }
}

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The clipboard of one beam: the image to read, and the moment the sentence was written.
class BenchClipboard final : public tarnwick::platform::Clipboard {
 public:
  explicit BenchClipboard(const RgbaImage& image) : image_(std::make_shared<const RgbaImage>(image)) {}
  tarnwick::Result<tarnwick::platform::SharedImage> read_image() override { return image_; }
  tarnwick::Result<void> write_text(std::string_view) override {
    written_at = Clock::now();
    return {};
  }
  std::optional<Clock::time_point> written_at;

 private:
  tarnwick::platform::SharedImage image_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 9;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--reps=")) reps = std::max(7, std::atoi(argv[i] + 7));
  }

  // Folders first, while TMPDIR is still the system's; then the program's folders point into them.
  LoopbackSshd sshd;
  ScratchFolder scratch{"tw-bench-beam"};
  fs::create_directories(scratch / "tmp");
  const fs::path remote = sshd.make_folder("shots");
  const fs::path script = scratch.write_script("baseline.sh", kBaselineScript);
  ScopedEnv tmpdir{"TMPDIR", (scratch / "tmp").string()};
  ScopedEnv config_home{"XDG_CONFIG_HOME", (scratch / "config").string()};
  ScopedEnv state_home{"XDG_STATE_HOME", (scratch / "state").string()};
  tarnwick::log::init();  // the beam's log lines go to files, not between the figures

  const std::string alias(LoopbackSshd::kAlias);
  tarnwick::platform::FakeShell shell;
  tarnwick::platform::FakeTrayIcons icons;
  icons.add("main");
  const tarnwick::tray::Handle tray{shell, icons};

  struct Size {
    std::uint32_t width, height;
    const char* name;
    double goal;
  };
  const Size sizes[] = {{2880, 1800, "2880x1800", 1.1}, {5120, 2880, "5120x2880", 1.3}};
  std::printf("load average before: %s\n", load_average().c_str());
  struct Figures {
    std::vector<double> shortcut, baseline;
  };
  std::map<std::string, Figures> figures;
  for (const Size& size : sizes) {
    const RgbaImage image = screenshot(size.width, size.height);
    const fs::path encoded = scratch / (std::string("encoded-") + size.name + ".png");
    if (auto done = tarnwick::services::image::encode_png_file(encoded, image.width, image.height, image.pixels);
        !done) {
      std::fprintf(stderr, "encode failed: %s\n", done.error().text().c_str());
      return 1;
    }
    std::printf("%s: PNG of %.2f MB\n", size.name, static_cast<double>(fs::file_size(encoded)) / 1e6);

    Figures& f = figures[size.name];
    for (int rep = 0; rep < reps; ++rep) {
      BenchClipboard clipboard(image);
      const auto pressed = Clock::now();
      tarnwick::services::ssh::prepare_connection(alias);
      auto result = tarnwick::beam::beam_blocking(clipboard, tray, alias, remote.string());
      if (!result || !clipboard.written_at) {
        std::fprintf(stderr, "beam failed: %s\n", result ? "no sentence" : result.error().text().c_str());
        return 1;
      }
      f.shortcut.push_back(ms(*clipboard.written_at - pressed));
      shell.run_ready();
      remove_beamed_files(remote);
      remove_beamed_files(scratch / "tmp");

      const std::string remote_path = (remote / ("tarnwick-" + std::to_string(rep) + ".png")).string();
      const std::vector<std::string> script_args = {alias, remote.string(), encoded.string(), remote_path};
      const auto started = Clock::now();
      auto run = tarnwick::services::process::run(script.string(), script_args);
      const auto ended = Clock::now();
      if (!run || !run->exit.success()) {
        std::fprintf(stderr, "baseline failed: %s\n", run ? run->err.c_str() : "cannot start the script");
        return 1;
      }
      f.baseline.push_back(ms(ended - started));
      remove_beamed_files(remote);
      std::printf("  %s #%d  shortcut %7.1f ms   baseline %7.1f ms\n", size.name, rep + 1, f.shortcut.back(),
                  f.baseline.back());
      std::fflush(stdout);
    }
  }

  std::printf("\nmedian of %d alternating runs each (wall time, ms); load average after: %s\n", reps,
              load_average().c_str());
  for (const Size& size : sizes) {
    const Figures& f = figures[size.name];
    const double beam = median(f.shortcut), base = median(f.baseline);
    std::printf("%-10s shortcut→sentence %8.1f   baseline %8.1f   ratio %.3f (goal <= %.2f)\n", size.name, beam, base,
                beam / base, size.goal);
  }
  return 0;
}
