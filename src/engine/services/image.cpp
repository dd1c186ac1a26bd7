#include "engine/services/image.hpp"

#include <fcntl.h>
#include <glib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace tarnwick::services::image {

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Chosen with bench_png_encode on a 5120 × 2880 screenshot-like image. Screenshots are mostly flat areas
// and text, where the "up" filter with zlib's fastest level and run-length matching keeps the file close to
// libpng's default size at a fraction of its time; adaptive filtering and higher levels cost several times
// the time for a few percent of size.
constexpr int kCompressionLevel = 1;
constexpr int kFilters = PNG_FILTER_UP;
constexpr int kStrategy = Z_RLE;

// The byte count of a width × height RGBA buffer, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> rgba_size(std::uint32_t width, std::uint32_t height) {
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(std::uint64_t{width} * 4, std::uint64_t{height}, &total)) return std::nullopt;
  return total;
}

bool buffer_fits(std::uint32_t width, std::uint32_t height, std::size_t available) {
  auto needed = rgba_size(width, height);
  return needed && *needed <= available;
}

// ---- PNG encoding --------------------------------------------------------------------------------------

// libpng reports errors by longjmp back to the setjmp in run_encoder, so everything that frame and the
// callbacks touch is plain data: no destructor may be skipped on the way out.
struct EncodeJob {
  std::uint32_t width;
  std::uint32_t height;
  const std::uint8_t* pixels;
  void* sink;
  png_rw_ptr write;
  char message[256];  // the codec's error text when encoding fails
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<EncodeJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message != nullptr ? message : "unknown error");
  std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // warnings change nothing in the output; stay quiet
void no_flush(png_structp) {}  // without it libpng would fflush the sink as if it were a FILE*

