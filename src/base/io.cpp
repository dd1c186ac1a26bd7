/*
 * Moves whole buffers and files through raw POSIX calls and bounds the depth of JSON. Descriptors
 * are held in Fd, so early returns close them, and results come back as values, with errno
 * carrying the cause of a failed write. The text overloads only view their characters as bytes and
 * forward to the span versions. The two nesting checks share one way of counting: a scalar adds no
 * level, and an empty array or object adds one.
 */
#include "base/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tarnwick::io {

namespace fs = std::filesystem;

int Fd::reset() {
  const int status = fd_ >= 0 ? ::close(fd_) : 0;
  // Forgotten even when close fails: Linux has released the number by then, and a second close
  // could hit a descriptor another thread has just opened.
  fd_ = -1;
  return status;
}

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<ReplaceError> replace_file(const fs::path& target, std::span<const unsigned char> bytes,
                                         std::optional<mode_t> mode) {
  const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".";
  fs::path temporary;
  Fd fd;
  // O_EXCL refuses a name that already exists, so each collision moves on to the next number, from
  // 0 to 99; any other error ends the loop at once.
  for (int attempt = 0; !fd; ++attempt) {
    temporary = target.parent_path() / (stem + std::to_string(attempt));
    fd = Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && (errno != EEXIST || attempt == 99)) return ReplaceError{"creating", {}, errno};
  }
  auto abandon = [&](std::string step) -> std::optional<ReplaceError> {
    // Saved first, because close and unlink may overwrite errno.
    const int number = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    return ReplaceError{std::move(step), temporary, number};
  };
  if (!write_all(fd.get(), bytes)) return abandon("writing");
  // Unlike the mode given to open, fchmod is not narrowed by the umask.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon("setting the mode of");
  if (::fsync(fd.get()) != 0) return abandon("flushing");
  // Close can still report a write error, so it is checked while the target is untouched;
  // abandon's own reset then finds nothing open.
  if (fd.reset() != 0) return abandon("closing");
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon("renaming");

  // The new file is already whole, so a failure to make the rename durable changes nothing.
  if (Fd folder{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) ::fsync(folder.get());
  return std::nullopt;
}

std::optional<ReplaceError> replace_file(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
  return replace_file(target, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), mode);
}

std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;

  std::string content;
  // The spare byte lets a 10000-byte file meet its end in the 10001-byte buffer without doubling
  // it.
  content.resize(std::max<std::size_t>(static_cast<std::size_t>(info.st_size), 4096) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a read of zero bytes would look like the
    // end of the file.
    if (filled == content.size()) {
      if (content.size() > limit) return std::nullopt;
      content.resize(content.size() * 2);
    }
    const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return std::nullopt;
  content.resize(filled);
  return content;
}

bool nests_within(const nlohmann::json& value, int limit) {
  if (!value.is_structured()) return true;
  // With limit 1, [1] passes, while [[1]] reaches its inner array with 0 left and fails.
  if (limit == 0) return false;
  for (const nlohmann::json& child : value) {
    if (!nests_within(child, limit - 1)) return false;
  }
  return true;
}

bool text_nests_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace tarnwick::io
