/*
 * Finds built-in files by binary search and unpacks them with Brotli's streaming decoder. `get`
 * chains `find` and `decompress`, and a failure in either gives the same empty result;
 * `page_hashes` runs the same search over a second list. Calls share no mutable state, but lookups
 * are right only while both lists stay sorted by path.
 */
#include "context/page_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tarnwick::pages {

namespace {

constexpr std::size_t kBufferSize = 4096;

// lower_bound gives the first path not less than the wanted one, so equality must still be
// checked: with "/a" and "/c" stored, "/b" lands on "/c" and yields null. The pointer refers to
// the table's own storage.
template <class T>
const T* find_by_path(std::span<const T> sorted, std::string_view path) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), path,
                             [](const T& item, std::string_view p) { return item.path < p; });
  return it != sorted.end() && it->path == path ? &*it : nullptr;
}

// Lets unique_ptr free the decoder on every return path of `decompress`.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

const Entry* find(const PageTable& table, std::string_view path) { return find_by_path(table.entries, path); }

std::optional<std::vector<std::uint8_t>> get(const PageTable& table, std::string_view path) {
  const Entry* entry = find(table, path);
  if (!entry) return std::nullopt;
  return decompress(entry->stream);
}

std::span<const CspHash> page_hashes(const PageTable& table, std::string_view path) {
  const PageHashes* found = find_by_path(table.page_hashes, path);
  return found ? found->hashes : std::span<const CspHash>{};
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> plain;
  plain.reserve(stream.size());
  std::array<std::uint8_t, kBufferSize> out;

  // The stream is fed in slices of at most one input buffer, as a reader over the stored bytes would.
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    // Refilled only when the last slice is used up, because the decoder advances `next_in` over
    // what it took. A 10000-byte stream goes in as 4096, 4096 and 1808 bytes.
    if (available_in == 0 && offset < stream.size()) {
      next_in = stream.data() + offset;
      available_in = std::min(kBufferSize, stream.size() - offset);
      offset += available_in;
    }
    std::size_t available_out = out.size();
    std::uint8_t* next_out = out.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // `next_out` now marks the end of what this round produced. Appending comes before the switch
    // because the successful last call can also deliver bytes.
    plain.insert(plain.end(), out.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the generator wrote.
        if (available_in != 0 || offset != stream.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      // An empty stream ends here as well, with offset and size both 0.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace tarnwick::pages
