// PNG encoding of a large screenshot: our encoder against libpng at its defaults (zlib level 6, adaptive
// filters) in the same run, and the 480-pixel preview of the same image. Prints time and size of each and
// the ratios the encoder is held to: at most 0.35 × the default's time at most 1.25 × its size, and a
// preview in under 5 % of our encode time.
//
//   bench_png_encode            the comparison above
//   bench_png_encode --sweep    also every combination of zlib level, filter and strategy, to choose from
//
// The image is generated (5120 × 2880: wallpaper gradient, editor and terminal windows full of anti-aliased
// glyphs, flat title bars and side panels, and a photo-like region with noise), so runs are repeatable.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/services/image.hpp"

namespace {

namespace image = tarnwick::services::image;

constexpr std::uint32_t kWidth = 5120;
constexpr std::uint32_t kHeight = 2880;

struct Rgb {
  int r, g, b;
};

class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), pixels_(width * height * 4ull) {}

  void set(std::uint32_t x, std::uint32_t y, Rgb c) {
    if (x >= width_ || y >= height_) return;
    std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
    p[0] = clamp(c.r), p[1] = clamp(c.g), p[2] = clamp(c.b), p[3] = 255;
  }
  Rgb get(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
    return {p[0], p[1], p[2]};
  }
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgb c) {
    for (std::uint32_t y = y0; y < y0 + h; ++y)
      for (std::uint32_t x = x0; x < x0 + w; ++x) set(x, y, c);
  }
  std::vector<std::uint8_t>& pixels() { return pixels_; }

 private:
  static std::uint8_t clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> pixels_;
};

struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint32_t next() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

// 10 × 16 coverage maps (0–255) made of a few strokes with soft edges, standing in for a font's glyphs.
using Glyph = std::array<std::uint8_t, 10 * 16>;

std::vector<Glyph> make_glyphs(Random& rnd) {
  std::vector<Glyph> glyphs(94);
  for (auto& g : glyphs) {
    g.fill(0);
    int strokes = rnd.range(2, 4);
    for (int s = 0; s < strokes; ++s) {
      double x0 = rnd.range(1, 8), y0 = rnd.range(3, 14), x1 = rnd.range(1, 8), y1 = rnd.range(3, 14);
      for (int t = 0; t <= 40; ++t) {
        double x = x0 + (x1 - x0) * t / 40.0, y = y0 + (y1 - y0) * t / 40.0;
        for (int gy = 0; gy < 16; ++gy)
          for (int gx = 0; gx < 10; ++gx) {
            double d = std::hypot(gx + 0.5 - x, gy + 0.5 - y);
            int cover = d < 0.6 ? 255 : d < 1.3 ? static_cast<int>(255 * (1.3 - d) / 0.7) : 0;
            auto& cell = g[gy * 10 + gx];
            cell = static_cast<std::uint8_t>(std::max<int>(cell, cover));
          }
      }
    }
  }
  return glyphs;
}

void draw_text_block(Canvas& c, Random& rnd, const std::vector<Glyph>& glyphs, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t w, std::uint32_t h, Rgb background, const std::vector<Rgb>& inks,
                     std::uint32_t line_height) {
  c.fill(x0, y0, w, h, background);
  for (std::uint32_t y = y0 + 8; y + 16 < y0 + h; y += line_height) {
    std::uint32_t indent = static_cast<std::uint32_t>(rnd.range(0, 6)) * 24;
    std::uint32_t length = static_cast<std::uint32_t>(rnd.range(0, static_cast<int>(w / 11) - 2));
    if (rnd.range(0, 7) == 0) length = 0;  // blank lines
    Rgb ink = inks[static_cast<std::size_t>(rnd.range(0, static_cast<int>(inks.size()) - 1))];
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint32_t x = x0 + 8 + indent + i * 11;
      if (x + 10 >= x0 + w) break;
      if (rnd.range(0, 5) == 0) {  // word gap, sometimes a new colour
        if (rnd.range(0, 2) == 0) ink = inks[static_cast<std::size_t>(rnd.range(0, static_cast<int>(inks.size()) - 1))];
        continue;
      }
      const Glyph& g = glyphs[static_cast<std::size_t>(rnd.range(0, 93))];
      for (int gy = 0; gy < 16; ++gy)
        for (int gx = 0; gx < 10; ++gx) {
          int a = g[gy * 10 + gx];
          if (a == 0) continue;
          c.set(x + gx, y + gy,
                {(ink.r * a + background.r * (255 - a)) / 255, (ink.g * a + background.g * (255 - a)) / 255,
                 (ink.b * a + background.b * (255 - a)) / 255});
        }
    }
  }
}

