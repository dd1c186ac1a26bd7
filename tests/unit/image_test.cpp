// The PNG file and the previews, checked by decoding what was written with libpng.
#include <glib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/image.hpp"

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

std::optional<Decoded> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kPrefix = "data:image/png;base64,";

std::optional<Decoded> decode_data_url(const std::optional<std::string>& url) {
  if (!url || !url->starts_with(kPrefix)) return std::nullopt;
  gsize length = 0;
  guchar* raw = g_base64_decode(url->c_str() + kPrefix.size(), &length);
  std::vector<std::uint8_t> bytes(raw, raw + length);
  g_free(raw);
  return decode_png(bytes);
}

// Deterministic pixels with every byte value in play, alpha included.
std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  std::uint32_t state = 12345;
  for (auto& b : pixels) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return pixels;
}

std::vector<std::uint8_t> flat(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
  return pixels;
}

class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "image_test_XXXXXX").string();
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

class PreviewSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PreviewSize, LongestSideIsCappedAndNeverEnlarged) {
  const auto& c = GetParam();
  auto pixels = noise(c.width, c.height);
  auto preview = decode_data_url(scaled_png_data_url(c.width, c.height, pixels, c.longest_side));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, c.expect_width);
  EXPECT_EQ(preview->height, c.expect_height);
}

INSTANTIATE_TEST_SUITE_P(Screens, PreviewSize,
                         testing::Values(SizeCase{1920, 1080, 480, 480, 270}, SizeCase{1920, 1080, 160, 160, 90},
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
  EXPECT_EQ(url->find_first_of("\r\n"), std::string::npos);
}

TEST(Preview, AnImageThatFitsKeepsItsPixels) {
  auto pixels = noise(100, 50);
  auto preview = decode_data_url(scaled_png_data_url(100, 50, pixels, 160));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->pixels, pixels);
}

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
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) pixels[(std::size_t{y} * width + x) * 4 + c] = c == 3 || x % 2 ? 255 : 0;
  auto preview = decode_data_url(scaled_png_data_url(width, height, pixels, 160));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->width, 160u);
  for (std::uint32_t y = 0; y < preview->height; ++y) {
    for (std::uint32_t x = 1; x + 1 < preview->width; ++x) {  // the window is clipped at the borders
      const std::uint8_t* p = &preview->pixels[(std::size_t{y} * preview->width + x) * 4];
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
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x / 4);
      p[3] = 255;
    }
  auto preview = decode_data_url(scaled_png_data_url(width, height, pixels, 128));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->width, 128u);
  for (std::uint32_t x = 1; x + 1 < 128; ++x) EXPECT_NEAR(preview->pixels[x * 4], x * 2 + 0.5, 1.0) << x;
}

TEST(Preview, OneSideZeroGivesATransparentSliver) {
  for (auto [w, h, ew, eh] : {std::array<std::uint32_t, 4>{0, 300, 1, 160}, {300, 0, 160, 1}, {0, 50, 1, 50}}) {
    auto preview = decode_data_url(scaled_png_data_url(w, h, {}, 160));
    ASSERT_TRUE(preview) << w << "x" << h;
    EXPECT_EQ(preview->width, ew);
    EXPECT_EQ(preview->height, eh);
    EXPECT_EQ(preview->pixels, std::vector<std::uint8_t>(std::size_t{ew} * eh * 4, 0));
  }
}

TEST(Preview, NothingForAnEmptyImage) { EXPECT_FALSE(scaled_png_data_url(0, 0, {}, 160)); }

// ---- buffers that do not match their size --------------------------------------------------------------

struct BadBuffer {
  std::uint32_t width, height;
  std::size_t bytes;
};

class BadPixelBuffer : public TempFolder, public testing::WithParamInterface<BadBuffer> {};

TEST_P(BadPixelBuffer, IsRefusedBeforeAnyFileIsMade) {
  const auto& c = GetParam();
  std::vector<std::uint8_t> pixels(c.bytes, 7);
  EXPECT_FALSE(scaled_png_data_url(c.width, c.height, pixels, 160));

  auto path = dir_ / "shot.png";
  auto written = encode_png_file(path, c.width, c.height, pixels);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is<errors::InvalidPixelBuffer>()) << written.error().text();
  EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(ShortOrOverflowing, BadPixelBuffer,
                         testing::Values(BadBuffer{4, 4, 63}, BadBuffer{1, 1, 0}, BadBuffer{1920, 1080, 1920 * 1080},
                                         // width × 4 × height does not fit in 64 bits
                                         BadBuffer{0xFFFFFFFF, 0xFFFFFFFF, 16},
                                         // fits in 64 bits but not in this buffer
                                         BadBuffer{0xFFFFFFFF, 2, 64}));

// ---- the PNG file --------------------------------------------------------------------------------------

using PngFile = TempFolder;

TEST_F(PngFile, DecodesToTheSamePixels) {
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{257, 131}, {1, 1}, {3000, 2}}) {
    auto pixels = noise(w, h);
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
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (at + 12 + length > file.size()) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4) == "IDAT")
      stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    at += 12 + length;
  }
  std::vector<std::uint8_t> data(64 << 20);
  uLongf size = data.size();
  if (uncompress(data.data(), &size, stream.data(), stream.size()) != Z_OK) return std::nullopt;
  data.resize(size);
  return data;
}

struct LargeCase {
  const char* name;
  std::uint32_t width, height;
  bool flat;
};

class LargePngFile : public TempFolder, public testing::WithParamInterface<LargeCase> {};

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

  auto data = inflate_image_data(bytes);
  ASSERT_TRUE(data) << "the joined image data is not one valid zlib stream";
  EXPECT_EQ(data->size(), (std::size_t{c.width} * 4 + 1) * c.height);

  auto decoded = decode_png(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, c.width);
  EXPECT_EQ(decoded->height, c.height);
  EXPECT_TRUE(decoded->pixels == pixels) << "decoded pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Strips, LargePngFile,
                         testing::Values(LargeCase{"Noise", 2000, 1501, false}, LargeCase{"Flat", 2880, 1800, true},
                                         LargeCase{"SevenWideRows", 300000, 7, false},
                                         LargeCase{"TwoWideRows", 600000, 2, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PngFile, ALongerBufferIsFine) {
  auto pixels = noise(10, 10);
  auto expected = pixels;
  pixels.resize(pixels.size() + 100, 9);
  ASSERT_TRUE(encode_png_file(dir_ / "shot.png", 10, 10, pixels));
  auto decoded = decode_png(read_file(dir_ / "shot.png"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, expected);
}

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
  EXPECT_EQ(written.error().text(), "io: No such file or directory (os error 2)");
}

TEST_F(PngFile, IsPrivateWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  auto written = encode_png_file(dir_ / "shot.png", 2, 2, noise(2, 2));
  ::umask(previous);
  ASSERT_TRUE(written);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "shot.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(PngFile, ReplacesAnEarlierFileOfOurs) {
  auto path = dir_ / "shot.png";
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
  EXPECT_TRUE(fs::is_symlink(path));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(PngFile, ADanglingSymbolicLinkCreatesNothing) {
  auto target = dir_ / "planted.png";
  auto path = dir_ / "shot.png";
  fs::create_symlink(target, path);
  ASSERT_FALSE(encode_png_file(path, 2, 2, noise(2, 2)));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace tarnwick
