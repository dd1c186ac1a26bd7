#include "engine/services/image_filter.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdlib>
#include <cstring>

namespace tarnwick::services::image {

namespace {

constexpr std::size_t kPixel = 4;    // bytes per RGBA pixel: "left" is this far back
constexpr std::size_t kFilters = 5;  // none, sub, up, average, Paeth: the type byte is the index

std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The residue as a signed byte, as the heuristic counts it.
unsigned magnitude(std::uint8_t residue) { return residue < 128 ? residue : 256u - residue; }

struct Rows {
  std::uint8_t* out[kFilters];
};

// Filters bytes [from, to) one at a time; left and upper-left are 0 before the row's first pixel.
void filter_bytes(const std::uint8_t* row, const std::uint8_t* above, std::size_t from, std::size_t to,
                  const Rows& rows, std::array<std::uint64_t, kFilters>& sums) {
  for (std::size_t i = from; i < to; ++i) {
    const int x = row[i];
    const int a = i >= kPixel ? row[i - kPixel] : 0;
    const int b = above[i];
    const int c = i >= kPixel ? above[i - kPixel] : 0;
    const std::uint8_t values[kFilters] = {
        static_cast<std::uint8_t>(x),
        static_cast<std::uint8_t>(x - a),
        static_cast<std::uint8_t>(x - b),
        static_cast<std::uint8_t>(x - ((a + b) >> 1)),
        static_cast<std::uint8_t>(x - paeth(a, b, c)),
    };
    for (std::size_t f = 0; f < kFilters; ++f) {
      rows.out[f][i] = values[f];
      sums[f] += magnitude(values[f]);
    }
  }
}

#if defined(__SSE2__)
// |v| of each byte read as signed, summed into the two 64-bit halves of total.
inline __m128i add_magnitudes(__m128i total, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i absolute = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
  return _mm_add_epi64(total, _mm_sad_epu8(absolute, zero));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of eight samples widened to 16 bits.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i b_minus_c = _mm_sub_epi16(b, c);
  const __m128i a_minus_c = _mm_sub_epi16(a, c);
  const __m128i pa = abs16(b_minus_c);
  const __m128i pb = abs16(a_minus_c);
  const __m128i pc = abs16(_mm_add_epi16(b_minus_c, a_minus_c));
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), not_a);
  const __m128i take_c = _mm_andnot_si128(take_b, not_a);
  return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_or_si128(_mm_and_si128(take_b, b), _mm_and_si128(take_c, c)));
}
#endif

}  // namespace

RowFilter::RowFilter(std::size_t stride) : stride_(stride), zeros_(stride, 0), candidates_(stride * kFilters) {}

void RowFilter::filter(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out) {
  if (above == nullptr) above = zeros_.data();
  Rows rows{};
  for (std::size_t f = 0; f < kFilters; ++f) rows.out[f] = candidates_.data() + f * stride_;
  std::array<std::uint64_t, kFilters> sums{};

  std::size_t i = std::min(kPixel, stride_);
  filter_bytes(row, above, 0, i, rows, sums);
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i total[kFilters] = {zero, zero, zero, zero, zero};
  for (; i + 16 <= stride_; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - kPixel));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - kPixel));
    // _mm_avg_epu8 rounds up; the format's average rounds down.
    const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i predicted =
        _mm_packus_epi16(paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)),
                         paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)));
    const __m128i values[kFilters] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, average),
                                      _mm_sub_epi8(x, predicted)};
    for (std::size_t f = 0; f < kFilters; ++f) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.out[f] + i), values[f]);
      total[f] = add_magnitudes(total[f], values[f]);
    }
  }
  for (std::size_t f = 0; f < kFilters; ++f) {
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), total[f]);
    sums[f] += halves[0] + halves[1];
  }
#endif
  filter_bytes(row, above, i, stride_, rows, sums);

  std::size_t best = 0;
  for (std::size_t f = 1; f < kFilters; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  out[0] = static_cast<std::uint8_t>(best);
  // A zero-width image has rows of no bytes, and its scratch rows no storage at all.
  if (stride_ > 0) std::memcpy(out + 1, rows.out[best], stride_);
}

}  // namespace tarnwick::services::image
