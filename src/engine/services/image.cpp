#include "engine/services/image.hpp"
#include "engine/services/image_filter.hpp"

#include <fcntl.h>
#include <glib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace tarnwick::services::image {

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Previews, encoded whole by libpng: a scaled-down image has smooth rows, which the "sub" filter suits
// (about a quarter smaller than "up"), and at a few hundred pixels the fastest level costs next to nothing.
constexpr int kPreviewLevel = 1;
constexpr int kPreviewStrategy = Z_RLE;
constexpr int kPreviewFilter = PNG_FILTER_SUB;

// Files, compressed in parallel strips with each row's filter chosen as libpng's default does. Chosen with
// bench_png_encode on 2880 × 1800 and 5120 × 2880 screenshot-like images: level 4 is zlib's first level
// with lazy matching, and with the per-row filter it gives libpng's default size (0.99 ×) for about a third
// of its processor time on one core, before the strips share it out. Level 3 and below are a little faster
// and 8 % larger, which a slow link pays back many times over; run-length matching after the "up" filter
// alone was faster still and 15 % larger.
constexpr int kFileLevel = 4;
constexpr int kFileStrategy = Z_DEFAULT_STRATEGY;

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
struct Compressed {
  const std::uint8_t* data;
  std::size_t size;
};

struct EncodeJob {
  std::uint32_t width;
  std::uint32_t height;
  const std::uint8_t* pixels;  // rows for libpng to filter and compress; unused when idat is set
  int filter;
  void* sink;
  png_rw_ptr write;
  char message[256];                 // the codec's error text when encoding fails
  const Compressed* idat = nullptr;  // the image data already as one zlib stream, in order
  std::size_t idat_count = 0;
};

// The format caps a chunk's length at 2^31 - 1 bytes.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

void on_png_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<EncodeJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message != nullptr ? message : "unknown error");
  std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // warnings change nothing in the output; stay quiet
void no_flush(png_structp) {}                         // without it libpng would fflush the sink as if it were a FILE*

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
  png_set_compression_level(png, kPreviewLevel);
  png_set_compression_strategy(png, kPreviewStrategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, job.filter);
  png_write_info(png, info);
  if (job.idat != nullptr) {
    // libpng only frames the chunks here: the signature and header above, the data as given, the end.
    for (std::size_t i = 0; i < job.idat_count; ++i) {
      for (std::size_t at = 0; at < job.idat[i].size; at += kMaxChunk) {
        const std::size_t length = std::min(kMaxChunk, job.idat[i].size - at);
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), job.idat[i].data + at, length);
      }
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  } else {
    const std::size_t stride = std::size_t{job.width} * 4;
    for (std::uint32_t y = 0; y < job.height; ++y) png_write_row(png, job.pixels + stride * y);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- Parallel image data -------------------------------------------------------------------------------

// A large image is compressed in horizontal strips at once, one per worker, and the pieces join into one
// zlib stream: each strip is raw deflate ending on a byte boundary (a sync flush; the last strip finishes
// the stream), the first gets the zlib header and the last the Adler-32 of the whole, combined from the
// strips' own. A row's filters read only the row itself and the row above, which the pixel buffer holds for
// a strip's first row too. A strip loses little by starting with an empty window: 32 KiB of history is a
// row or two of a screenshot.
struct Strip {
  std::uint32_t begin;
  std::uint32_t end;
  std::vector<std::uint8_t> bytes;  // raw deflate; the first strip's begins with the zlib header
  uLong adler = 1;                  // of the filtered rows, the stream's uncompressed data
  std::uint64_t length = 0;         // filtered bytes
  const char* failure = nullptr;    // a static text when compressing failed
};

constexpr std::size_t kFeedBytes = 64 * 1024;  // filtered bytes handed to zlib at a time

class StripDeflater {
 public:
  explicit StripDeflater(Strip& strip) : strip_(strip) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // Negative window bits: raw deflate, no header or checksum of its own.
    ready_ = deflateInit2(&stream_, kFileLevel, Z_DEFLATED, -15, 8, kFileStrategy) == Z_OK;
  }
  ~StripDeflater() {
    if (ready_) deflateEnd(&stream_);
  }
  StripDeflater(const StripDeflater&) = delete;
  StripDeflater& operator=(const StripDeflater&) = delete;

  // Compresses the strip's rows; a false return leaves the reason in the strip.
  bool run(const std::uint8_t* pixels, std::size_t stride, bool last) {
    if (!ready_) return fail("cannot start the compressor");
    // Room for a typical screenshot's ratio; push doubles it when the rows compress worse.
    produced_ = strip_.bytes.size();
    const std::uint64_t raw = std::uint64_t{stride} * (strip_.end - strip_.begin);
    strip_.bytes.resize(produced_ + static_cast<std::size_t>(std::min<std::uint64_t>(raw / 8, 64 << 20)) + 4096);
    // Whole filtered rows, each with its type byte, go to zlib together.
    std::vector<std::uint8_t> feed(std::max(kFeedBytes, stride + 1));
    RowFilter filter(stride);
    std::size_t used = 0;
    for (std::uint32_t y = strip_.begin; y < strip_.end; ++y) {
      if (feed.size() - used < stride + 1 && !push(feed.data(), used, Z_NO_FLUSH)) return false;
      const std::uint8_t* row = pixels + stride * y;
      filter.filter(row, y == 0 ? nullptr : row - stride, feed.data() + used);
      used += stride + 1;
    }
    if (!push(feed.data(), used, last ? Z_FINISH : Z_SYNC_FLUSH)) return false;
    strip_.bytes.resize(produced_);
    return true;
  }

 private:
  bool fail(const char* why) {
    strip_.failure = why;
    return false;
  }

  // Hands used bytes of feed to zlib with the given flush, growing the output as it fills; used becomes 0.
  bool push(const std::uint8_t* data, std::size_t& used, int flush) {
    strip_.adler = adler32_z(strip_.adler, data, used);
    strip_.length += used;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(used);
    used = 0;
    for (;;) {
      if (produced_ == strip_.bytes.size()) strip_.bytes.resize(strip_.bytes.size() * 2);
      const std::size_t room = std::min<std::size_t>(strip_.bytes.size() - produced_, UINT32_MAX);
      stream_.next_out = strip_.bytes.data() + produced_;
      stream_.avail_out = static_cast<uInt>(room);
      const int rc = deflate(&stream_, flush);
      produced_ += room - stream_.avail_out;
      if (rc == Z_STREAM_ERROR) return fail("compression failed");
      if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    }
  }

  Strip& strip_;
  z_stream stream_{};
  bool ready_ = false;
  std::size_t produced_ = 0;
};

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

