// The one logging sink: a line per call, appended to the day's file in the per-user log folder.
// Logging never fails its caller; a failure of the sink itself goes to standard error.
#pragma once

#include <chrono>
#include <concepts>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tarnwick::log {

// Resolves the log folder, creates it, prunes day files older than seven days and fixes it for the run.
// Until it has run (or when no folder can be resolved) every line goes to standard error.
void init();
// level is "INFO", "WARN" or "ERROR".
void write(std::string_view level, std::string_view message);
void info(std::string message);

// One WARN line "{label} failed: {error}" when the step failed; true on success. One form per kind of
// error: a text, an operating-system error, and any error with a display text() (Error, the shell's errors).
template <class T>
bool warn_if_err(std::string_view label, const std::expected<T, std::string>& result) {
  if (result) return true;
  write("WARN", std::string(label) + " failed: " + result.error());
  return false;
}

template <class T>
bool warn_if_err(std::string_view label, const std::expected<T, std::error_code>& result) {
  if (result) return true;
  write("WARN", std::string(label) + " failed: " + os_error_text(result.error()));
  return false;
}

template <class T, class E>
requires requires(const E& e) {
  { e.text() } -> std::convertible_to<std::string>;
}
bool warn_if_err(std::string_view label, const std::expected<T, E>& result) {
  if (result) return true;
  write("WARN", std::string(label) + " failed: " + std::string(result.error().text()));
  return false;
}

// The folder as text ("" when it cannot be resolved); the export text; deleting the files. The desktop's
// opener reveals the folder (openers::open_log_dir).
std::string log_dir();
std::string read_logs();
void clear_logs();

// A duration as log lines print it: the largest of s, ms, µs and ns in which it is at least 1, with the
// fraction down to the nanosecond and no trailing zeros ("2s", "1.5s", "312.004ms", "850µs", "999ns").
std::string duration(std::chrono::nanoseconds value);

// ---- The pieces the functions above are made of, with the clock and the folder passed in, so that day
// boundaries and the seven-day cut-off can be tested without waiting for them.

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The message as a line carries it: every control character escaped ("\n", "\r", "\t", "\x1B", "\u0085",
// "\u2028"), bytes that are not UTF-8 replaced by U+FFFD, and past 12 KiB only its head and tail, with the
// number of bytes cut between them. Whatever a folder name or a host's text holds, it cannot start a line
// of its own that reads like one the program wrote.
std::string escape_message(std::string_view message);
// "2026-12-14 17:13:10.026 INFO  message\n" in local time, milliseconds cut, the message escaped.
std::string format_line(std::string_view level, std::string_view message, TimePoint when);
// "tarnwick-2026-12-14.log" for the local date of `when`.
std::string day_file_name(TimePoint when);
// Deletes the day files of `folder` dated before the local date seven days before `now`.
void prune(const std::filesystem::path& folder, TimePoint now);
// init() with a given folder (nothing: none could be resolved) and clock.
void init_at(const std::optional<std::filesystem::path>& folder, const Clock& clock);
// write() into a given folder (nothing: standard error) with a given clock, read once for the stamp and once
// more for the day file.
void write_to(const std::optional<std::filesystem::path>& folder, std::string_view level, std::string_view message,
              const Clock& clock);
// read_logs() of a given folder ("" for nothing).
std::string export_text(const std::optional<std::filesystem::path>& folder);

}  // namespace tarnwick::log
