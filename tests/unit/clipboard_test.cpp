// What the popover learns about the clipboard, read through the in-memory clipboard.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "engine/beam/clipboard.hpp"
#include "platform/fake/fake_clipboard.hpp"

namespace tarnwick {
namespace {

using beam::clipboard_image_blocking;
using beam::clipboard_preview_blocking;
using beam::ClipboardImage;

// Each RGBA pixel takes four bytes, so the buffer length agrees with the stated size: 10 by 10
// gives 400 bytes.
platform::RgbaImage opaque(std::uint32_t width, std::uint32_t height) {
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  return image;
}

// The size a preview's PNG declares in its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& data_url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(data_url.starts_with(prefix));
  gsize length = 0;
  // GLib allocates the decoded block and the caller owns it, so the bytes are copied into a vector
  // and the block goes back through g_free.
  guchar* raw = g_base64_decode(data_url.c_str() + prefix.size(), &length);
  std::vector<std::uint8_t> bytes(raw, raw + length);
  g_free(raw);
  // A PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
  // which puts the width at byte 16 and the height at byte 20. Fewer than 24 bytes cannot hold
  // both.
  if (bytes.size() < 24) return {0, 0};
  auto be32 = [&](std::size_t at) {
    // PNG integers are big-endian: the bytes 00 00 07 80 give 7 << 8 | 0x80, which is 1920.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  return {be32(16), be32(20)};
}

// ordered_json keeps insertion order, so comparing the text also checks the order of the keys.
std::string json_text(const ClipboardImage& image) { return nlohmann::ordered_json(image).dump(); }

TEST(ClipboardImageWork, NothingToShowWhenThereIsNoImageOrNoClipboard) {
  platform::FakeClipboard empty;
  platform::FakeClipboard unreachable;
  // This clipboard does hold an image, so its empty answer has to come from the failed read.
  unreachable.set_image(opaque(10, 10));
  unreachable.fail_reads("no display");

  for (auto* clipboard : {&empty, &unreachable}) {
    auto image = clipboard_image_blocking(*clipboard);
    EXPECT_EQ(image, ClipboardImage{});
    EXPECT_EQ(json_text(image), R"({"present":false,"width":0,"height":0,"thumb":null})");
    EXPECT_FALSE(clipboard_preview_blocking(*clipboard));
  }
}

TEST(ClipboardImageWork, AScreenshotGivesItsSizeAThumbnailAndAPreview) {
  platform::FakeClipboard clipboard;
  clipboard.set_image(opaque(1920, 1080));

  auto image = clipboard_image_blocking(clipboard);
  EXPECT_TRUE(image.present);
  EXPECT_EQ(image.width, 1920u);
  EXPECT_EQ(image.height, 1080u);
  ASSERT_TRUE(image.thumb);
  // The longer side is brought to 160: 1920 / 12 = 160 and 1080 / 12 = 90. The preview's longer
  // side is 640, a third of the original.
  EXPECT_EQ(png_size(*image.thumb), std::make_pair(160u, 90u));

  auto preview = clipboard_preview_blocking(clipboard);
  ASSERT_TRUE(preview);
  EXPECT_EQ(png_size(*preview), std::make_pair(640u, 360u));
  EXPECT_EQ(clipboard.reads(), 2);  // every call reads the clipboard afresh
}

TEST(ClipboardImageWork, ABrokenPixelBufferIsPresentWithoutAThumbnail) {
  platform::FakeClipboard clipboard;
  // 10 by 10 needs 400 bytes and gets 20. The declared size is still reported, but no picture is
  // made from it.
  clipboard.set_image({10, 10, std::vector<std::uint8_t>(20, 0)});

  auto image = clipboard_image_blocking(clipboard);
  EXPECT_EQ(json_text(image), R"({"present":true,"width":10,"height":10,"thumb":null})");
  EXPECT_FALSE(clipboard_preview_blocking(clipboard));
}

TEST(ClipboardImageWork, ZeroSizedImages) {
  platform::FakeClipboard clipboard;
  clipboard.set_image({0, 0, {}});
  EXPECT_EQ(json_text(clipboard_image_blocking(clipboard)), R"({"present":true,"width":0,"height":0,"thumb":null})");
  EXPECT_FALSE(clipboard_preview_blocking(clipboard));

  clipboard.set_image({0, 300, {}});
  auto image = clipboard_image_blocking(clipboard);
  EXPECT_TRUE(image.present);
  ASSERT_TRUE(image.thumb);
  // The zero side comes out as one pixel while 300 shrinks to 160. The preview keeps 300, since
  // that is already under 640 and is not enlarged.
  EXPECT_EQ(png_size(*image.thumb), std::make_pair(1u, 160u));
  auto preview = clipboard_preview_blocking(clipboard);
  ASSERT_TRUE(preview);
  EXPECT_EQ(png_size(*preview), std::make_pair(1u, 300u));
}

TEST(ClipboardImageJson, KeepsTheRecordsKeyOrder) {
  ClipboardImage image{.present = true, .width = 2, .height = 1, .thumb = "data:image/png;base64,AAAA"};
  EXPECT_EQ(json_text(image), R"({"present":true,"width":2,"height":1,"thumb":"data:image/png;base64,AAAA"})");
}

}  // namespace
}  // namespace tarnwick