// Deflate with a 32 KiB window: the two bytes zlib itself writes for this level and strategy (the level
// field is only a hint to recompressors; the check bits make the pair a multiple of 31).
std::vector<std::uint8_t> zlib_header(int level, int strategy) {
  const unsigned flevel = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;
  unsigned flg = flevel << 6;
  flg += (31 - (cmf * 256 + flg) % 31) % 31;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

void compress_strip(Strip& strip, const std::uint8_t* pixels, std::size_t stride, bool last) noexcept {
  try {
    StripDeflater(strip).run(pixels, stride, last);
  } catch (const std::bad_alloc&) {
    strip.failure = "out of memory";
  }
}

// Below about 2 MiB of pixels a strip would not pay for its thread.
constexpr int kStripShift = 21;
constexpr std::uint64_t kMaxStrips = 8;

// The image data of a width × height image as one zlib stream in pieces, compressed by up to eight threads
// that are all joined before this returns. Nothing when compressing failed; why is then in failure.
std::optional<std::vector<Strip>> compress_image(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                                 std::string& failure) {
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t raw = std::uint64_t{stride} * height;
  const auto count = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min({raw >> kStripShift, cores, kMaxStrips, std::uint64_t{height}})));

  std::vector<Strip> strips(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    strips[i].begin = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
    strips[i].end = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / count);
  }
  strips[0].bytes = zlib_header(kFileLevel, kFileStrategy);

  std::vector<std::thread> threads;
  threads.reserve(count);
  std::uint32_t inline_from = count;  // strips no thread took are done here
  for (std::uint32_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(compress_strip, std::ref(strips[i]), pixels, stride, i + 1 == count);
    } catch (const std::system_error&) {
      inline_from = i;
      break;
    }
  }
  compress_strip(strips[0], pixels, stride, count == 1);
  for (std::uint32_t i = inline_from; i < count; ++i) compress_strip(strips[i], pixels, stride, i + 1 == count);
  for (auto& thread : threads) thread.join();

  uLong adler = strips[0].adler;
  for (const Strip& strip : strips) {
    if (strip.failure != nullptr) {
      failure = strip.failure;
      return std::nullopt;
    }
    if (&strip != &strips[0]) adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.length));
  }
  auto& tail = strips.back().bytes;
  for (int shift : {24, 16, 8, 0}) tail.push_back(static_cast<std::uint8_t>(adler >> shift));
  return strips;
}

