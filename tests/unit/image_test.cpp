// The PNG file and the previews, checked by decoding what was written with libpng.
#include <glib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/image.hpp"
#include "engine/services/image_filter.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using services::image::encode_png_file;
using services::image::scaled_png_data_url;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA
};

// Reads through libpng's simplified API, independently of the project's own decoder. Data that
// libpng rejects gives nullopt, which the callers catch with ASSERT_TRUE. libpng releases its own
// state after a failed begin and in the finishing call, so no explicit free is needed.
std::optional<Decoded> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  // libpng refuses the structure unless the version is filled in before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Asks for conversion to 8-bit RGBA whatever the file holds. It has to come before the buffer is
  // sized, because PNG_IMAGE_SIZE works from this format.
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows. No background colour is needed because the
  // requested format keeps the alpha channel.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, which then fails to decode.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kPrefix = "data:image/png;base64,";

std::optional<Decoded> decode_data_url(const std::optional<std::string>& url) {
  if (!url || !url->starts_with(kPrefix)) return std::nullopt;
  gsize length = 0;
  // GLib allocates the result, so it is copied into a vector and released with g_free before
  // decoding.
  guchar* raw = g_base64_decode(url->c_str() + kPrefix.size(), &length);
  std::vector<std::uint8_t> bytes(raw, raw + length);
  g_free(raw);
  return decode_png(bytes);
}

// Deterministic pixels with every byte value in play, alpha included.
std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
  // Widening the width first makes the whole product 64-bit on a 64-bit platform, so large sizes
  // do not wrap at 32 bits.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  std::uint32_t state = 12345;
  for (auto& b : pixels) {
    state = state * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat quickly, the lowest byte after 256 steps, so
    // the byte is taken from bits 16 to 23. The fixed seed gives the same pixels on each call,
    // which lets a test call noise() again instead of keeping a copy.
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return pixels;
}

std::vector<std::uint8_t> flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
  return pixels;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "image_test_XXXXXX").string();
    // mkdtemp writes the final name into the string, so dir_ is assigned after it succeeds.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// ---- previews ------------------------------------------------------------------------------------------

struct SizeCase {
  std::uint32_t width, height, longest_side, expect_width, expect_height;
};

class PreviewSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PreviewSize, LongestSideIsCappedAndNeverEnlarged) {
  const auto& c = GetParam();
  auto pixels = noise(c.width, c.height);
  auto preview = decode_data_url(scaled_png_data_url(c.width, c.height, pixels, c.longest_side));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, c.expect_width);
  EXPECT_EQ(preview->height, c.expect_height);
}

// The shorter side scales in proportion but stays at least 1: 1000 × 1 capped at 160 would give
// 0.16 rows and gets one. Images already within the cap, such as 100 × 50, keep their size.
INSTANTIATE_TEST_SUITE_P(Screens, PreviewSize,
                         ::testing::Values(SizeCase{1920, 1080, 480, 480, 270}, SizeCase{1920, 1080, 160, 160, 90},
                                           SizeCase{1920, 1080, 640, 640, 360}, SizeCase{1080, 1920, 480, 270, 480},
                                           SizeCase{1080, 1920, 160, 90, 160}, SizeCase{1080, 1920, 640, 360, 640},
                                           SizeCase{2000, 2000, 160, 160, 160}, SizeCase{1000, 1, 160, 160, 1},
                                           SizeCase{100, 50, 160, 100, 50}, SizeCase{100, 50, 480, 100, 50},
                                           SizeCase{100, 50, 640, 100, 50}, SizeCase{2, 1000, 160, 1, 160}));

TEST(Preview, IsAPngDataUrl) {
  auto pixels = noise(20, 10);
  auto url = scaled_png_data_url(20, 10, pixels, 160);
  ASSERT_TRUE(url);
  // "iVBORw0KGgo" is the Base64 form of the PNG signature.
  EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw0KGgo")) << url->substr(0, 40);
  // GLib's decoder skips line breaks, so the tests that decode the URL would not notice them.
  EXPECT_EQ(url->find_first_of("\r\n"), std::string::npos);
}

// The noise has varying alpha, so a detour through premultiplied colour would lose precision and
// show up here as changed values.
TEST(Preview, AnImageThatFitsKeepsItsPixels) {
  auto pixels = noise(100, 50);
  auto preview = decode_data_url(scaled_png_data_url(100, 50, pixels, 160));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->pixels, pixels);
}

