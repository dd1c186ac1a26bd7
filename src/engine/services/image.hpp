// Image making: the full clipboard image as a local PNG file, and small PNG previews as data URLs.
// Pixels are 8-bit RGBA, 4 bytes per pixel, rows top to bottom without padding. Both routines block;
// they run on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/clipboard.hpp"

namespace tarnwick::services::image {

// Writes the image as a PNG file at path. Fails with InvalidPixelBuffer (before touching the file) when the
// buffer is shorter than width × height × 4 or that size overflows, Io when the file cannot be created, and
// Image when encoding fails (the partly written file stays). The file is created with mode 0600 and never
// through a symbolic link: a leftover regular file of ours is replaced, anything else at the path is refused.
// A large image is compressed in strips by up to eight threads, all joined before this returns. The pixels
// are only read, so a clipboard image shared with other readers can be written as it is.
Result<void> encode_png_file(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> pixels);

// A "data:image/png;base64,…" preview whose longest side is at most longest_side pixels, scaled down with a
// triangle filter and never enlarged. An image with one side 0 gives a fully transparent preview 1 pixel
// thick; nothing when both sides are 0, the buffer is too short or encoding fails. Never logs.
std::optional<std::string> scaled_png_data_url(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> pixels, std::uint32_t longest_side);

// The pixels of a PNG file, decoded straight into the RGBA layout above: palette, grey and 16-bit images are
// expanded to 8-bit RGBA, an image without alpha gets opaque alpha, and no gamma or colour correction is
// applied, so a screenshot's samples come out as they went in. Nothing when the bytes are not a PNG file,
// are damaged, or describe an image too large to hold.
std::optional<platform::RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick::services::image
