// An in-memory clipboard for engine tests: it serves the image it is given, records the texts written, and
// can be told to fail as an unreachable clipboard would.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace tarnwick::platform {

class FakeClipboard final : public Clipboard {
 public:
  // What the clipboard holds: an image, or (after clear or a text write) no image.
  void set_image(RgbaImage image);
  void clear();
  // Every later read or write fails with Error::Clipboard carrying this message; nullopt makes them work again.
  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);

  // The texts written so far, oldest first.
  std::vector<std::string> written() const;
  int reads() const;

  // The same shared image to every reader until the image is replaced, as the real clipboard does.
  Result<SharedImage> read_image() override;
  // Like a real clipboard, text replaces the image.
  Result<void> write_text(std::string_view text) override;

 private:
  mutable std::mutex mutex_;
  SharedImage image_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  std::vector<std::string> written_;
  int reads_ = 0;
};

}  // namespace tarnwick::platform