// The scale is 12.5, so output pixels cover fractions of input pixels. The result stays exact only
// if the weights add up to one without rounding drift, and if the half-transparent alpha does not
// darken the colour.
TEST(Preview, ShrinkingKeepsAFlatColourExact) {
  auto pixels = flat(2000, 1500, {10, 200, 30, 128});
  auto preview = decode_data_url(scaled_png_data_url(2000, 1500, pixels, 160));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->pixels, flat(160, 120, {10, 200, 30, 128}));
}

TEST(Preview, ShrinkingBlendsNeighboursInsteadOfPickingOne) {
  // One-pixel black and white columns: halving them must give mid grey everywhere, where picking pixels
  // would give pure black or pure white.
  const std::uint32_t width = 320, height = 40;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // Even columns are black and odd ones white, while alpha is 255 throughout.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) pixels[(std::size_t{y} * width + x) * 4 + c] = c == 3 || x % 2 ? 255 : 0;
  auto preview = decode_data_url(scaled_png_data_url(width, height, pixels, 160));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->width, 160u);
  for (std::uint32_t y = 0; y < preview->height; ++y) {
    for (std::uint32_t x = 1; x + 1 < preview->width; ++x) {  // the window is clipped at the borders
      const std::uint8_t* p = &preview->pixels[(std::size_t{y} * preview->width + x) * 4];
      // The mean of 0 and 255 is 127.5, so rounding either way is accepted.
      ASSERT_NEAR(p[0], 128, 1) << x << "," << y;
      ASSERT_EQ(p[3], 255);
    }
  }
}

TEST(Preview, ShrinkingFollowsAGradient) {
  // A horizontal ramp stays a ramp: each output pixel is close to the mean of the input pixels it covers.
  const std::uint32_t width = 1024, height = 8;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &pixels[(std::size_t{y} * width + x) * 4];
      // 1024 columns divided by 4 cover the values 0 to 255, with four neighbouring columns
      // sharing each value.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x / 4);
      p[3] = 255;
    }
  auto preview = decode_data_url(scaled_png_data_url(width, height, pixels, 128));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->width, 128u);
  // Eight input columns fall on one output column. Output 10 covers inputs 80 to 87, whose values
  // are four 20s and four 21s: a mean of 20.5, or x * 2 + 0.5. The height shrinks from 8 to a
  // single row, so x * 4 is enough to index it.
  for (std::uint32_t x = 1; x + 1 < 128; ++x) EXPECT_NEAR(preview->pixels[x * 4], x * 2 + 0.5, 1.0) << x;
}

TEST(Preview, OneSideZeroGivesATransparentSliver) {
  for (auto [w, h, ew, eh] : {std::array<std::uint32_t, 4>{0, 300, 1, 160}, {300, 0, 160, 1}, {0, 50, 1, 50}}) {
    // An empty buffer is the right length here, since zero width or height needs zero bytes. The
    // zero side is raised to 1 and the other is capped as usual, so 0 × 300 becomes 1 × 160.
    auto preview = decode_data_url(scaled_png_data_url(w, h, {}, 160));
    ASSERT_TRUE(preview) << w << "x" << h;
    EXPECT_EQ(preview->width, ew);
    EXPECT_EQ(preview->height, eh);
    EXPECT_EQ(preview->pixels, std::vector<std::uint8_t>(std::size_t{ew} * eh * 4, 0));
  }
}

// Only when both sides are zero is there no preview; one zero side still gives a sliver.
TEST(Preview, NothingForAnEmptyImage) { EXPECT_FALSE(scaled_png_data_url(0, 0, {}, 160)); }

// ---- buffers that do not match their size --------------------------------------------------------------

struct BadBuffer {
  std::uint32_t width, height;
  std::size_t bytes;
};

class BadPixelBuffer : public TempFolder, public ::testing::WithParamInterface<BadBuffer> {};

TEST_P(BadPixelBuffer, IsRefusedBeforeAnyFileIsMade) {
  const auto& c = GetParam();
  std::vector<std::uint8_t> pixels(c.bytes, 7);
  // The preview reports the mismatch as an empty result, while the file writer below names it with
  // an error type.
  EXPECT_FALSE(scaled_png_data_url(c.width, c.height, pixels, 160));

  auto path = dir_ / "shot.png";
  auto written = encode_png_file(path, c.width, c.height, pixels);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is<errors::InvalidPixelBuffer>()) << written.error().text();
  // The size check has to run before the file is opened, or a refused call would leave an empty
  // file behind.
  EXPECT_FALSE(fs::exists(path));
}