std::optional<std::vector<std::uint8_t>> encode_to_memory(std::uint32_t width, std::uint32_t height,
                                                          const std::uint8_t* pixels) {
  MemorySink sink;
  EncodeJob job{width, height, pixels, kPreviewFilter, &sink, write_to_memory, {}};
  if (!run_encoder(job)) return std::nullopt;
  return std::move(sink.bytes);
}

// ---- PNG decoding --------------------------------------------------------------------------------------

// libpng reports errors by longjmp, so each step that may fail has its own setjmp and touches only plain
// data; the pixel buffer is allocated between the steps, in C++ code that no longjmp crosses.
struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (source->size - source->at < length) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

void on_decode_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }

class PngReader {
 public:
  explicit PngReader(std::span<const std::uint8_t> bytes) : source_{bytes.data(), bytes.size(), 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_decode_error, on_png_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Reads the header and sets the transforms that give 8-bit RGBA rows; false when that fails.
  bool begin(std::uint32_t& width, std::uint32_t& height) {
    if (info_ == nullptr || source_.size < 8 || png_sig_cmp(source_.data, 0, 8) != 0) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &source_, read_from_memory);
    png_read_info(png_, info_);
    const png_byte color = png_get_color_type(png_, info_);
    png_set_expand(png_);  // palette to RGB, grey below 8 bits to 8, a tRNS colour to alpha
    png_set_strip_16(png_);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png_);
    if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
      png_set_add_alpha(png_, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != std::size_t{png_get_image_width(png_, info_)} * 4) return false;
    width = png_get_image_width(png_, info_);
    height = png_get_image_height(png_, info_);
    return true;
  }

  // Decodes every row into rows[y]; false when the data is damaged.
  bool finish(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    return true;
  }

 private:
  MemorySource source_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// ---- Triangle-filter scaling ---------------------------------------------------------------------------

// For each output sample along one axis, the run of input samples it reads and their weights. The
// triangle is stretched by the scale factor, so every input sample counts when shrinking (no aliasing of
// thin text strokes), and an axis that keeps its size maps each sample to itself with weight 1.
struct Axis {
  std::vector<std::uint32_t> first;  // first input index of each output sample
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;   // where each output sample's weights start in weights
  std::vector<float> weights;        // each output sample's weights sum to 1
  std::vector<std::uint16_t> fixed;  // the same in units of 1/65536, summing to 65536 (65535 for a lone 1)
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

    const std::size_t at = axis.fixed.size();
    std::int64_t fixed_sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
      axis.weights.push_back(static_cast<float>(row[i] / sum));
      auto q = static_cast<std::int64_t>(std::lround(row[i] / sum * 65536.0));
      q = std::clamp<std::int64_t>(q, 0, 65535);
      axis.fixed.push_back(static_cast<std::uint16_t>(q));
      fixed_sum += q;
    }
    // Rounding may leave the fixed weights a little off 65536; the largest absorbs the difference, so a flat
    // area keeps its exact value and the 16-bit sums below cannot overflow.
    auto largest = std::max_element(axis.fixed.begin() + static_cast<std::ptrdiff_t>(at), axis.fixed.end());
    if (largest != axis.fixed.end()) {
      std::int64_t fixed_value = std::clamp<std::int64_t>(*largest + (65536 - fixed_sum), 0, 65535);
      *largest = static_cast<std::uint16_t>(fixed_value);
    }
  }
  return axis;
}

// One row of 16-bit sums that an input row is added to, with the input row's weight in it.
struct WeightedSums {
  std::uint16_t* sums;
  std::uint16_t weight;
};

