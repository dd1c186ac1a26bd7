// PNG encoding of large screenshots: our encoder against libpng at its defaults (zlib level 6, adaptive
// filters) in the same run, at 2880 × 1800 and 5120 × 2880, and the 480-pixel preview of the larger one.
// Prints time and size of each, the machine's load and cores, and the ratios the encoder is held to: at
// most 0.2 × the default's time and at most 1.05 × its size. The preview's time is printed beside both
// encodes, with no goal of its own: a beam makes it while the SSH master logs in, before the encode, so it
// is judged by the shortcut's time in the beam benchmark, not by its share of an encode that keeps getting
// faster.
//
//   bench_png_encode            the comparison above
//   bench_png_encode --sweep    also every combination of zlib level, filter and strategy, to choose from
//
// The images are generated (wallpaper gradient, editor and terminal windows full of anti-aliased glyphs,
// flat title bars and side panels, and a photo-like region with noise), so runs are repeatable.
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
#include <thread>
#include <vector>

#include "bench/load_average.hpp"
#include "engine/services/image.hpp"

namespace {

namespace image = tarnwick::services::image;

// name() is the key that ties the program together: it indexes the images map and forms part of
// the benchmark names that the report later looks up.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
constexpr Size kSizes[] = {{2880, 1800}, {5120, 2880}};
// Must stay one of kSizes, because the previews and the sweep fetch its pixels from the map that
// is filled from that list.
constexpr Size kLargest = kSizes[1];

// Channels are int rather than bytes so that sums of gradients, waves and noise may leave 0–255 on
// the way; Canvas::set brings them back into range.
struct Rgb {
  int r, g, b;
};

// A tightly packed RGBA image, four bytes a pixel with no padding between rows. The encoders
// depend on that layout, since they are handed the bare bytes with only a width and a height.
class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), pixels_(width * height * 4ull) {}

  void set(std::uint32_t x, std::uint32_t y, Rgb c) {
    // Drawing outside the image is dropped silently, so callers need not clip windows or glyphs at
    // the right and bottom edges.
    if (x >= width_ || y >= height_) return;
    // The row offset is computed in size_t. In a 2880-pixel-wide image, pixel (10, 2) starts at
    // byte (2 * 2880 + 10) * 4 = 23080.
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

// A xorshift generator with a fixed starting state, so each new instance yields the same sequence.
// The state must never be set to zero, because shifts and exclusive-ors of zero give zero for
// ever.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint32_t next() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
  // Both ends are included: range(2, 4) takes next() % 3 and returns 2, 3 or 4. hi must not be
  // below lo; with hi == lo - 1 the divisor would be zero.
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

// 10 × 16 coverage maps (0–255) made of a few strokes with soft edges, standing in for a font's glyphs.
using Glyph = std::array<std::uint8_t, 10 * 16>;

// Each glyph is two to four straight strokes, stamped as a round soft brush at 41 points along the
// line. The longest possible stroke, 7 by 11 pixels, is about 13 long, so the points lie at most
// 0.33 apart and the solid core of radius 0.6 leaves no gaps.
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
            // Distance from the brush's centre to the middle of the pixel, hence the 0.5.
            double d = std::hypot(gx + 0.5 - x, gy + 0.5 - y);
            // Solid within 0.6, then a linear fall to nothing at 1.3. At a distance of 1.0 the
            // coverage is 255 * 0.3 / 0.7, cut to 109.
            int cover = d < 0.6 ? 255 : d < 1.3 ? static_cast<int>(255 * (1.3 - d) / 0.7) : 0;
            auto& cell = g[gy * 10 + gx];
            // The larger value wins instead of the sum, so neighbouring stamps and crossing
            // strokes keep their soft edges and cannot overflow the byte.
            cell = static_cast<std::uint8_t>(std::max<int>(cell, cover));
          }
      }
    }
  }
  return glyphs;
}