// 4 × 4 needs 64 bytes, so 63 is one short. The 1920 × 1080 case has one byte per pixel instead of
// four, and the last case would need 34,359,738,360 bytes.
INSTANTIATE_TEST_SUITE_P(ShortOrOverflowing, BadPixelBuffer,
                         ::testing::Values(BadBuffer{4, 4, 63}, BadBuffer{1, 1, 0}, BadBuffer{1920, 1080, 1920 * 1080},
                                           // width × 4 × height does not fit in 64 bits
                                           BadBuffer{0xFFFFFFFF, 0xFFFFFFFF, 16},
                                           // fits in 64 bits but not in this buffer
                                           BadBuffer{0xFFFFFFFF, 2, 64}));

// ---- the PNG file --------------------------------------------------------------------------------------

using PngFile = TempFolder;

TEST_F(PngFile, DecodesToTheSamePixels) {
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{257, 131}, {1, 1}, {3000, 2}}) {
    auto pixels = noise(w, h);
    // The width is part of the name so that each size gets its own file.
    auto path = dir_ / ("shot-" + std::to_string(w) + ".png");
    auto written = encode_png_file(path, w, h, pixels);
    ASSERT_TRUE(written) << written.error().text();
    auto decoded = decode_png(read_file(path));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    EXPECT_EQ(decoded->pixels, pixels);
  }
}

// The image data of a PNG file: its IDAT chunks joined and inflated, zlib checking the Adler-32 at the end.
std::optional<std::vector<std::uint8_t>> inflate_image_data(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> stream;
  // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data and
  // a 4-byte checksum, hence 12 bytes besides the data. The checksum is skipped here; libpng
  // covers it when the tests decode the same bytes.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    // The length is big-endian. Widening the bytes first keeps the shift by 24 from overflowing a
    // signed int.
    const std::size_t length =
        std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3];
    // A chunk that claims more bytes than the file has left is rejected before anything is copied.
    if (at + 12 + length > file.size()) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4) == "IDAT")
      stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    at += 12 + length;
  }
  // uncompress needs the whole output buffer in advance. 64 MiB leaves room for the largest image
  // inflated here, 2880 × 1800, which takes 20,737,800 bytes; a result that did not fit would give
  // nullopt.
  std::vector<std::uint8_t> data(64 << 20);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  uLongf size = data.size();
  if (uncompress(data.data(), &size, stream.data(), stream.size()) != Z_OK) return std::nullopt;
  data.resize(size);
  return data;
}

struct LargeCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::uint32_t width, height;
  bool flat;
};

class LargePngFile : public TempFolder, public ::testing::WithParamInterface<LargeCase> {};

