#include "engine/beam/clipboard.hpp"

#include "engine/services/image.hpp"

namespace tarnwick::beam {

namespace {

constexpr std::uint32_t kClipboardThumbSide = 160;
constexpr std::uint32_t kClipboardPreviewSide = 640;

// The image, or null when the clipboard holds none or could not be reached: to these works both mean that
// there is nothing to show.
platform::SharedImage read_image(platform::Clipboard& clipboard) {
  auto image = clipboard.read_image();
  if (!image) return nullptr;
  return std::move(*image);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ClipboardImage& image) {
  json = nlohmann::ordered_json::object();
  json["present"] = image.present;
  json["width"] = image.width;
  json["height"] = image.height;
  json["thumb"] = image.thumb ? nlohmann::ordered_json(*image.thumb) : nlohmann::ordered_json(nullptr);
}

ClipboardImage clipboard_image_blocking(platform::Clipboard& clipboard) {
  auto image = read_image(clipboard);
  if (!image) return {};
  return {
      .present = true,
      .width = image->width,
      .height = image->height,
      .thumb = services::image::scaled_png_data_url(image->width, image->height, image->pixels, kClipboardThumbSide),
  };
}

std::optional<std::string> clipboard_preview_blocking(platform::Clipboard& clipboard) {
  auto image = read_image(clipboard);
  if (!image) return std::nullopt;
  return services::image::scaled_png_data_url(image->width, image->height, image->pixels, kClipboardPreviewSide);
}

}  // namespace tarnwick::beam