// Clears the rectangle to the background and then sets lines of random glyphs in cells 11 pixels
// wide, ten for the glyph and one for the space. The block must be at least 22 pixels wide, or the
// upper bound of the line length turns negative, and inks must not be empty.
void draw_text_block(Canvas& c, Random& rnd, const std::vector<Glyph>& glyphs, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t w, std::uint32_t h, Rgb background, const std::vector<Rgb>& inks,
                     std::uint32_t line_height) {
  c.fill(x0, y0, w, h, background);
  // A line is started only if all 16 glyph rows fit above the bottom edge, so text does not spill
  // out of the block.
  for (std::uint32_t y = y0 + 8; y + 16 < y0 + h; y += line_height) {
    std::uint32_t indent = static_cast<std::uint32_t>(rnd.range(0, 6)) * 24;
    // A block 236 pixels wide gives 236 / 11 - 2 = 19 glyph cells at most.
    std::uint32_t length = static_cast<std::uint32_t>(rnd.range(0, static_cast<int>(w / 11) - 2));
    if (rnd.range(0, 7) == 0) length = 0;  // blank lines
    Rgb ink = inks[static_cast<std::size_t>(rnd.range(0, static_cast<int>(inks.size()) - 1))];
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint32_t x = x0 + 8 + indent + i * 11;
      // The length does not allow for the indent, so long lines are cut here. In a block 236 wide
      // with an indent of 144, cell 6 starts at 218 and still fits, while cell 7 starts at 229 and
      // ends the line.
      if (x + 10 >= x0 + w) break;
      if (rnd.range(0, 5) == 0) {  // word gap, sometimes a new colour
        if (rnd.range(0, 2) == 0) ink = inks[static_cast<std::size_t>(rnd.range(0, static_cast<int>(inks.size()) - 1))];
        continue;
      }
      // The upper bound, 93, goes with the 94 glyphs that make_glyphs returns.
      const Glyph& g = glyphs[static_cast<std::size_t>(rnd.range(0, 93))];
      for (int gy = 0; gy < 16; ++gy)
        for (int gx = 0; gx < 10; ++gx) {
          int a = g[gy * 10 + gx];
          // Pixels without coverage already hold the background from the fill above.
          if (a == 0) continue;
          // Blends ink over background by coverage, which gives the in-between colours of
          // anti-aliased text. Ink 60 on background 243 at coverage 128 gives (60 * 128 + 243 *
          // 127) / 255 = 151.
          c.set(x + gx, y + gy,
                {(ink.r * a + background.r * (255 - a)) / 255, (ink.g * a + background.g * (255 - a)) / 255,
                 (ink.b * a + background.b * (255 - a)) / 255});
        }
    }
  }
}

// Paints only the frame: the inside is left in the border's grey until a text block covers it, so
// this call has to come before the window's contents. x0 and y0 must be at least 1, since the
// border starts one pixel further out and the coordinates are unsigned.
void draw_window(Canvas& c, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  c.fill(x0 - 1, y0 - 1, w + 2, h + 2, {150, 150, 150});  // border
  c.fill(x0, y0, w, 44, {222, 222, 226});                 // title bar
  for (int i = 0; i < 3; ++i) c.fill(x0 + 16 + i * 26, y0 + 14, 16, 16, {i == 0 ? 236 : 200, i == 1 ? 190 : 110, 90});
}