// Images large enough to be compressed in strips by several threads: the pieces must make one valid stream
// whatever the split, including strips of one or two rows whose "up" filter reads the row above from the
// previous strip, rows longer than zlib is fed at a time, and noise that compresses to more than expected.
TEST_P(LargePngFile, DecodesToTheSamePixels) {
  const auto& c = GetParam();
  auto pixels = c.flat ? flat(c.width, c.height, {12, 34, 56, 255}) : noise(c.width, c.height);
  auto path = dir_ / "large.png";
  auto written = encode_png_file(path, c.width, c.height, pixels);
  ASSERT_TRUE(written) << written.error().text();
  auto bytes = read_file(path);

  // Inflating separately from decoding tells a badly joined stream apart from wrongly filtered
  // rows.
  auto data = inflate_image_data(bytes);
  ASSERT_TRUE(data) << "the joined image data is not one valid zlib stream";
  // Each row is one filter-type byte plus four bytes per pixel. For 300000 × 7 that is 1,200,001 ×
  // 7 = 8,400,007, so a lost or repeated row changes the total.
  EXPECT_EQ(data->size(), (std::size_t{c.width} * 4 + 1) * c.height);

  auto decoded = decode_png(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, c.width);
  EXPECT_EQ(decoded->height, c.height);
  EXPECT_TRUE(decoded->pixels == pixels) << "decoded pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Strips, LargePngFile,
                         ::testing::Values(LargeCase{"Noise", 2000, 1501, false}, LargeCase{"Flat", 2880, 1800, true},
                                           LargeCase{"SevenWideRows", 300000, 7, false},
                                           LargeCase{"TwoWideRows", 600000, 2, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PngFile, ALongerBufferIsFine) {
  auto pixels = noise(10, 10);
  // Copied before the resize: just the first 400 bytes belong to the 10 × 10 image, and the 9s
  // after them must not reach the file.
  auto expected = pixels;
  pixels.resize(pixels.size() + 100, 9);
  ASSERT_TRUE(encode_png_file(dir_ / "shot.png", 10, 10, pixels));
  auto decoded = decode_png(read_file(dir_ / "shot.png"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, expected);
}

// Zero-sized images need zero bytes, so the empty buffer passes the length check that stops
// BadPixelBuffer. The failure comes later, as errors::Image, and the created file stays on disk
// for the caller to deal with.
TEST_F(PngFile, ZeroSizedImagesFailInTheEncoderAfterTheFileIsMade) {
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {0, 300}, {300, 0}}) {
    auto path = dir_ / ("empty-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    auto written = encode_png_file(path, w, h, {});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<errors::Image>()) << written.error().text();
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST_F(PngFile, AMissingFolderIsAnIoError) {
  auto written = encode_png_file(dir_ / "missing" / "shot.png", 2, 2, noise(2, 2));
  ASSERT_FALSE(written);
  ASSERT_TRUE(written.error().is<errors::Io>());
  // Pins the exact wording, including the system's error number, so a change to the text shows
  // here.
  EXPECT_EQ(written.error().text(), "io: No such file or directory (os error 2)");
}

TEST_F(PngFile, IsPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the 0600 must come from the encoder itself. The
  // umask belongs to the whole process and is put back before the first assertion, which could
  // leave the test early.
  const mode_t previous = ::umask(0);
  auto written = encode_png_file(dir_ / "shot.png", 2, 2, noise(2, 2));
  ::umask(previous);
  ASSERT_TRUE(written);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "shot.png").c_str(), &info), 0);
  // Masks off the file-type bits but keeps set-user-ID, set-group-ID and sticky, so those must be
  // clear too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(PngFile, ReplacesAnEarlierFileOfOurs) {
  auto path = dir_ / "shot.png";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // encoder runs.
  std::ofstream(path) << "an older, longer file that must not survive at the end of the new one";
  ASSERT_TRUE(encode_png_file(path, 3, 2, noise(3, 2)));
  auto decoded = decode_png(read_file(path));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, noise(3, 2));
}

TEST_F(PngFile, NeverWritesThroughASymbolicLink) {
  auto target = dir_ / "elsewhere.txt";
  std::ofstream(target) << "keep me";
  auto path = dir_ / "shot.png";
  fs::create_symlink(target, path);

  auto written = encode_png_file(path, 2, 2, noise(2, 2));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is<errors::Io>()) << written.error().text();
  // The refusal must leave the link in place as well as its target: it is neither followed nor
  // replaced.
  EXPECT_TRUE(fs::is_symlink(path));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(PngFile, ADanglingSymbolicLinkCreatesNothing) {
  auto target = dir_ / "planted.png";
  auto path = dir_ / "shot.png";
  fs::create_symlink(target, path);
  // The target does not exist yet, so an open that followed the link would create it there.
  ASSERT_FALSE(encode_png_file(path, 2, 2, noise(2, 2)));
  EXPECT_FALSE(fs::exists(target));
}

// ---- each row's filter ---------------------------------------------------------------------------------

// The five filters as the format defines them, byte by byte, and the choice by the smallest sum of the
// residues read as signed bytes (the lowest type on a tie).
std::vector<std::uint8_t> reference_filter(const std::vector<std::uint8_t>& row,
                                           const std::vector<std::uint8_t>& above) {
  const std::size_t n = row.size();
  // Holds the residues of all five filters, indexed by the type number stored in the file.
  std::vector<std::vector<std::uint8_t>> out(5, std::vector<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const int x = row[i], b = above[i];
    // The left neighbour is four bytes back, the same channel of the previous pixel. For the first
    // pixel it and the upper-left byte count as 0.
    const int a = i >= 4 ? row[i - 4] : 0, c = i >= 4 ? above[i - 4] : 0;
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20,
    // c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is chosen.
    const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
    // The difference wraps modulo 256: 5 minus a prediction of 10 is stored as 251. The average
    // above is computed in int, so its sum does not wrap.
    for (int f = 0; f < 5; ++f) out[f][i] = static_cast<std::uint8_t>(x - predicted[f]);
  }
  std::size_t best = 0;
  std::uint64_t best_sum = UINT64_MAX;
  for (std::size_t f = 0; f < 5; ++f) {
    std::uint64_t sum = 0;
    // Residues from 128 up stand for negative numbers, so 251 counts as 5.
    for (std::uint8_t v : out[f]) sum += v < 128 ? v : 256 - v;
    if (sum < best_sum) best = f, best_sum = sum;
  }
  // The type byte comes first, the layout a row has in the image data and in RowFilter's output.
  std::vector<std::uint8_t> result{static_cast<std::uint8_t>(best)};
  result.insert(result.end(), out[best].begin(), out[best].end());
  return result;
}

