// The built-in page table: every file of the web build, keyed by its path ("/index.html", "/assets/…"),
// each stored as one Brotli stream and compiled into the program by tools/embed_pages.
// Files are decompressed on every request and nothing is cached, so no page outlives its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::pages {

struct Entry {
  std::string_view path;                 // begins with "/"; compared byte for byte
  std::span<const std::uint8_t> stream;  // the file as one Brotli stream
};

// A hash of an inline script or style that a page's policy must admit, e.g. "'sha256-…'".
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view source;
};

struct PageHashes {
  std::string_view path;            // an HTML page of the table
  std::span<const CspHash> hashes;  // that page's own inline scripts and styles
};

// Constant data, usually static: the spans point into the generated arrays.
struct PageTable {
  std::span<const Entry> entries;                          // sorted by path in byte order, paths unique
  std::span<const PageHashes> page_hashes;                 // sorted by path likewise
  std::span<const std::string_view> global_script_hashes;  // scripts the shell injects into every page
};

// The table compiled from web/dist. Empty in builds that have no page build.
const PageTable& builtin();

// The entry stored under exactly `path`, or nothing.
const Entry* find(const PageTable& table, std::string_view path);

// The plain bytes of the file at `path`; nothing when the path is not in the table or its stream does not
// decompress (a damaged stream is treated like a missing file, never as a partial answer).
std::optional<std::vector<std::uint8_t>> get(const PageTable& table, std::string_view path);

// The hashes of the page's own inline scripts and styles; empty for anything else.
std::span<const CspHash> page_hashes(const PageTable& table, std::string_view path);

// One Brotli stream decompressed through 4 KiB input and output buffers; nothing on a damaged, truncated
// or over-long stream. Exposed for the page table's tests and benchmarks.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream);

}  // namespace tarnwick::pages
