// PNG row filtering for 8-bit RGBA rows: every row gets the one of the five filters that leaves the smallest
// sum of absolute differences, the choice libpng makes at its default settings. Deflate then finds long runs
// of zeros in flat areas (the "up" or "sub" residue) and small numbers in gradients (the "average" or "Paeth"
// residue), which no single filter gives for a whole screenshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::services::image {

class RowFilter {
 public:
  explicit RowFilter(std::size_t stride);

  // Filters `row` (stride bytes) against `above` (the previous row, or nullptr for an image's first row) and
  // writes the filter type byte followed by the filtered bytes to out, stride + 1 bytes in all.
  void filter(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out);

 private:
  std::size_t stride_;
  std::vector<std::uint8_t> zeros_;       // the row above an image's first row
  std::vector<std::uint8_t> candidates_;  // one filtered row per filter type, stride bytes each
};

}  // namespace tarnwick::services::image