// Rows of a few kinds, each the kind one filter suits: noise (none of them), a horizontal gradient (sub), a
// copy of the row above (up), values half-way between left and above (average), and a vertical-plus-
// horizontal ramp with noise above (a mix). Widths cross the 16-byte blocks the filter works in.
TEST(RowFilter, ChoosesAndFiltersAsTheFormatDefines) {
  std::uint32_t state = 99;
  auto next = [&] { return static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16); };
  // In bytes these rows are 4, 12, 16, 20, 68, 256 and 4004 long: shorter than a block, exact
  // multiples of 16, and blocks with a remainder.
  for (std::size_t pixels : {1u, 3u, 4u, 5u, 17u, 64u, 1001u}) {
    const std::size_t stride = pixels * 4;
    std::vector<std::uint8_t> above(stride);
    for (auto& v : above) v = next();
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> row(stride);
    for (auto& v : row) v = next();
    rows.push_back(row);
    // All four channels rise by 3 per pixel, so after the first pixel the left-neighbour residue
    // is a constant 3, even where the value wraps.
    for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(i / 4 * 3);
    rows.push_back(row);
    rows.push_back(above);
    for (std::size_t i = 0; i < stride; ++i) {
      // Reads row[i - 4] as already rewritten in this pass, so the loop must run from left to
      // right. The average filter then leaves a residue of 0 everywhere.
      row[i] = static_cast<std::uint8_t>(((i >= 4 ? row[i - 4] : 0) + above[i]) / 2);
    }
    rows.push_back(row);
    for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(above[i] + i / 4);
    rows.push_back(row);

    // One filter object serves all the rows, with and without a row above, so state left over from
    // an earlier call would show as a mismatch.
    services::image::RowFilter filter(stride);
    for (const auto& r : rows) {
      // A null pointer stands for the missing row above the top of the image and must give the
      // same result as a row of zeros.
      for (const std::vector<std::uint8_t>* over : std::array<const std::vector<std::uint8_t>*, 2>{&above, nullptr}) {
        std::vector<std::uint8_t> out(stride + 1);
        filter.filter(r.data(), over != nullptr ? over->data() : nullptr, out.data());
        const std::vector<std::uint8_t> zeros(stride, 0);
        EXPECT_EQ(out, reference_filter(r, over != nullptr ? *over : zeros)) << pixels << " pixels";
      }
    }
  }
}

// A screenshot in miniature, wide and tall enough for several strips, with flat areas, gradients, text-like
// strokes and noise, so that every filter type is chosen somewhere: the file still decodes to the very same
// pixels.
TEST_F(PngFile, EveryFilterChoiceDecodesToTheSamePixels) {
  const std::uint32_t w = 1200, h = 1400;
  auto pixels = noise(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * w + x) * 4];
      // Bands of 100 rows repeat every 400. The fourth kind is not painted, so it keeps the noise,
      // as do the blue channel of the ramps and the gaps between strokes.
      const std::uint32_t band = y / 100 % 4;
      if (band == 0) p[0] = p[1] = p[2] = 240, p[3] = 255;                                                  // flat
      if (band == 1) p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[3] = 255;  // ramps
      if (band == 2 && (x * 7 + y * 3) % 11 < 3) p[0] = p[1] = p[2] = 20, p[3] = 255;                       // strokes
    }
  }
  auto path = dir_ / "mixed.png";
  ASSERT_TRUE(encode_png_file(path, w, h, pixels));
  auto bytes = read_file(path);
  auto data = inflate_image_data(bytes);
  ASSERT_TRUE(data);
  std::array<bool, 5> used{};
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows in the inflated data are w * 4 + 1 = 4801 bytes apart, and the first byte of each is
    // its filter type.
    const std::uint8_t type = (*data)[std::size_t{y} * (w * 4 + 1)];
    ASSERT_LT(type, 5);
    used[type] = true;
  }
  // Counts distinct types. Without it, an encoder that used one filter throughout would still pass
  // the pixel comparison.
  EXPECT_GE(std::count(used.begin(), used.end(), true), 3) << "rows of different kinds get different filters";
  auto decoded = decode_png(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->pixels == pixels) << "decoded pixels differ";
}

