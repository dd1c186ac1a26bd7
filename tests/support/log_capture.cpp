/*
 * Finds the log lines a test caused by their position. The folder lookup runs once per process,
 * starts the logger and remembers its folder. A LogTail stores how many lines that folder held
 * when it was built, and each query reads the folder again and parses what lies past that number,
 * so build it before the code under test logs.
 */
#include "support/log_capture.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/log.hpp"

namespace tarnwick::testing {

namespace {

std::string private_log_folder() {
  static const std::string folder = [] {
    // A non-empty XDG_STATE_HOME is kept; otherwise it must be set before log::init() so that the
    // logger starts in the new folder.
    if (const char* state = std::getenv("XDG_STATE_HOME"); !state || !*state) {
      std::string base = (std::filesystem::temp_directory_path() / "tarnwick-log-XXXXXX").string();
      if (mkdtemp(base.data())) setenv("XDG_STATE_HOME", base.c_str(), 1);
    }
    log::init();
    return log::log_dir();
  }();
  return folder;
}

}  // namespace

std::vector<std::string> read_log_folder(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".log") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

LogTail::Line parse_log_line(std::string_view line) {
  // The time stamp is 23 characters, then a space, the level in five columns and a space.
  constexpr std::size_t kLevelAt = 24, kMessageAt = 30;
  // For level INFO, columns 24 to 28 hold "INFO " and column 29 the space, so the message starts
  // at 30.
  if (line.size() < kMessageAt || line[23] != ' ' || line[29] != ' ') return {"", std::string(line)};
  std::string level(line.substr(kLevelAt, 5));
  // An all-blank level gives npos, and npos + 1 wraps to 0, so the whole text goes.
  level.erase(level.find_last_not_of(' ') + 1);
  return {level, std::string(line.substr(kMessageAt))};
}

LogTail::LogTail() : start_(read_log_folder(private_log_folder()).size()) {}

std::vector<LogTail::Line> LogTail::lines() const {
  auto all = read_log_folder(private_log_folder());
  std::vector<Line> lines;
  for (std::size_t i = start_; i < all.size(); ++i) lines.push_back(parse_log_line(all[i]));
  return lines;
}

std::size_t LogTail::count(std::string_view level, std::string_view message) const {
  auto all = lines();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const Line& line) { return line.level == level && line.message == message; }));
}

bool LogTail::has(std::string_view level, std::string_view message) const { return count(level, message) > 0; }

}  // namespace tarnwick::testing