void draw_window(Canvas& c, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  c.fill(x0 - 1, y0 - 1, w + 2, h + 2, {150, 150, 150});  // border
  c.fill(x0, y0, w, 44, {222, 222, 226});                 // title bar
  for (int i = 0; i < 3; ++i) c.fill(x0 + 16 + i * 26, y0 + 14, 16, 16, {i == 0 ? 236 : 200, i == 1 ? 190 : 110, 90});
}

std::vector<std::uint8_t> make_screenshot() {
  Canvas c(kWidth, kHeight);
  Random rnd;
  // Wallpaper: a smooth diagonal gradient.
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      c.set(x, y, {30 + static_cast<int>(x / 60), 60 + static_cast<int>(y / 40), 120 + static_cast<int>((x + y) / 80)});
  c.fill(0, 0, kWidth, 48, {240, 240, 240});  // top panel
  const auto glyphs = make_glyphs(rnd);

  // Code editor: side panel with file names, editor with coloured code.
  draw_window(c, 80, 100, 2560, 2700);
  draw_text_block(c, rnd, glyphs, 80, 144, 420, 2656, {243, 243, 243}, {{60, 60, 60}}, 30);
  draw_text_block(c, rnd, glyphs, 500, 144, 2140, 2656, {255, 255, 255},
                  {{30, 30, 30}, {0, 0, 200}, {163, 21, 21}, {0, 128, 0}, {120, 60, 160}}, 28);

  // Browser: an article around a photo.
  draw_window(c, 2740, 140, 2300, 1500);
  draw_text_block(c, rnd, glyphs, 2740, 184, 2300, 1456, {255, 255, 255}, {{20, 20, 20}, {26, 13, 171}}, 32);
  const std::uint32_t px = 2840, py = 400, pw = 1500, ph = 1000;
  for (std::uint32_t y = 0; y < ph; ++y)
    for (std::uint32_t x = 0; x < pw; ++x) {
      double fx = x, fy = y;
      int noise = rnd.range(-9, 9);
      c.set(px + x, py + y,
            {static_cast<int>(120 + 70 * std::sin(fx / 97) + 40 * std::cos(fy / 53 + fx / 211)) + noise,
             static_cast<int>(110 + 60 * std::cos(fx / 140 - fy / 90) + 30 * std::sin(fy / 37)) + noise,
             static_cast<int>(90 + 80 * std::sin((fx + fy) / 180)) + rnd.range(-9, 9)});
    }

  // Terminal: light text on a dark background.
  draw_window(c, 2740, 1720, 2300, 1080);
  draw_text_block(c, rnd, glyphs, 2740, 1764, 2300, 1036, {30, 30, 30}, {{204, 204, 204}, {78, 201, 176}}, 26);
  return std::move(c.pixels());
}

const std::vector<std::uint8_t>& screenshot() {
  static const std::vector<std::uint8_t> pixels = make_screenshot();
  return pixels;
}

// libpng with explicit settings; level < 0 and filters < 0 leave libpng's defaults in place.
struct Settings {
  int level = -1;
  int filters = -1;
  int strategy = -1;
};

void fail(png_structp, png_const_charp message) {
  std::fprintf(stderr, "libpng: %s\n", message);
  std::abort();
}

void encode_libpng(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels, Settings s) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.level >= 0) png_set_compression_level(png, s.level);
  if (s.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
  if (s.strategy >= 0) png_set_compression_strategy(png, s.strategy);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(png, pixels.data() + std::size_t{y} * kWidth * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

std::uintmax_t size_on_disk(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

std::filesystem::path scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bench_png_XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  return templ;
}

// Keeps what the console shows, so the ratios can be printed after the run: the fastest repetition of each
// benchmark, since other work on the machine only ever adds time.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double ms;
    double bytes;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      double bytes = 0;
      if (auto it = run.counters.find("bytes"); it != run.counters.end()) bytes = it->second.value;
      const Result result{run.GetAdjustedRealTime(), bytes};
      auto [it, added] = results.try_emplace(run.run_name.function_name, result);
      if (!added && result.ms < it->second.ms) it->second = result;
    }
  }
  std::map<std::string, Result> results;
};

}  // namespace