// ---- decoding ------------------------------------------------------------------------------------------

// A PNG file of the given colour type and depth written by libpng from samples as they are stored.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, int color_type, int depth,
                                 const std::vector<std::uint8_t>& rows_bytes, bool interlaced = false,
                                 const std::vector<png_color>& palette = {}, const std::vector<png_byte>& alphas = {}) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A lambda without captures converts to the C callback libpng expects, so the output vector
  // travels through the I/O pointer instead.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!alphas.empty()) png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  png_write_info(png, info);
  // The row length is derived from the data, so rows_bytes must hold exactly height packed rows at
  // the given depth, and height must not be 0.
  const std::size_t row_bytes = rows_bytes.size() / height;
  std::vector<png_bytep> rows(height);
  // libpng's signature wants non-const rows, although writing an image does not modify them.
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rows_bytes.data() + y * row_bytes);
  // Runs all the interlacing passes itself, so the rows are given once in normal order even for an
  // Adam7 file.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> rgba;  // 2 × 1 pixels
};

class DecodePng : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePng, GivesEightBitRgbaWithoutTouchingTheSamples) {
  // The qualified name selects the project's decoder; a plain decode_png in this namespace is the
  // libpng helper above.
  auto image = services::image::decode_png(GetParam().file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->pixels, GetParam().rgba);
}

// Sixteen-bit samples are big-endian and keep their high byte, so the pair 200, 9 becomes 200 with
// no rounding. In the palette case the indices 1, 0 pick the second entry first, and its alpha of
// 77 comes from the second transparency value.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, DecodePng,
    ::testing::Values(
        DecodeCase{
            "Rgba", png_of(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 250, 128, 7, 0}), {1, 2, 3, 4, 250, 128, 7, 0}},
        DecodeCase{
            "Rgb", png_of(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 200, 100, 50}), {1, 2, 3, 255, 200, 100, 50, 255}},
        DecodeCase{"Grey", png_of(2, 1, PNG_COLOR_TYPE_GRAY, 8, {9, 190}), {9, 9, 9, 255, 190, 190, 190, 255}},
        DecodeCase{"GreyAlpha",
                   png_of(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 100, 190, 0}),
                   {9, 9, 9, 100, 190, 190, 190, 0}},
        DecodeCase{"SixteenBit",
                   png_of(2, 1, PNG_COLOR_TYPE_RGBA, 16, {1, 0, 2, 0, 3, 0, 255, 255, 200, 9, 0, 0, 0, 0, 128, 1}),
                   {1, 2, 3, 255, 200, 0, 0, 128}},
        DecodeCase{"Palette",
                   png_of(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, false, {{10, 20, 30}, {40, 50, 60}}, {255, 77}),
                   {40, 50, 60, 77, 10, 20, 30, 255}},
        DecodeCase{"Interlaced",
                   png_of(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, true),
                   {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DecodePngFile, RoundTripsWhatWeWrite) {
  std::string templ = (fs::temp_directory_path() / "image_test_XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  auto pixels = noise(700, 900);
  ASSERT_TRUE(encode_png_file(dir / "shot.png", 700, 900, pixels));
  auto image = services::image::decode_png(read_file(dir / "shot.png"));
  // The bytes are already in memory, and removing the folder before the assertions below means a
  // failed decode does not leave it behind.
  fs::remove_all(dir);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 700u);
  EXPECT_EQ(image->pixels, pixels);
}

TEST(DecodePngFile, NothingForDamagedOrForeignBytes) {
  auto good = png_of(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  auto corrupted = good;
  // The file ends with the 12-byte IEND chunk, preceded by the 4-byte checksum of the image data
  // chunk. Twenty bytes from the end is therefore the first of the last four data bytes, the zlib
  // stream's Adler-32.
  corrupted[corrupted.size() - 20] ^= 0xff;  // inside the image data: its checksum no longer matches
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  for (const std::vector<std::uint8_t>* bytes :
       std::array<const std::vector<std::uint8_t>*, 3>{&truncated, &corrupted, &text}) {
    EXPECT_FALSE(services::image::decode_png(*bytes));
  }
  // Empty input must give an empty result too, without reading a signature that is not there.
  EXPECT_FALSE(services::image::decode_png({}));
}

}  // namespace
}  // namespace tarnwick
