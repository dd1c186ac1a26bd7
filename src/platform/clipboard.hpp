// The system clipboard as the engine needs it: the current image as 8-bit RGBA, and text written in place
// of whatever was there. Both calls block, so they belong on the blocking pool; implementations are safe to
// call from several threads at once. The image is shared and read-only: the popover's look at the clipboard
// and the beam that follows get the same decoded pixels, read once, until the clipboard's content changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick::platform {

// 4 bytes per pixel (red, green, blue, alpha, not premultiplied), rows top to bottom without padding:
// exactly width × height × 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// One decoded clipboard image, shared by every reader while the clipboard holds it; null for "no image".
using SharedImage = std::shared_ptr<const RgbaImage>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The image on the clipboard; null when it holds none (empty, text only, or data that does not decode as
  // an image). An Error::Clipboard when the clipboard itself could not be reached.
  virtual Result<SharedImage> read_image() = 0;
  // Puts UTF-8 text on the clipboard, replacing what was there. An Error::Clipboard when that fails.
  virtual Result<void> write_text(std::string_view text) = 0;
};

}  // namespace tarnwick::platform