bool run_encoder(EncodeJob& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(job.message, sizeof job.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(job.message, sizeof job.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job.sink, job.write, no_flush);
  // Only the format's own limits apply to what we write; the default user limit (a million pixels a side)
  // exists to protect decoders.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, job.width, job.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kCompressionLevel);
  png_set_compression_strategy(png, kStrategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{job.width} * 4;
  for (std::uint32_t y = 0; y < job.height; ++y) png_write_row(png, job.pixels + stride * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Encoded bytes go to the file through an 8 KiB buffer.
struct FileSink {
  int fd;
  std::size_t used;
  std::array<std::uint8_t, 8192> buffer;
  char message[128];  // why a write failed; the text outlives the longjmp that reports it

  bool flush() {
    std::size_t done = 0;
    while (done < used) {
      ssize_t n = ::write(fd, buffer.data() + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::snprintf(message, sizeof message, "%s", os_error_text(errno).c_str());
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    used = 0;
    return true;
  }
};

void write_to_file(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<FileSink*>(png_get_io_ptr(png));
  while (length > 0) {
    if (sink->used == sink->buffer.size() && !sink->flush()) png_error(png, sink->message);
    std::size_t n = std::min(length, sink->buffer.size() - sink->used);
    std::memcpy(sink->buffer.data() + sink->used, data, n);
    sink->used += n;
    data += n;
    length -= n;
  }
}

struct MemorySink {
  std::vector<std::uint8_t> bytes;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    sink->bytes.insert(sink->bytes.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

// Creates the file for writing with mode 0600 without ever following a symbolic link. A previous file of
// ours by the same name is replaced; a link or someone else's file is refused, so nothing planted in a
// shared folder can receive the screenshot.
Result<int> create_private_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  if (fd >= 0) return fd;
  if (errno != EEXIST) return std::unexpected(Error::from_errno(errno));

  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(Error::from_errno(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return std::unexpected(Error::from_errno(EEXIST));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::from_errno(errno));
  fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return fd;
}

std::optional<std::vector<std::uint8_t>> encode_to_memory(std::uint32_t width, std::uint32_t height,
                                                          const std::uint8_t* pixels) {
  MemorySink sink;
  EncodeJob job{width, height, pixels, &sink, write_to_memory, {}};
  if (!run_encoder(job)) return std::nullopt;
  return std::move(sink.bytes);
}

// ---- Triangle-filter scaling ---------------------------------------------------------------------------

using Float4 = float __attribute__((vector_size(16)));  // one RGBA pixel
using Byte4 = std::uint8_t __attribute__((vector_size(4)));

Float4 load_pixel(const std::uint8_t* p) {
  Byte4 bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return __builtin_convertvector(bytes, Float4);
}

// For each output sample along one axis, the run of input samples it reads and their weights. The
// triangle is stretched by the scale factor, so every input sample counts when shrinking (no aliasing of
// thin text strokes), and an axis that keeps its size maps each sample to itself with weight 1.
struct Axis {
  std::vector<std::uint32_t> first;  // first input index of each output sample
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;   // where each output sample's weights start in weights
  std::vector<float> weights;
};

Axis triangle_axis(std::uint32_t source, std::uint32_t target) {
  Axis axis;
  axis.first.reserve(target);
  axis.count.reserve(target);
  axis.offset.reserve(target);
  const double ratio = static_cast<double>(source) / target;
  const double scale = std::max(ratio, 1.0);
  std::vector<double> row;
  for (std::uint32_t o = 0; o < target; ++o) {
    const double center = (o + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(center - scale));
    auto right = static_cast<std::int64_t>(std::ceil(center + scale));
    left = std::max<std::int64_t>(left, 0);
    right = std::min<std::int64_t>(right, source);
    row.clear();
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      double w = std::max(0.0, 1.0 - std::abs((static_cast<double>(i) + 0.5 - center) / scale));
      row.push_back(w);
      sum += w;
    }
    // Drop zero weights at both ends so the inner loops touch only samples that count.
    std::size_t begin = 0;
    std::size_t end = row.size();
    while (begin < end && row[begin] == 0) ++begin;
    while (end > begin && row[end - 1] == 0) --end;
    axis.first.push_back(static_cast<std::uint32_t>(left + static_cast<std::int64_t>(begin)));
    axis.count.push_back(static_cast<std::uint32_t>(end - begin));
    axis.offset.push_back(axis.weights.size());
    for (std::size_t i = begin; i < end; ++i) axis.weights.push_back(static_cast<float>(row[i] / sum));
  }
  return axis;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// Scales down in two passes per output row: the rows it covers are blended into one row of floats, which is
// then narrowed to the output width. Working row by row keeps the scratch memory to one input row.
std::vector<std::uint8_t> resize_triangle(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                          std::uint32_t new_width, std::uint32_t new_height) {
  const Axis columns = triangle_axis(width, new_width);
  const Axis rows = triangle_axis(height, new_height);
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4);
  std::vector<Float4> blended(width);

  for (std::uint32_t y = 0; y < new_height; ++y) {
    std::fill(blended.begin(), blended.end(), Float4{});
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const float w = rows.weights[rows.offset[y] + k];
      const std::uint8_t* source = pixels + stride * (rows.first[y] + k);
      for (std::uint32_t x = 0; x < width; ++x) blended[x] += w * load_pixel(source + std::size_t{x} * 4);
    }
    std::uint8_t* target = out.data() + std::size_t{y} * new_width * 4;
    for (std::uint32_t x = 0; x < new_width; ++x) {
      Float4 sum{};
      const float* w = columns.weights.data() + columns.offset[x];
      const Float4* source = blended.data() + columns.first[x];
      for (std::uint32_t k = 0; k < columns.count[x]; ++k) sum += w[k] * source[k];
      for (int c = 0; c < 4; ++c) target[std::size_t{x} * 4 + c] = to_byte(sum[c]);
    }
  }
  return out;
}

// The preview's size: the longer side capped at longest_side, the other in proportion (rounded down, at
// least 1). Never larger than the image.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t longest_side) {
  if (width < height) {
    std::uint32_t new_height = std::min(height, longest_side);
    auto new_width = static_cast<std::uint32_t>(std::uint64_t{width} * new_height / height);
    return {std::max<std::uint32_t>(new_width, 1), new_height};
  }
  std::uint32_t new_width = std::min(width, longest_side);
  auto new_height = static_cast<std::uint32_t>(std::uint64_t{height} * new_width / width);
  return {new_width, std::max<std::uint32_t>(new_height, 1)};
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

}  // namespace

Result<void> encode_png_file(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint8_t> pixels) {
  if (!buffer_fits(width, height, pixels.size())) return std::unexpected(errors::InvalidPixelBuffer{});
  auto fd = create_private_file(path);
  if (!fd) return std::unexpected(fd.error());

  FileSink sink{*fd, 0, {}, {}};
  EncodeJob job{width, height, pixels.data(), &sink, write_to_file, {}};
  bool encoded = run_encoder(job);
  std::string failure = encoded ? std::string() : std::string(job.message);
  if (encoded && !sink.flush()) failure = sink.message;
  if (::close(*fd) != 0 && failure.empty()) failure = os_error_text(errno);
  if (!failure.empty()) return std::unexpected(errors::Image{failure});
  return {};
}

std::optional<std::string> scaled_png_data_url(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> pixels, std::uint32_t longest_side) {
  if (!buffer_fits(width, height, pixels.size())) return std::nullopt;
  if (width == 0 && height == 0) return std::nullopt;
  if (longest_side == 0) return std::nullopt;

  auto [new_width, new_height] = preview_size(width, height, longest_side);
  std::vector<std::uint8_t> scaled;
  const std::uint8_t* source = pixels.data();
  if (width == 0 || height == 0) {
    // Nothing to sample: the preview is transparent.
    scaled.assign(std::size_t{new_width} * new_height * 4, 0);
    source = scaled.data();
  } else if (new_width != width || new_height != height) {
    scaled = resize_triangle(width, height, pixels.data(), new_width, new_height);
    source = scaled.data();
  }

  auto png = encode_to_memory(new_width, new_height, source);
  if (!png) return std::nullopt;
  return std::string(kDataUrlPrefix) + base64(*png);
}

}  // namespace tarnwick::services::image