// Adds the input row to every given row of sums: sums[i] += (sample × 256 × weight) / 65536, rounded down,
// in units of 1/256 of a level. With each output row's weights summing to at most 65536 a sum never
// exceeds 255 × 256, so 16 bits hold it and eight samples go through one SSE2 multiply. The input row is
// read from memory once however many output rows it feeds; that read is what a large image costs.
void add_weighted_row(const std::uint8_t* samples, std::size_t count, const WeightedSums* targets,
                      std::size_t target_count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    const __m128i low = _mm_unpacklo_epi8(zero, bytes);  // each sample × 256
    const __m128i high = _mm_unpackhi_epi8(zero, bytes);
    for (std::size_t t = 0; t < target_count; ++t) {
      const __m128i w = _mm_set1_epi16(static_cast<short>(targets[t].weight));
      __m128i* out = reinterpret_cast<__m128i*>(targets[t].sums + i);
      _mm_storeu_si128(out, _mm_add_epi16(_mm_loadu_si128(out), _mm_mulhi_epu16(low, w)));
      _mm_storeu_si128(out + 1, _mm_add_epi16(_mm_loadu_si128(out + 1), _mm_mulhi_epu16(high, w)));
    }
  }
#endif
  for (; i < count; ++i) {
    for (std::size_t t = 0; t < target_count; ++t) {
      std::uint16_t& sum = targets[t].sums[i];
      sum = static_cast<std::uint16_t>(sum + ((std::uint32_t{samples[i]} << 8) * targets[t].weight >> 16));
    }
  }
}

// How many output rows' windows cover one input row at most: the number of rows of sums kept at once.
std::uint32_t max_overlap(const Axis& axis) {
  std::vector<std::int32_t> change;
  for (std::size_t y = 0; y < axis.first.size(); ++y) {
    const std::size_t end = std::size_t{axis.first[y]} + axis.count[y];
    if (change.size() < end + 1) change.resize(end + 1, 0);
    ++change[axis.first[y]];
    --change[end];
  }
  std::int32_t open = 0;
  std::int32_t most = 1;
  for (std::int32_t c : change) most = std::max(most, open += c);
  return static_cast<std::uint32_t>(most);
}

// One output row from the blended row: each output pixel is the weighted sum of the blended pixels under
// its triangle, scaled back from 1/256 levels and rounded.
void narrow_row(const Axis& columns, const std::uint16_t* blended, std::uint8_t* target, std::uint32_t new_width) {
  for (std::uint32_t x = 0; x < new_width; ++x) {
    const float* w = columns.weights.data() + columns.offset[x];
    const std::uint16_t* source = blended + std::size_t{columns.first[x]} * 4;
    const std::uint32_t count = columns.count[x];
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128 sum = _mm_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k) {
      const __m128i pixel = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{k} * 4));
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(pixel, zero)), _mm_set1_ps(w[k])));
    }
    __m128 level = _mm_add_ps(_mm_mul_ps(sum, _mm_set1_ps(1.0f / 256)), _mm_set1_ps(0.5f));
    level = _mm_min_ps(_mm_max_ps(level, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i ints = _mm_cvttps_epi32(level);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, zero), zero);
    const std::int32_t packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(target + std::size_t{x} * 4, &packed, 4);
#else
    float sum[4] = {0, 0, 0, 0};
    for (std::uint32_t k = 0; k < count; ++k) {
      for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(source[std::size_t{k} * 4 + c]) * w[k];
    }
    for (int c = 0; c < 4; ++c) {
      float level = std::clamp(sum[c] * (1.0f / 256) + 0.5f, 0.0f, 255.0f);
      target[std::size_t{x} * 4 + c] = static_cast<std::uint8_t>(level);
    }
#endif
  }
}

struct ResizeJob {
  const Axis& columns;
  const Axis& rows;
  const std::uint8_t* pixels;
  std::size_t stride;
  std::uint32_t new_width;
  std::uint8_t* out;
  std::uint32_t ring;  // rows of sums a worker keeps: max_overlap of rows
};

