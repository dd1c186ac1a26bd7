// The one logging sink: a line per call, appended to the day's file in the per-user log folder.
// Logging never fails its caller; a failure of the sink itself goes to standard error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/error.hpp"

namespace tarnwick::log {

// Resolves the log folder, creates it, prunes day files older than seven days and fixes it for the run.
void init();
// level is "INFO", "WARN" or "ERROR".
void write(std::string_view level, std::string_view message);
void info(std::string message);

// One WARN line "{label} failed: {error}" when the step failed; true on success.
template <class T>
bool warn_if_err(std::string_view label, const std::expected<T, std::string>& result) {
  if (result) return true;
  write("WARN", std::string(label) + " failed: " + result.error());
  return false;
}

// The folder as text ("" when it cannot be resolved); the export text; deleting the files; revealing the folder.
std::string log_dir();
std::string read_logs();
void clear_logs();
void open_log_dir();

}  // namespace tarnwick::log