// Laid out for 5120 × 2880 and scaled to the size asked for; glyphs and lines keep their size in pixels,
// as they do on a screen of lower resolution.
std::vector<std::uint8_t> make_screenshot(Size size) {
  const std::uint32_t width = size.width;
  const std::uint32_t height = size.height;
  // Maps a layout coordinate to the real image, rounding down: at a width of 2880, sx(80) is 80 *
  // 2880 / 5120 = 45.
  auto sx = [&](std::uint32_t x) { return static_cast<std::uint32_t>(std::uint64_t{x} * width / 5120); };
  auto sy = [&](std::uint32_t y) { return static_cast<std::uint32_t>(std::uint64_t{y} * height / 2880); };
  Canvas c(width, height);
  Random rnd;
  // Wallpaper: a smooth diagonal gradient.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      c.set(x, y, {30 + static_cast<int>(x / 60), 60 + static_cast<int>(y / 40), 120 + static_cast<int>((x + y) / 80)});
  c.fill(0, 0, width, 48, {240, 240, 240});  // top panel
  // The wallpaper takes no random numbers, so both image sizes get the same glyphs. Everything
  // after this draws from the same sequence, and one draw more or less changes all the random
  // content that follows it.
  const auto glyphs = make_glyphs(rnd);

  // Code editor: side panel with file names, editor with coloured code.
  draw_window(c, sx(80), sy(100), sx(2560), sy(2700));
  // The title bar is 44 pixels high at every size, so it is added after scaling and taken off the
  // height again.
  draw_text_block(c, rnd, glyphs, sx(80), sy(100) + 44, sx(420), sy(2700) - 44, {243, 243, 243}, {{60, 60, 60}}, 30);
  draw_text_block(c, rnd, glyphs, sx(500), sy(100) + 44, sx(2140), sy(2700) - 44, {255, 255, 255},
                  {{30, 30, 30}, {0, 0, 200}, {163, 21, 21}, {0, 128, 0}, {120, 60, 160}}, 28);

  // Browser: an article around a photo.
  draw_window(c, sx(2740), sy(140), sx(2300), sy(1500));
  draw_text_block(c, rnd, glyphs, sx(2740), sy(140) + 44, sx(2300), sy(1500) - 44, {255, 255, 255},
                  {{20, 20, 20}, {26, 13, 171}}, 32);
  // The photo lies inside the browser window and is painted after the article, covering the text
  // beneath it.
  const std::uint32_t px = sx(2840), py = sy(400), pw = sx(1500), ph = sy(1000);
  for (std::uint32_t y = 0; y < ph; ++y)
    for (std::uint32_t x = 0; x < pw; ++x) {
      double fx = x, fy = y;
      // Red and green share this noise while blue draws its own, so the channels are neither
      // identical nor wholly independent.
      int noise = rnd.range(-9, 9);
      c.set(px + x, py + y,
            {static_cast<int>(120 + 70 * std::sin(fx / 97) + 40 * std::cos(fy / 53 + fx / 211)) + noise,
             static_cast<int>(110 + 60 * std::cos(fx / 140 - fy / 90) + 30 * std::sin(fy / 37)) + noise,
             static_cast<int>(90 + 80 * std::sin((fx + fy) / 180)) + rnd.range(-9, 9)});
    }

  // Terminal: light text on a dark background.
  draw_window(c, sx(2740), sy(1720), sx(2300), sy(1080));
  draw_text_block(c, rnd, glyphs, sx(2740), sy(1720) + 44, sx(2300), sy(1080) - 44, {30, 30, 30},
                  {{204, 204, 204}, {78, 201, 176}}, 26);
  // Moves the buffer out rather than copying tens of megabytes; the canvas is not used again.
  return std::move(c.pixels());
}

// libpng with explicit settings; level < 0 and filters < 0 leave libpng's defaults in place.
struct Settings {
  // -1 marks a value as unset because 0 is a real setting: level 0 stores without compressing, and
  // Z_DEFAULT_STRATEGY is 0.
  int level = -1;
  int filters = -1;
  int strategy = -1;
};

// libpng requires that its error handler does not return. Aborting meets that without a setjmp in
// the caller.
void fail(png_structp, png_const_charp message) {
  std::fprintf(stderr, "libpng: %s\n", message);
  std::abort();
}