// Output rows [begin, end), walking the input rows they cover once, top to bottom. Each output row gets a
// row of sums (from a ring of job.ring rows, reused once its row is done) that collects the input rows
// under its window; when the window is complete the row is narrowed to the output width.
void resize_rows(const ResizeJob& job, std::uint32_t begin, std::uint32_t end, std::uint16_t* scratch) noexcept {
  if (begin >= end) return;
  const Axis& rows = job.rows;
  const std::uint32_t first_input = rows.first[begin];
  const std::uint32_t end_input = rows.first[end - 1] + rows.count[end - 1];
  auto sums_of = [&](std::uint32_t y) { return scratch + std::size_t{y % job.ring} * job.stride; };

  std::uint32_t opened = begin;  // output rows [done, opened) are collecting input rows
  std::uint32_t done = begin;
  WeightedSums targets[64];  // shrinking, one input row lies under at most two output windows
  for (std::uint32_t r = first_input; r < end_input; ++r) {
    for (; opened < end && rows.first[opened] == r; ++opened) std::fill_n(sums_of(opened), job.stride, 0);
    std::size_t target_count = 0;
    for (std::uint32_t y = done; y < opened && target_count < std::size(targets); ++y) {
      const std::uint32_t k = r - rows.first[y];
      if (k < rows.count[y]) targets[target_count++] = {sums_of(y), rows.fixed[rows.offset[y] + k]};
    }
    add_weighted_row(job.pixels + job.stride * r, job.stride, targets, target_count);
    for (; done < opened && rows.first[done] + rows.count[done] == r + 1; ++done) {
      narrow_row(job.columns, sums_of(done), job.out + std::size_t{done} * job.new_width * 4, job.new_width);
    }
  }
}

// Scales down with the triangle filter, in two separable passes per output row. A large image is shared out
// by output rows among a few threads, all joined before returning; a preview of a 5K screenshot would
// otherwise cost a noticeable part of the beam.
std::vector<std::uint8_t> resize_triangle(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                          std::uint32_t new_width, std::uint32_t new_height) {
  const Axis columns = triangle_axis(width, new_width);
  const Axis rows = triangle_axis(height, new_height);
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4);
  const std::uint32_t ring = max_overlap(rows);
  const ResizeJob job{columns, rows, pixels, stride, new_width, out.data(), ring};

  // One worker per 8 MiB of input is enough to pay for starting it.
  const std::uint64_t bytes_read = std::uint64_t{stride} * height;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto workers =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bytes_read >> 23, 1, std::min({cores, 8u, new_height})));

  std::vector<std::vector<std::uint16_t>> scratch(workers, std::vector<std::uint16_t>(stride * ring));
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::uint32_t inline_from = 0;  // chunks no thread took are done here
  for (std::uint32_t i = 1; i < workers; ++i) {
    const std::uint32_t begin = static_cast<std::uint32_t>(std::uint64_t{new_height} * i / workers);
    const std::uint32_t end = static_cast<std::uint32_t>(std::uint64_t{new_height} * (i + 1) / workers);
    try {
      threads.emplace_back(resize_rows, std::cref(job), begin, end, scratch[i].data());
    } catch (const std::system_error&) {
      inline_from = i;
      break;
    }
  }
  resize_rows(job, 0, static_cast<std::uint32_t>(std::uint64_t{new_height} / workers), scratch[0].data());
  if (inline_from != 0) {
    resize_rows(job, static_cast<std::uint32_t>(std::uint64_t{new_height} * inline_from / workers), new_height,
                scratch[0].data());
  }
  for (auto& thread : threads) thread.join();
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

std::optional<platform::RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  try {
    PngReader reader(bytes);
    platform::RgbaImage image;
    if (!reader.begin(image.width, image.height)) return std::nullopt;
    const auto size = rgba_size(image.width, image.height);
    if (!size || *size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    image.pixels.resize(static_cast<std::size_t>(*size));
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + std::size_t{y} * image.width * 4;
    if (!reader.finish(rows.data())) return std::nullopt;
    return image;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

Result<void> encode_png_file(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> pixels) {
  if (!buffer_fits(width, height, pixels.size())) return std::unexpected(errors::InvalidPixelBuffer{});
  auto fd = create_private_file(path);
  if (!fd) return std::unexpected(fd.error());

  std::string failure;
  std::optional<std::vector<Strip>> strips;
  try {
    strips = compress_image(width, height, pixels.data(), failure);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  if (strips) {
    std::vector<Compressed> pieces;
    for (const Strip& strip : *strips) pieces.push_back({strip.bytes.data(), strip.bytes.size()});
    FileSink sink{*fd, 0, {}, {}};
    EncodeJob job{width, height, nullptr, PNG_ALL_FILTERS, &sink, write_to_file, {}, pieces.data(), pieces.size()};
    bool encoded = run_encoder(job);
    if (!encoded) failure = job.message;
    if (encoded && !sink.flush()) failure = sink.message;
  }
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
