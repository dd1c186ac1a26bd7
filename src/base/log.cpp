#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

#include "base/folders.hpp"
#include "base/identity.hpp"
#include "base/io.hpp"
#include "base/text.hpp"

namespace tarnwick::log {

namespace fs = std::filesystem;

namespace {

// The log folder, fixed once by init() and read by every thread without a lock. The path it points to is
// never freed: it lives until the process ends.
std::atomic<const fs::path*> LOG_DIR{nullptr};

constexpr std::string_view kPrefix = "tarnwick-";
constexpr std::string_view kSuffix = ".log";
constexpr std::size_t kExportLines = 8000;
// The export reads at most this much, newest bytes first: 8000 lines of ordinary length fit many times over.
constexpr std::size_t kExportBytes = 8 * 1024 * 1024;
// A message longer than this keeps its head and its tail; nothing the program logs on purpose comes near.
constexpr std::size_t kMessageHead = 8 * 1024;
constexpr std::size_t kMessageTail = 4 * 1024;

TimePoint system_now() { return std::chrono::system_clock::now(); }

// The sink's own failures: one line on standard error, no time stamp.
void report(std::string_view message) {
  std::string line = "[tarnwick] ";
  line += message;
  line += '\n';
  io::write_all(STDERR_FILENO, line);
}

std::tm local_tm(TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return tm;
}

std::string strftime_text(const char* format, const std::tm& tm) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

std::chrono::sys_days local_day(TimePoint when) {
  const std::tm tm = local_tm(when);
  return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

// A run of 1..max_digits ASCII digits at the front of `s`, consumed.
std::optional<int> take_number(std::string_view& s, std::size_t max_digits) {
  std::size_t n = 0;
  int value = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "%Y-%m-%d" over the whole text: a year of up to four digits, month and day of one or two, a real date.
std::optional<std::chrono::sys_days> parse_date(std::string_view s) {
  const auto year = take_number(s, 4);
  if (!year || !take_char(s, '-')) return std::nullopt;
  const auto month = take_number(s, 2);
  if (!month || !take_char(s, '-')) return std::nullopt;
  const auto day = take_number(s, 2);
  if (!day || !s.empty()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

// A log file's name: the prefix and the suffix, not overlapping. Returns the part between them.
std::optional<std::string_view> log_file_middle(std::string_view name) {
  if (name.size() < kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

// Every entry of a folder with its file name's raw bytes; nothing when the folder cannot be listed, and
// entries that cannot be read are skipped.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

std::string display(const fs::path& path) { return text::lossy(path.native()); }

// The last `budget` bytes of a regular file, from the start of a line; `cut` tells whether bytes before them
// were left out. Nothing for anything else: a folder, a pipe (opening it must not wait for a writer), a
// device, a file that cannot be opened or read, and a symbolic link, whatever it points to: a link named like
// a day file (to /etc/shadow, say) would otherwise be shown in the logs sheet and go out with an export.
std::optional<std::string> read_tail(const fs::path& path, std::size_t budget, bool& cut) {
  cut = false;
  const io::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return std::nullopt;
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  const std::size_t skip = size > budget ? size - budget : 0;
  std::string content(size - skip, '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(skip + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  content.resize(done);
  if (skip > 0) {
    cut = true;
    const std::size_t line_end = content.find('\n');
    content.erase(0, line_end == std::string::npos ? content.size() : line_end + 1);
  }
  return content;
}

void append_escaped(std::string& out, std::string_view message) {
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t start = at;
    const char32_t c = text::next(message, at);
    char escaped[16];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      out += escaped;
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else if (c == text::kReplacement) {
      out += "\uFFFD";  // also for a byte that is not UTF-8: the day file stays readable as UTF-8
    } else {
      out.append(message.substr(start, at - start));
    }
  }
}

std::string header(const fs::path& folder) {
  std::string out(identity::kProductName);
  out += ' ';
  out += identity::kVersion;
  out += " \u00B7 ";
  out += identity::kOsName;
  out += ' ';
  out += identity::kArch;
  out += "\nLogs: ";
  out += display(folder);
  out += "\n\n";
  return out;
}

}  // namespace

std::string duration(std::chrono::nanoseconds value) {
  long long ns = value.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  struct Unit {
    long long size;
    int digits;
    const char* name;
  };
  const Unit unit = ns >= 1'000'000'000 ? Unit{1'000'000'000, 9, "s"}
                    : ns >= 1'000'000   ? Unit{1'000'000, 6, "ms"}
                    : ns >= 1'000       ? Unit{1'000, 3, "\u00B5s"}
                                        : Unit{1, 0, "ns"};
  std::string out = sign + std::to_string(ns / unit.size);
  if (const long long rest = ns % unit.size; rest != 0) {
    std::string fraction = std::to_string(rest);
    fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += unit.name;
  return out;
}

std::string escape_message(std::string_view message) {
  std::string out;
  if (message.size() <= kMessageHead + kMessageTail) {
    append_escaped(out, message);
    return out;
  }
  append_escaped(out, message.substr(0, kMessageHead));
  out += "\u2026[" + std::to_string(message.size() - kMessageHead - kMessageTail) + " bytes cut]\u2026";
  append_escaped(out, message.substr(message.size() - kMessageTail));
  return out;
}

std::string format_line(std::string_view level, std::string_view message, TimePoint when) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::floor<std::chrono::seconds>(when))
          .count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));

  std::string line = strftime_text("%Y-%m-%d %H:%M:%S", local_tm(when));
  line += fraction;
  line += ' ';
  line += level;
  if (level.size() < 5) line.append(5 - level.size(), ' ');
  line += ' ';
  line += escape_message(message);
  line += '\n';
  return line;
}

std::string day_file_name(TimePoint when) {
  return std::string(kPrefix) + strftime_text("%Y-%m-%d", local_tm(when)) + std::string(kSuffix);
}

void prune(const fs::path& folder, TimePoint now) {
  const std::chrono::sys_days cutoff = local_day(now) - std::chrono::days{7};
  for (const fs::path& entry : list_folder(folder)) {
    const std::string name = text::lossy(entry.filename().native());
    const auto middle = log_file_middle(name);
    if (!middle) continue;
    const auto date = parse_date(*middle);
    if (!date || *date >= cutoff) continue;
    if (::unlink(entry.c_str()) != 0) report("could not prune old log " + name + ": " + os_error_text(errno));
  }
}

void init_at(const std::optional<fs::path>& folder, const Clock& clock) {
  if (!folder) {
    report("no log directory available; logging to stderr only");
    return;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) report("could not create log dir " + display(*folder) + ": " + os_error_text(ec));

  prune(*folder, clock());

  const fs::path* expected = nullptr;
  auto* fixed = new fs::path(*folder);
  if (!LOG_DIR.compare_exchange_strong(expected, fixed, std::memory_order_acq_rel)) {
    delete fixed;
    report("log directory already initialized");
  }
}

void init() { init_at(folders::logs(), system_now); }

void write_to(const std::optional<fs::path>& folder, std::string_view level, std::string_view message,
              const Clock& clock) {
  const std::string line = format_line(level, message, clock());
  if (!folder) {
    io::write_all(STDERR_FILENO, line);
    return;
  }
  // The clock is read again for the file: a line stamped just before midnight may land in the next day's file.
  const fs::path file = *folder / day_file_name(clock());
  // Never through a link named like the day file: the lines would be appended to whatever file it names.
  const io::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) {
    report("log open failed: " + os_error_text(errno));
    return;
  }
  if (!io::write_all(fd.get(), line)) report("log write failed: " + os_error_text(errno));
}

void write(std::string_view level, std::string_view message) {
  const fs::path* folder = LOG_DIR.load(std::memory_order_acquire);
  write_to(folder ? std::optional<fs::path>(*folder) : std::nullopt, level, message, system_now);
}

void info(std::string message) { write("INFO", message); }

std::string export_text(const std::optional<fs::path>& folder) {
  if (!folder) return "";

  std::vector<fs::path> files;
  for (const fs::path& entry : list_folder(*folder)) {
    const std::string name = entry.filename().native();
    if (text::valid_utf8(name) && log_file_middle(name)) files.push_back(entry);
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  // Newest first, each file from its end, until the byte budget is spent: what does not fit is older than
  // what does, and leaving it out is the same as dropping older lines.
  std::vector<std::string> texts(files.size());
  std::size_t budget = kExportBytes;
  bool cut = false;
  for (std::size_t i = files.size(); i-- > 0;) {
    bool file_cut = false;
    auto content = read_tail(files[i], budget, file_cut);
    if (!content || !text::valid_utf8(*content)) continue;
    cut = cut || file_cut;
    budget -= std::min(budget, content->size());
    texts[i] = std::move(*content);
  }
  std::string all;
  for (const std::string& part : texts) all += part;

  std::vector<std::string_view> lines;
  std::string_view rest = all;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }

  std::string body;
  std::size_t first = 0;
  if (lines.size() > kExportLines || cut) {
    body = "\u2026(older entries truncated)\u2026\n";
    first = lines.size() > kExportLines ? lines.size() - kExportLines : 0;
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) body += '\n';
    body += lines[i];
  }
  return header(*folder) + body + "\n";
}

std::string log_dir() {
  const auto folder = folders::logs();
  return folder ? display(*folder) : std::string();
}

std::string read_logs() { return export_text(folders::logs()); }

void clear_logs() {
  if (const auto folder = folders::logs()) {
    for (const fs::path& entry : list_folder(*folder)) {
      if (!log_file_middle(text::lossy(entry.filename().native()))) continue;
      std::expected<void, std::error_code> removed;
      if (::unlink(entry.c_str()) != 0) removed = std::unexpected(std::error_code(errno, std::system_category()));
      warn_if_err("clear log file", removed);
    }
  }
  info("logs cleared by user");
}

}  // namespace tarnwick::log
