// Reads what the program's log gained during a test. Logging is pointed at a private state folder the
// first time, so tests never write into the real home's log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

class LogTail {
 public:
  LogTail();  // marks the current end of the log

  struct Line {
    std::string level;  // "INFO", "WARN", "ERROR"
    std::string message;
  };
  // Lines written since construction, oldest first.
  std::vector<Line> lines() const;
  bool has(std::string_view level, std::string_view message) const;
  std::size_t count(std::string_view level, std::string_view message) const;

 private:
  std::size_t start_ = 0;  // lines already in the log at construction
};

// Parses "YYYY-mm-dd HH:MM:SS.mmm LEVEL message"; a line of another shape gives an empty level.
LogTail::Line parse_log_line(std::string_view line);

// Every line of every day file in `folder`, oldest file first.
std::vector<std::string> read_log_folder(const std::string& folder);

}  // namespace tarnwick::testing