int main(int argc, char** argv) {
  bool sweep = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--sweep") sweep = true;
    else args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  const auto dir = scratch_dir();
  const auto& pixels = screenshot();

  benchmark::RegisterBenchmark("encode/libpng_default", [&](benchmark::State& state) {
    const auto path = dir / "default.png";
    for (auto _ : state) encode_libpng(path, pixels, {});
    state.counters["bytes"] = static_cast<double>(size_on_disk(path));
  })->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

  benchmark::RegisterBenchmark("encode/ours", [&](benchmark::State& state) {
    const auto path = dir / "ours.png";
    for (auto _ : state) {
      state.PauseTiming();
      std::vector<std::uint8_t> copy = pixels;  // the encoder takes its buffer over
      state.ResumeTiming();
      auto done = image::encode_png_file(path, kWidth, kHeight, std::move(copy));
      if (!done) state.SkipWithError(done.error().text().c_str());
    }
    state.counters["bytes"] = static_cast<double>(size_on_disk(path));
  })->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

  for (std::uint32_t side : {160u, 480u, 640u}) {
    benchmark::RegisterBenchmark(("preview/" + std::to_string(side)).c_str(), [&, side](benchmark::State& state) {
      std::size_t length = 0;
      for (auto _ : state) {
        auto url = image::scaled_png_data_url(kWidth, kHeight, pixels, side);
        length = url ? url->size() : 0;
        benchmark::DoNotOptimize(length);
      }
      state.counters["bytes"] = static_cast<double>(length);
    })->Unit(benchmark::kMillisecond)->Repetitions(5);
  }

  if (sweep) {
    const std::pair<const char*, int> filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},
                                                   {"up", PNG_FILTER_UP},     {"paeth", PNG_FILTER_PAETH},
                                                   {"all", PNG_ALL_FILTERS}};
    const std::pair<const char*, int> strategies[] = {
        {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
    for (int level : {1, 2, 3, 6}) {
      for (auto [fname, f] : filters) {
        for (auto [sname, s] : strategies) {
          if (std::string_view(sname) == "rle" && level != 1) continue;  // Z_RLE ignores the level
          std::string name = "sweep/level" + std::to_string(level) + "/" + fname + "/" + sname;
          Settings settings{level, f, s};
          benchmark::RegisterBenchmark(name.c_str(), [&, settings, name](benchmark::State& state) {
            const auto path = dir / "sweep.png";
            for (auto _ : state) encode_libpng(path, pixels, settings);
            state.counters["bytes"] = static_cast<double>(size_on_disk(path));
          })->Unit(benchmark::kMillisecond)->Iterations(2);
        }
      }
    }
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);

  const auto& r = collector.results;
  auto find = [&](const std::string& name) -> const Collector::Result* {
    auto it = r.find(name);
    return it == r.end() ? nullptr : &it->second;
  };
  const auto* base = find("encode/libpng_default");
  const auto* ours = find("encode/ours");
  if (base == nullptr || ours == nullptr || base->ms <= 0 || base->bytes <= 0) return 0;  // filtered out

  std::printf("\n%ux%u screenshot-like RGBA (%.1f MB raw), fastest repetition of each\n", kWidth, kHeight,
              pixels.size() / 1e6);
  std::printf("libpng default : %8.1f ms %10.0f bytes\n", base->ms, base->bytes);
  std::printf("ours           : %8.1f ms %10.0f bytes   time %.3fx (goal <= 0.35)   size %.3fx (goal <= 1.25)\n",
              ours->ms, ours->bytes, ours->ms / base->ms, ours->bytes / base->bytes);
  for (const char* side : {"160", "480", "640"}) {
    if (const auto* p = find(std::string("preview/") + side))
      std::printf("preview %-6s : %8.2f ms %10.0f chars  %.1f%% of our encode%s\n", side, p->ms, p->bytes,
                  100 * p->ms / ours->ms, std::string_view(side) == "480" ? " (goal < 5%)" : "");
  }
  if (sweep) {
    std::printf("\nsweep (time and size relative to libpng default):\n");
    for (const auto& [name, result] : r)
      if (name.starts_with("sweep/"))
        std::printf("  %-32s %8.1f ms  time %.3fx  size %.3fx\n", name.c_str() + 6, result.ms, result.ms / base->ms,
                    result.bytes / base->bytes);
  }
  return 0;
}
