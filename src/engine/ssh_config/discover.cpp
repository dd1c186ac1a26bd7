// Walking a configuration file and everything it includes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "base/io.hpp"
#include "base/text.hpp"
#include "engine/ssh_config/include.hpp"
#include "engine/ssh_config/paths.hpp"
#include "engine/ssh_config/records.hpp"
#include "engine/ssh_config/ssh_config.hpp"

namespace tarnwick::ssh_config {

namespace {

// Far beyond any real configuration; it only stops an Include of something like /proc/kcore from
// filling memory.
constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The whole file when it is a regular file of valid UTF-8. Callers check first that the path names a regular
// file, so that a FIFO or a device is never even opened (opening some devices has effects of its own); the
// non-blocking open and the second check close the gap in which the path could change.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto content = io::read_file(path, kMaxFileBytes);
  if (!content || !text::valid_utf8(*content)) return std::nullopt;
  return content;
}

std::string canonical_key(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path.native();
}

// The Include patterns of a file, in file order. This scan knows no quotes: a quoted pattern keeps its
// quote characters, and a "#" ends the line even inside quotes.
std::vector<std::string> include_patterns(std::string_view config) {
  std::vector<std::string> patterns;
  // Following a pattern a second time would only meet files already visited, so each is kept once; a file
  // that repeats one Include a million times then costs one folder listing, not a million.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> words;

  std::size_t line_start = 0;
  while (line_start <= config.size()) {
    std::size_t line_end = config.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = config.size();
    std::string_view line = config.substr(line_start, line_end - line_start);
    line_start = line_end + 1;

    line = line.substr(0, line.find('#'));
    line = text::trim(line);
    if (line.empty()) continue;

    words.clear();
    std::size_t at = 0;
    std::size_t word_start = std::string_view::npos;
    while (at < line.size()) {
      const std::size_t start = at;
      if (text::is_whitespace(text::next(line, at))) {
        if (word_start != std::string_view::npos) words.push_back(line.substr(word_start, start - word_start));
        word_start = std::string_view::npos;
      } else if (word_start == std::string_view::npos) {
        word_start = start;
      }
    }
    if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));

    if (words.size() < 2 || !text::lowercases_to(words.front(), "include")) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (seen.insert(words[i]).second) patterns.emplace_back(words[i]);
    }
  }
  return patterns;
}

// One file taken up: where its relative includes start from, what it includes, and how far we got.
struct Frame {
  std::filesystem::path folder{};
  std::vector<std::string> patterns{};
  std::size_t next_pattern = 0;
  std::vector<std::filesystem::path> paths{};  // those of patterns[next_pattern - 1]
  std::size_t next_path = 0;
};

}  // namespace

std::vector<SshHost> read_hosts(const std::filesystem::path& path, std::string_view home, VisitedSet& visited) {
  std::vector<SshHost> records;
  // Depth first with our own stack instead of recursion: a long chain of files, each including the next,
  // must not run the blocking pool's thread out of stack.
  std::vector<Frame> stack;
  includes::Listings listings;

  auto take_up = [&](const std::filesystem::path& file) {
    // What is not a regular file gives nothing now and would give nothing on any later visit, so it need not
    // be remembered; this also spares the path lookups for the many missing files a hostile file can name.
    if (!names_regular_file(file)) return;
    if (!visited.insert(canonical_key(file)).second) return;
    std::optional<std::string> config = read_text(file);
    if (!config) return;
    std::vector<SshHost> own = parse_config(*config);
    records.insert(records.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    stack.push_back(Frame{.folder = paths::split(file).parent, .patterns = include_patterns(*config)});
  };

  take_up(path);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_path < top.paths.size()) {
      const std::filesystem::path next = std::move(top.paths[top.next_path++]);
      take_up(next);  // may grow the stack, so `top` is not used after this
    } else if (top.next_pattern < top.patterns.size()) {
      top.paths = includes::resolve(top.patterns[top.next_pattern++], top.folder, home, listings);
      top.next_path = 0;
    } else {
      stack.pop_back();
    }
  }
  return records;
}

std::vector<SshHost> discover_hosts(const std::filesystem::path& path, std::string_view home) {
  VisitedSet visited;
  // A file lists its own records before those of the files it includes, so keeping the first record of an
  // alias lets the including file win wherever its Include line stands.
  return records::first_per_alias_sorted(read_hosts(path, home, visited));
}

}  // namespace tarnwick::ssh_config
