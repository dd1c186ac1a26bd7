// File-level I/O the rest of the program shares: an owner for one file descriptor, writing a whole buffer,
// replacing a file atomically, reading a regular file up to a bound, and the nesting limit for JSON values
// that the library's recursive reader and writer cannot be trusted past.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace tarnwick::io {

// Owns one file descriptor and closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor now; close's own result (0 when none was open), errno set on failure.
  int reset();

 private:
  int fd_ = -1;
};

// Writes every byte, going on after short writes and interrupted calls; false with errno set on failure.
bool write_all(int fd, std::span<const unsigned char> bytes);
bool write_all(int fd, std::string_view bytes);

// Where replace_file stopped: the step ("creating", "writing", "setting the mode of", "flushing", "closing",
// "renaming"), the temporary file it was writing (empty when none could be created) and the errno value.
struct ReplaceError {
  std::string step;
  std::filesystem::path temporary;
  int number = 0;
};

// Writing in place would leave an empty or half file after a crash or a full disk. So the bytes go to a new
// file beside the target (".<name>.<pid>.<n>"; beside it because rename() is atomic only within one file
// system), reach the disk, and only then replace the target in one rename; the rename is then made durable
// too. A failure removes the new file and leaves the target as it was. mode: the new file's permission bits
// (nothing: 0666 less the umask, as a plain create of the target would get). The value is the failure, or
// nothing when the target was replaced. (Not a std::expected: the fuzz targets that read files through this
// module are built by a clang whose library does not offer it yet.)
std::optional<ReplaceError> replace_file(const std::filesystem::path& target, std::span<const unsigned char> bytes,
                                         std::optional<mode_t> mode = std::nullopt);
std::optional<ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                         std::optional<mode_t> mode = std::nullopt);

// The whole content of a regular file of at most `limit` bytes; nothing for anything else (a missing file, a
// folder, a FIFO or a device, a longer file, a read error). A FIFO or device is never waited on: the path is
// opened without blocking and checked on the open descriptor. Files under /proc report a size of 0 and still
// have content, so the file is read to its end rather than to its reported size.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// The deepest nesting of arrays and objects a stored or received JSON value may have. The library recurses
// through a value to copy, compare, write or destroy it, so a deeper one could exhaust the stack.
inline constexpr int kMaxJsonNesting = 128;

// Whether `value` nests arrays and objects at most `limit` deep. Recurses at most limit + 1 levels, however
// deep the value is.
bool nests_within(const nlohmann::json& value, int limit = kMaxJsonNesting);
// The same for a JSON text before it is parsed (the parser has no limit of its own): brackets are counted
// outside strings. The count is exact for every text the parser then accepts; anything else it rejects anyway.
bool text_nests_within(std::string_view text, int limit = kMaxJsonNesting);

}  // namespace tarnwick::io
