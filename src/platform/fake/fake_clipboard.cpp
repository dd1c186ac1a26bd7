/*
 * Keeps a clipboard in memory: callers set its image and failures, and it records what was read
 * and written. One mutex guards all of that state.
 */
#include "platform/fake/fake_clipboard.hpp"

namespace tarnwick::platform {

void FakeClipboard::set_image(RgbaImage image) {
  std::lock_guard lock(mutex_);
  image_ = std::make_shared<const RgbaImage>(std::move(image));
}

void FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  image_.reset();
}

void FakeClipboard::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  // The failure lasts for every read until nullopt clears it.
  read_failure_ = std::move(message);
}

void FakeClipboard::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

std::vector<std::string> FakeClipboard::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

int FakeClipboard::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

Result<SharedImage> FakeClipboard::read_image() {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failed reads count too.
  ++reads_;
  if (read_failure_) return std::unexpected(errors::Clipboard{*read_failure_});
  return image_;
}

Result<void> FakeClipboard::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  // A failed write leaves the image and the record untouched.
  if (write_failure_) return std::unexpected(errors::Clipboard{*write_failure_});
  written_.emplace_back(text);
  // Text replaces the image, so the next successful read returns null.
  image_.reset();
  return {};
}

}  // namespace tarnwick::platform
