// What the popover learns about the clipboard before it beams: whether an image is there, its size and a
// thumbnail, or a larger preview. Both works block on the clipboard and the image routines; they run on the
// blocking pool, never fail and never log: every failure becomes a missing image or a missing preview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clipboard.hpp"

namespace tarnwick::beam {

struct ClipboardImage {
  bool present = false;     // the clipboard holds an image that could be read
  std::uint32_t width = 0;  // 0 when there is none
  std::uint32_t height = 0;
  std::optional<std::string> thumb;  // a PNG data URL at most 160 pixels on its longest side

  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

// {"present", "width", "height", "thumb"} in that order, "thumb" null when absent. Key order is part of what
// the pages read, so only the order-keeping JSON type has a conversion.
void to_json(nlohmann::ordered_json& json, const ClipboardImage& image);

// Presence, size and a 160-pixel thumbnail of the clipboard's image.
ClipboardImage clipboard_image_blocking(platform::Clipboard& clipboard);
// A PNG data URL of the clipboard's image at most 640 pixels on its longest side, or nothing.
std::optional<std::string> clipboard_preview_blocking(platform::Clipboard& clipboard);

}  // namespace tarnwick::beam