void encode_libpng(const std::filesystem::path& path, Size size, const std::vector<std::uint8_t>& pixels, Settings s) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  // Must come before the first write to the stream.
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level, filters and strategy have to be in place before the header and rows are written, since
  // compression starts with them.
  if (s.level >= 0) png_set_compression_level(png, s.level);
  if (s.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
  if (s.strategy >= 0) png_set_compression_strategy(png, s.strategy);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    png_write_row(png, pixels.data() + std::size_t{y} * size.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so the size read from disk afterwards is complete.
  // The PNG structure, which writes through this stream, is destroyed first.
  std::fclose(file);
}

std::uintmax_t size_on_disk(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A failed lookup counts as 0 bytes, and the report skips an image size whose libpng figure is
  // 0.
  return ec ? 0 : size;
}

std::filesystem::path scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bench_png_XXXXXX";
  // mkdtemp replaces the X's in place, so templ then holds the real folder name.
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
      // With repetitions the library also reports mean, median and deviation as runs; only real
      // measurements may compete for the fastest.
      if (run.run_type != Run::RT_Iteration) continue;
      double bytes = 0;
      if (auto it = run.counters.find("bytes"); it != run.counters.end()) bytes = it->second.value;
      const Result result{run.GetAdjustedRealTime(), bytes};
      // The key is the name as registered, without the suffixes for minimum time and repetitions
      // that the console shows, so the report can look it up by the plain name. Of repetitions at
      // 410, 395 and 402 ms, the one at 395 stays, together with its own byte count.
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
    // Our own flag is kept from the library's parser; everything else, such as a benchmark filter,
    // is passed on.
    if (std::string_view(argv[i]) == "--sweep")
      sweep = true;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  const auto dir = scratch_dir();
  // Read before the images are generated, so that work does not count towards it.
  const std::string load_before = load_average();
  std::map<std::string, std::vector<std::uint8_t>> images;
  for (Size size : kSizes) images[size.name()] = make_screenshot(size);

  for (Size size : kSizes) {
    const auto& pixels = images[size.name()];
    // Registering only stores the function; it runs much later, inside RunSpecifiedBenchmarks. The
    // loop's size is therefore captured by value, while the pixels belong to the images map, which
    // outlives the run.
    benchmark::RegisterBenchmark(("encode/" + size.name() + "/libpng_default").c_str(),
                                 [&, size](benchmark::State& state) {
                                   const auto path = dir / "default.png";
                                   for (auto _ : state) encode_libpng(path, size, pixels, {});
                                   state.counters["bytes"] = static_cast<double>(size_on_disk(path));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->Repetitions(3);

    benchmark::RegisterBenchmark(("encode/" + size.name() + "/ours").c_str(),
                                 [&, size](benchmark::State& state) {
                                   const auto path = dir / "ours.png";
                                   for (auto _ : state) {
                                     auto done = image::encode_png_file(path, size.width, size.height, pixels);
                                     if (!done) state.SkipWithError(done.error().text().c_str());
                                   }
                                   state.counters["bytes"] = static_cast<double>(size_on_disk(path));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->Repetitions(3);
  }

  const auto& largest = images[kLargest.name()];
  // These sides must match the list in the report below, which finds the previews by name.
  for (std::uint32_t side : {160u, 480u, 640u}) {
    benchmark::RegisterBenchmark(("preview/" + std::to_string(side)).c_str(),
                                 [&, side](benchmark::State& state) {
                                   std::size_t length = 0;
                                   for (auto _ : state) {
                                     auto url =
                                         image::scaled_png_data_url(kLargest.width, kLargest.height, largest, side);
                                     // A preview that fails shows up as a length of 0.
                                     length = url ? url->size() : 0;
                                     benchmark::DoNotOptimize(length);
                                   }
                                   state.counters["bytes"] = static_cast<double>(length);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
  }

  if (sweep) {
    const std::pair<const char*, int> filters[] = {{"none", PNG_FILTER_NONE},
                                                   {"sub", PNG_FILTER_SUB},
                                                   {"up", PNG_FILTER_UP},
                                                   {"paeth", PNG_FILTER_PAETH},
                                                   {"all", PNG_ALL_FILTERS}};
    const std::pair<const char*, int> strategies[] = {
        {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
    for (int level : {1, 2, 3, 4, 6}) {
      for (auto [fname, f] : filters) {
        for (auto [sname, s] : strategies) {
          // That leaves 55 combinations: 15 at level 1 and 10 at each of the four other levels.
          if (std::string_view(sname) == "rle" && level != 1) continue;  // Z_RLE ignores the level
          std::string name = "sweep/level" + std::to_string(level) + "/" + fname + "/" + sname;
          Settings settings{level, f, s};
          benchmark::RegisterBenchmark(name.c_str(),
                                       [&, settings](benchmark::State& state) {
                                         const auto path = dir / "sweep.png";
                                         for (auto _ : state) encode_libpng(path, kLargest, largest, settings);
                                         state.counters["bytes"] = static_cast<double>(size_on_disk(path));
                                       })
              ->Unit(benchmark::kMillisecond)
              ->Iterations(2);
        }
      }
    }
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  // Only after the run, since the benchmarks write here; the sizes are already in the collector.
  std::filesystem::remove_all(dir);

  const auto& r = collector.results;
  // Gives null for a benchmark that did not run, for example because a filter on the command line
  // left it out.
  auto find = [&](const std::string& name) -> const Collector::Result* {
    auto it = r.find(name);
    return it == r.end() ? nullptr : &it->second;
  };
  std::printf("\nfastest repetition of each; load average %s before, %s after; %u cores\n", load_before.c_str(),
              load_average().c_str(), std::thread::hardware_concurrency());
  const Collector::Result* largest_ours = nullptr;
  for (Size size : kSizes) {
    const auto* base = find("encode/" + size.name() + "/libpng_default");
    const auto* ours = find("encode/" + size.name() + "/ours");
    if (base == nullptr || ours == nullptr || base->ms <= 0 || base->bytes <= 0) continue;  // filtered out
    // Set only when both encodes of the largest image have figures; otherwise the preview lines,
    // which divide by them, are left out.
    if (size.name() == kLargest.name()) largest_ours = ours;
    std::printf("%s screenshot-like RGBA (%.1f MB raw)\n", size.name().c_str(), images[size.name()].size() / 1e6);
    std::printf("  libpng default : %8.1f ms %10.0f bytes\n", base->ms, base->bytes);
    std::printf("  ours           : %8.1f ms %10.0f bytes   time %.3fx (goal <= 0.2)   size %.3fx (goal <= 1.05)\n",
                ours->ms, ours->bytes, ours->ms / base->ms, ours->bytes / base->bytes);
  }
  const auto* largest_default = find("encode/" + kLargest.name() + "/libpng_default");
  if (largest_ours != nullptr && largest_default != nullptr) {
    for (const char* side : {"160", "480", "640"}) {
      if (const auto* p = find(std::string("preview/") + side))
        std::printf("preview %-6s of %s : %8.2f ms %10.0f chars  %.1f%% of our encode, %.1f%% of the default's\n", side,
                    kLargest.name().c_str(), p->ms, p->bytes, 100 * p->ms / largest_ours->ms,
                    100 * p->ms / largest_default->ms);
    }
  }
  if (sweep) {
    const auto* base = find("encode/" + kLargest.name() + "/libpng_default");
    std::printf("\nsweep on %s (time and size relative to libpng default):\n", kLargest.name().c_str());
    // The map is sorted by name, so the sweep is listed by level, then filter, then strategy. The
    // offset of 6 cuts off "sweep/".
    for (const auto& [name, result] : r)
      if (base != nullptr && name.starts_with("sweep/"))
        std::printf("  %-32s %8.1f ms  time %.3fx  size %.3fx\n", name.c_str() + 6, result.ms, result.ms / base->ms,
                    result.bytes / base->bytes);
  }
  return 0;
}
