// The log sink: line format, day files, the seven-day pruning, the export text, clearing and revealing
// the folder, and the sink's own failure messages. Times are given through an injected clock in UTC.
#include "base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/openers.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using tarnwick::testing::LogTail;
using tarnwick::testing::read_file;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;

// The time of day is added to midnight UTC of the given day, and the cast cuts nanoseconds down to
// whatever tick the system clock has. Without a second argument the result is midnight itself.
TimePoint at(year_month_day day, nanoseconds time_of_day = 0ns) {
  return time_point_cast<system_clock::duration>(sys_days{day} + time_of_day);
}

// A clock that answers the given readings in turn, then keeps answering the last one.
Clock readings(std::vector<TimePoint> times) {
  // The lambda is mutable because it owns both the list and the index of the next reading. For {a,
  // b} the calls give a, b, b and so on, since the index is capped at the last entry. The list
  // must hold at least one reading: with none, size() - 1 wraps round and the index is out of
  // range.
  return [times, next = std::size_t{0}]() mutable { return times[std::min(next++, times.size() - 1)]; };
}

class LogFiles : public ::testing::Test {
 protected:
  // localtime_r reads TZ only when tzset() says so: set it for the test, and make the zone current again after.
  void SetUp() override {
    tz_ = std::make_unique<ScopedEnv>("TZ", "UTC");
    ::tzset();
  }
  // The order matters: the scoped variable has to go before tzset() runs, or the C library would
  // read the test's zone once more and keep it for later tests.
  void TearDown() override {
    tz_.reset();
    ::tzset();
  }

  // The folder is only named here, not created. Tests that write directly create it first, and
  // MissingFolderLosesTheLineAndSaysSo depends on its absence.
  fs::path folder() const { return scratch_ / "logs"; }
  void put(std::string_view name, std::string_view content) const {
    scratch_.write("logs/" + std::string(name), content);
  }
  // Directory iteration has no defined order, so the names are sorted before a test compares them
  // with a fixed list.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder())) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Held by pointer so that TearDown can end it at a chosen moment, before the fixture itself is
  // destroyed.
  std::unique_ptr<ScopedEnv> tz_;
  ScratchFolder scratch_{"tarnwick-log"};
};

TEST_F(LogFiles, LineFormat) {
  // 26 ms and 900 µs must give .026 and not a rounded .027.
  const TimePoint when = at(2026y / 12 / 14, 17h + 13min + 10s + 26ms + 900us);  // milliseconds are cut
  // The level is padded to five characters and followed by one space, so INFO and WARN show two
  // spaces and ERROR one. The message therefore starts in the same column on every line.
  EXPECT_EQ(format_line("INFO", "beam ok", when), "2026-12-14 17:13:10.026 INFO  beam ok\n");
  EXPECT_EQ(format_line("WARN", "x", when), "2026-12-14 17:13:10.026 WARN  x\n");
  EXPECT_EQ(format_line("ERROR", "two\nlines", when), "2026-12-14 17:13:10.026 ERROR two\\nlines\n");
  // An empty message still yields a full line, which then ends in the padding and the separating
  // space.
  EXPECT_EQ(format_line("INFO", "", at(2026y / 1 / 2)), "2026-01-02 00:00:00.000 INFO  \n");
  EXPECT_EQ(day_file_name(when), "tarnwick-2026-12-14.log");
}

struct EscapeCase {
  const char* name;
  std::string message;
  std::string logged;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, which
// keeps raw control characters out of the test output.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class LogEscape : public ::testing::TestWithParam<EscapeCase> {};

// Whatever a folder name or a host's error text holds, it cannot start a line that reads like our own.
TEST_P(LogEscape, ControlCharactersNeverBreakTheLine) {
  EXPECT_EQ(escape_message(GetParam().message), GetParam().logged);
  const std::string line = format_line("WARN", GetParam().message, std::chrono::system_clock::now());
  // The first line break found is also the last character, which proves that the line holds
  // exactly one.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LogEscape,
    ::testing::Values(EscapeCase{"Plain", "beam ok \u2192 h1:/tmp/x.png", "beam ok \u2192 h1:/tmp/x.png"},
                      EscapeCase{"ForgedLine",
                                 "beam rejected: '/tmp/x\n2026-12-14 17:13:10.026 INFO  beam ok \u2192 forged:/x'",
                                 "beam rejected: '/tmp/x\\n2026-12-14 17:13:10.026 INFO  beam ok \u2192 forged:/x'"},
                      EscapeCase{"CarriageReturnAndTab", "a\r\tb", "a\\r\\tb"},
                      EscapeCase{"TerminalEscape", "\x1b[2Jred", "\\x1B[2Jred"},
                      EscapeCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
                      EscapeCase{"NextLineAndSeparators", "a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"},
                      EscapeCase{"NotUtf8", "bad \xff byte", "bad \uFFFD byte"},
                      EscapeCase{"BackslashStays", "C:\\x", "C:\\x"}),
    [](const auto& p) { return std::string(p.param.name); });

// The flood is 104857608 bytes long. 12 KiB of it is kept, shared between head and tail, so the
// marker must report 104857608 - 12288 = 104845320 bytes cut. The 16 KiB limit leaves room for
// that marker.
TEST(LogEscapeBound, AHugeMessageKeepsItsHeadAndTail) {
  const std::string flood = "start" + std::string(100 * 1024 * 1024, 'e') + "end";
  const std::string logged = escape_message(flood);
  EXPECT_LT(logged.size(), 16u * 1024);
  EXPECT_TRUE(logged.starts_with("starteee"));
  EXPECT_TRUE(logged.ends_with("eeeend"));
  EXPECT_NE(logged.find("\u2026[" + std::to_string(flood.size() - 12 * 1024) + " bytes cut]\u2026"), std::string::npos);
}

TEST_F(LogFiles, LocalTimeZoneDecidesTheDay) {
  // A POSIX rule states what is added to local time to reach UTC, so the sign is reversed and -9
  // lies east of Greenwich. 20:00 UTC on the 14th is thus 05:00 on the 15th, and both the stamp
  // and the file name must move. This inner scope ends with the test body, before TearDown makes
  // the zone current again.
  ScopedEnv tz{"TZ", "JST-9"};  // UTC+9 as a POSIX rule, so no zone database is needed
  ::tzset();
  const TimePoint when = at(2026y / 12 / 14, 20h);
  EXPECT_EQ(format_line("INFO", "m", when), "2026-12-15 05:00:00.000 INFO  m\n");
  EXPECT_EQ(day_file_name(when), "tarnwick-2026-12-15.log");
}

TEST_F(LogFiles, LinesAppendToTheDayFile) {
  fs::create_directories(folder());
  const TimePoint when = at(2026y / 12 / 14, 9h);
  // A clock with one reading answers it however often it is asked, so the stamp and the file name
  // agree here.
  write_to(folder(), "INFO", "first", readings({when}));
  write_to(folder(), "WARN", "second", readings({when + 1ms}));
  EXPECT_EQ(read_file(folder() / "tarnwick-2026-12-14.log"),
            "2026-12-14 09:00:00.000 INFO  first\n2026-12-14 09:00:00.001 WARN  second\n");
  struct stat info {};
  ASSERT_EQ(::stat((folder() / "tarnwick-2026-12-14.log").c_str(), &info), 0);
  // A new day file must get mode 0666 less the process's umask, for example 0644 under a umask of
  // 022.
  EXPECT_EQ(
      info.st_mode & 0777, 0666 & ~[] {
        // The umask can only be read by setting it, so it is set to zero and put back at once.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

TEST_F(LogFiles, StampAndDayFileComeFromTwoReadings) {
  fs::create_directories(folder());
  const TimePoint before_midnight = at(2026y / 12 / 14, 23h + 59min + 59s + 998ms);
  // The first reading stamps the line and the second picks the file: 23:59:59.998 plus 3 ms is
  // 00:00:00.001 of the next day. A line written across midnight therefore carries the old date
  // inside the new day's file.
  write_to(folder(), "INFO", "late", readings({before_midnight, before_midnight + 3ms}));
  EXPECT_EQ(names(), std::vector<std::string>{"tarnwick-2026-12-15.log"});
  EXPECT_EQ(read_file(folder() / "tarnwick-2026-12-15.log"), "2026-12-14 23:59:59.998 INFO  late\n");
}

TEST_F(LogFiles, WithoutAFolderLinesGoToStandardError) {
  ::testing::internal::CaptureStderr();
  // With no folder the formatted line itself goes to standard error, without the "[tarnwick]"
  // prefix that marks the sink's own messages.
  write_to(std::nullopt, "ERROR", "no folder", readings({at(2026y / 12 / 14, 1h)}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "2026-12-14 01:00:00.000 ERROR no folder\n");
}

TEST_F(LogFiles, MissingFolderLosesTheLineAndSaysSo) {
  ::testing::internal::CaptureStderr();
  // The folder was never created, so the open fails with ENOENT. write_to must report that and
  // must not create the folder on its own, which the last check confirms.
  write_to(folder(), "INFO", "lost", readings({at(2026y / 12 / 14)}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tarnwick] log open failed: No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LogFiles, ConcurrentWritersAppendWholeLines) {
  fs::create_directories(folder());
  const std::string message(300, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      // Each call gets a clock of its own, because the index inside a clock changes with every
      // reading and must not be shared between threads.
      for (int i = 0; i < 200; ++i) write_to(folder(), "INFO", message, readings({at(2026y / 12 / 14)}));
    });
  }
  for (auto& w : writers) w.join();
  const std::string expected = "2026-12-14 00:00:00.000 INFO  " + message + "\n";
  const std::string all = read_file(folder() / "tarnwick-2026-12-14.log");
  // Eight threads with 200 lines each make 1600. The size is asserted first: it shows that no line
  // was lost, and it keeps the loop's fixed steps in range. The loop then finds interleaved
  // writes, since every slice of that length must be the same line.
  ASSERT_EQ(all.size(), expected.size() * 1600);
  for (std::size_t at_byte = 0; at_byte < all.size(); at_byte += expected.size()) {
    ASSERT_EQ(all.compare(at_byte, expected.size(), expected), 0) << "at byte " << at_byte;
  }
}

// With the clock on the 14th the cut-off is the 7th: the file of the 6th goes and the file of the
// 7th stays. A date in the future stays as well. Names without a real date between the exact
// prefix and suffix are left alone, however old they look, such as February 30th or a ".log.bak"
// ending.
TEST_F(LogFiles, PruneDeletesDayFilesBeforeTheSevenDayCutOff) {
  for (const char* name :
       {"tarnwick-2026-12-06.log", "tarnwick-2026-12-07.log", "tarnwick-2026-12-14.log", "tarnwick-2027-01-01.log",
        "tarnwick-2025-01-01.log", "tarnwick-notes.log", "tarnwick-2020-02-30.log", "tarnwick-2020-01-01.log.bak",
        "other-2020-01-01.log", "tarnwick-.log"}) {
    put(name, "x\n");
  }
  put("tarnwick-2020-01-01\xff.log", "x\n");  // an invalid name is never a date
  prune(folder(), at(2026y / 12 / 14, 0h + 0min + 1s));
  // Only 2026-12-06 and 2025-01-01 are gone. std::string compares bytes as unsigned, which puts
  // the \xff name after the ".log.bak" one.
  EXPECT_EQ(names(), (std::vector<std::string>{"other-2020-01-01.log", "tarnwick-.log", "tarnwick-2020-01-01.log.bak",
                                               "tarnwick-2020-01-01\xff.log", "tarnwick-2020-02-30.log",
                                               "tarnwick-2026-12-07.log", "tarnwick-2026-12-14.log",
                                               "tarnwick-2027-01-01.log", "tarnwick-notes.log"}));
}

TEST_F(LogFiles, PruneReportsAFileItCannotDeleteAndGoesOn) {
  fs::create_directories(folder() / "tarnwick-2020-01-01.log");  // a folder: unlink refuses it
  put("tarnwick-2020-01-02.log", "x\n");
  ::testing::internal::CaptureStderr();
  prune(folder(), at(2026y / 12 / 14));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tarnwick] could not prune old log tarnwick-2020-01-01.log: Is a directory (os error 21)\n");
  // The folder with the day-file name stays, while the real old file is gone despite the failure
  // reported for its neighbour.
  EXPECT_EQ(names(), std::vector<std::string>{"tarnwick-2020-01-01.log"});
}

TEST_F(LogFiles, InitWithoutAFolderKeepsStandardError) {
  ::testing::internal::CaptureStderr();
  init_at(std::nullopt, readings({at(2026y / 12 / 14)}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tarnwick] no log directory available; logging to stderr only\n");
}

// init() fixes the folder once for the whole process, so it runs in a fresh child process: the "threadsafe"
// death-test style re-runs this test alone. The child set-up makes a scratch folder of its own; it works in
// the parent's, which it finds through the environment, and removes its own before it exits.
class LogInit : public LogFiles {
 protected:
  // The parent finds the variable unset and publishes its own scratch path. The re-run child
  // inherits that value and passes it on unchanged, although its own scratch_ is a different
  // folder.
  LogInit() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inherited = std::getenv("TARNWICK_TEST_LOG_PARENT");
    shared_ = std::make_unique<ScopedEnv>("TARNWICK_TEST_LOG_PARENT",
                                          inherited ? std::string(inherited) : scratch_.path().string());
  }
  // The constructor has always set the variable by the time this is called, so the null that
  // getenv gives for an unset name cannot reach the path.
  fs::path parent() const { return std::getenv("TARNWICK_TEST_LOG_PARENT"); }
  // std::exit does not destroy the fixture, so the child removes its scratch folder by hand. The
  // comparison protects the parent's folder, whose contents the parent still checks after the
  // child has ended.
  [[noreturn]] void child_exit() {
    if (scratch_.path() != parent()) fs::remove_all(scratch_.path());
    std::exit(0);
  }
  std::unique_ptr<ScopedEnv> shared_;
};

TEST_F(LogInit, CreatesPrunesAndFixesTheFolderOnce) {
  const fs::path logs = scratch_ / "state" / "com.tarnwick.app" / "logs";
  // A day file this old lies before any cut-off, so init(), which takes no injected clock here,
  // must prune it.
  scratch_.write("state/com.tarnwick.app/logs/tarnwick-2000-01-01.log", "old\n");
  // The block runs in the child only, so its environment changes and the fixed log folder never
  // reach this process. The pattern is anchored at both ends: the second init() must print its one
  // message and the first must print nothing.
  EXPECT_EXIT(
      {
        ::setenv("XDG_STATE_HOME", (parent() / "state").c_str(), 1);
        init();
        ::setenv("XDG_STATE_HOME", (parent() / "elsewhere").c_str(), 1);
        init();
        write("INFO", "hello");
        child_exit();
      },
      ::testing::ExitedWithCode(0), "^\\[tarnwick\\] log directory already initialized\n$");
  // The second call still creates and prunes its folder, but the first folder stays the one written to.
  EXPECT_TRUE(fs::is_empty(scratch_ / "elsewhere" / "com.tarnwick.app" / "logs"));
  ASSERT_TRUE(fs::is_directory(logs));
  std::vector<fs::path> files(fs::directory_iterator(logs), fs::directory_iterator{});
  // An assertion, because front() on an empty list would be undefined.
  ASSERT_EQ(files.size(), 1u);  // the old day file is gone, today's holds the line
  // The stamp comes from the real clock, so only the end of the line can be compared.
  EXPECT_THAT(read_file(files.front()), ::testing::EndsWith(" INFO  hello\n"));
}

TEST_F(LogInit, ReportsAFolderItCannotCreate) {
  // A regular file takes the place of the parent folder, which makes creating anything below it
  // fail with ENOTDIR.
  scratch_.write("file", "");
  EXPECT_EXIT(
      {
        init_at(parent() / "file" / "logs", readings({at(2026y / 12 / 14)}));
        child_exit();
      },
      ::testing::ExitedWithCode(0),
      "^\\[tarnwick\\] could not create log dir /.*/file/logs: Not a directory \\(os error 20\\)\n$");
}

// The unit is the largest one that gives at least 1, with seconds as the top: 61 s stays in
// seconds. The fraction is exact and loses only its trailing zeros, so 61 s and 50 ms is "61.05s",
// while 1 s and 1 ns needs all nine digits.
TEST(LogDuration, LargestUnitWithFraction) {
  EXPECT_EQ(duration(2s), "2s");
  EXPECT_EQ(duration(1500ms), "1.5s");
  EXPECT_EQ(duration(312004us), "312.004ms");
  EXPECT_EQ(duration(850us), "850µs");
  EXPECT_EQ(duration(999ns), "999ns");
  EXPECT_EQ(duration(0ns), "0ns");
  EXPECT_EQ(duration(1ms), "1ms");
  EXPECT_EQ(duration(1s + 1ns), "1.000000001s");
  EXPECT_EQ(duration(1001ns), "1.001µs");
  EXPECT_EQ(duration(61s + 50ms), "61.05s");
}

// ---- The export text and the per-user folder commands.

class LogFolder : public LogFiles {
 protected:
  void SetUp() override {
    LogFiles::SetUp();
    tail_ = std::make_unique<LogTail>();  // the process's own log, before XDG_STATE_HOME moves
    state_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (scratch_ / "state").string());
  }
  fs::path logs() const { return scratch_ / "state" / "com.tarnwick.app" / "logs"; }
  void put_log(std::string_view name, std::string_view content) const {
    scratch_.write("state/com.tarnwick.app/logs/" + std::string(name), content);
  }
  // The version and the platform are spelled out on purpose as plain text, so a new version number
  // has to be entered here too.
  std::string header() const { return "Tarnwick 0.1.5 \u00B7 linux x86_64\nLogs: " + logs().string() + "\n\n"; }

  std::unique_ptr<LogTail> tail_;
  // Members are destroyed in reverse order, so this scope ends before tail_ does.
  std::unique_ptr<ScopedEnv> state_;
};

TEST_F(LogFolder, LogDirIsTheStateFolderWithoutCreatingIt) {
  EXPECT_EQ(log_dir(), logs().string());
  // Asking for the path must leave the disk untouched.
  EXPECT_FALSE(fs::exists(logs()));
}

// A missing folder and an empty one must give the same text. The header ends in a blank line and
// the export adds one more break, hence three line breaks after the path.
TEST_F(LogFolder, ExportWithNoFilesIsTheHeaderAndALineBreak) {
  EXPECT_EQ(read_logs(), header() + "\n");
  fs::create_directories(logs());
  EXPECT_EQ(read_logs(), header() + "\n");
  EXPECT_THAT(read_logs(), ::testing::EndsWith("/logs\n\n\n"));
}

// Digits sort before letters, so the order is the 13th, the 14th, then "notes". CRLF comes out as
// a plain line break, and since files are joined without a separator, "b2" and "c1" merge into
// "b2c1".
TEST_F(LogFolder, ExportJoinsFilesInNameOrder) {
  put_log("tarnwick-2026-12-14.log", "c1\r\nc2\n");
  put_log("tarnwick-2026-12-13.log", "b1\nb2");  // no final line break: joins the next file's first line
  put_log("tarnwick-notes.log", "n1\n");
  put_log("tarnwick-2026-12-12.log", "bad \xff utf-8\n");    // not UTF-8: left out
  put_log("tarnwick-2026-12-11\xfe.log", "invalid name\n");  // name not UTF-8: left out
  put_log("other.log", "other\n");
  EXPECT_EQ(read_logs(), header() + "b1\nb2c1\nc2\nn1\n");
}

TEST_F(LogFolder, ExportKeepsTheLastEightThousandLines) {
  std::string content;
  for (int i = 1; i <= 8000; ++i) content += "line " + std::to_string(i) + "\n";
  put_log("tarnwick-2026-12-14.log", content);
  const std::string exactly = read_logs();
  EXPECT_THAT(exactly, ::testing::StartsWith(header() + "line 1\nline 2\n"));
  EXPECT_THAT(exactly, ::testing::EndsWith("line 8000\n"));

  put_log("tarnwick-2026-12-15.log", "line 8001\n");
  const std::string over = read_logs();
  EXPECT_THAT(over, ::testing::StartsWith(header() + "\u2026(older entries truncated)\u2026\nline 2\n"));
  EXPECT_THAT(over, ::testing::EndsWith("line 8000\nline 8001\n"));
}

// Entries that are no readable regular file are passed over: a folder, a pipe that nobody writes to (an
// open that waited for a writer would hang the export), a link to a device.
TEST_F(LogFolder, ExportSkipsWhatIsNoReadableFile) {
  put_log("tarnwick-2026-12-13.log", "a\n");
  fs::create_directories(logs() / "tarnwick-2026-12-12.log");
  ASSERT_EQ(::mkfifo((logs() / "tarnwick-2026-12-14.log").c_str(), 0600), 0);
  // This device never reaches an end of file, so reading it as a log would not stop at one.
  fs::create_symlink("/dev/zero", logs() / "tarnwick-2026-12-15.log");
  put_log("tarnwick-2026-12-16.log", "b\n");
  EXPECT_EQ(read_logs(), header() + "a\nb\n");
}

// A link named like a day file is never followed, whatever it points to: a secret file outside the folder, or
// a log file of the folder itself.
TEST_F(LogFolder, ExportReadsNoLinkNamedLikeALogFile) {
  scratch_.write("secret", "root:$y$secret-hash:19000:0:99999:7:::\n");
  put_log("tarnwick-2026-12-13.log", "a\n");
  fs::create_symlink(scratch_.path() / "secret", logs() / "tarnwick-2026-12-14.log");
  // The target is relative to the link's own folder. If the link were followed, "a" would appear
  // twice in the export.
  fs::create_symlink("tarnwick-2026-12-13.log", logs() / "tarnwick-2026-12-15.log");
  EXPECT_EQ(read_logs(), header() + "a\n");
}

TEST_F(LogFiles, AppendsNothingThroughALinkNamedLikeTheDayFile) {
  fs::create_directories(folder());
  scratch_.write("target", "untouched\n");
  fs::create_symlink(scratch_.path() / "target", folder() / "tarnwick-2026-12-14.log");
  ::testing::internal::CaptureStderr();
  // The link must be refused when the file is opened, which Linux reports as ELOOP. The line is
  // lost, and the link's target keeps its content.
  write_to(folder(), "INFO", "line", readings({at(2026y / 12 / 14, 9h)}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tarnwick] log open failed: Too many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(read_file(scratch_.path() / "target"), "untouched\n");
}

// Old day files that hold far more than the export can show are read from their end only.
TEST_F(LogFolder, ExportReadsABoundedAmountNewestFirst) {
  const std::string long_line(1000, 'o');
  std::string old;
  // Each line is 1001 bytes with its break, so the file is about 20 MB, while the 8000 lines an
  // export may show come to about 8 MB, below the 10 MiB checked here.
  for (int i = 0; i < 20000; ++i) old += long_line + "\n";  // 20 MB of old lines
  put_log("tarnwick-2026-12-13.log", old);
  put_log("tarnwick-2026-12-14.log", "newest\n");
  const std::string text = read_logs();
  EXPECT_LT(text.size(), 10u * 1024 * 1024);
  // The text after the marker begins with a whole line, so the cut must not leave a fragment of
  // one.
  EXPECT_THAT(text, ::testing::StartsWith(header() + "\u2026(older entries truncated)\u2026\n" + long_line + "\n"));
  EXPECT_THAT(text, ::testing::EndsWith(long_line + "\nnewest\n"));
}

// Clearing goes by the "tarnwick-" prefix and ".log" suffix alone. It takes undated names and
// names that are not UTF-8, which pruning and the export pass over. A folder with such a name
// cannot be unlinked: it earns a warning and stays, and the closing INFO line is still logged.
TEST_F(LogFolder, ClearDeletesEveryLogFileThenLogsIt) {
  put_log("tarnwick-2026-12-14.log", "x\n");
  put_log("tarnwick-notes.log", "x\n");
  put_log("tarnwick-2026-12-11\xfe.log", "x\n");
  put_log("keep.txt", "x\n");
  fs::create_directories(logs() / "tarnwick-folder.log");
  clear_logs();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(logs())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep.txt", "tarnwick-folder.log"}));
  EXPECT_TRUE(tail_->has("WARN", "clear log file failed: Is a directory (os error 21)"));
  EXPECT_TRUE(tail_->has("INFO", "logs cleared by user"));
}

TEST_F(LogFolder, ClearWithoutAFolderStillLogs) {
  clear_logs();
  EXPECT_TRUE(tail_->has("INFO", "logs cleared by user"));
}

// The opener is looked up on PATH; a stand-in records its arguments.
TEST_F(LogFolder, OpenCreatesTheFolderAndStartsTheOpener) {
  const fs::path record = scratch_ / "opened";
  scratch_.write_script("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + "'\n");
  ScopedEnv path{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"};
  EXPECT_TRUE(tarnwick::openers::open_log_dir());
  EXPECT_TRUE(fs::is_directory(logs()));
  // printf repeats its format for each argument, so a single bar after the path shows that the
  // opener got the folder as its only argument.
  EXPECT_EQ(read_file(record), logs().string() + "|");
  EXPECT_TRUE(tail_->lines().empty());
}

// xdg-open says that it failed only on standard error and in its status: the page hears it as a reason.
TEST_F(LogFolder, AnOpenerThatFailsIsAReasonForThePage) {
  struct Case {
    int status;
    std::string reason;
  };
  // Status 3 is turned into a fixed word for the page, while status 4 reaches it as plain text.
  // The WARN line names the status in both cases, which also tells the two rounds apart in the
  // shared tail_.
  for (const Case& c : {Case{3, "noFileManager"}, Case{4, "xdg-open ended with status 4"}}) {
    SCOPED_TRACE(c.status);
    scratch_.write_script("bin/xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\n"
                                          "exit " +
                                              std::to_string(c.status) + "\n");
    ScopedEnv path{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"};
    EXPECT_EQ(tarnwick::openers::open_log_dir(), std::unexpected(c.reason));
    EXPECT_TRUE(tail_->has("WARN", "reveal log dir failed: xdg-open ended with status " + std::to_string(c.status)));
  }
}

// A file manager that xdg-open runs in its foreground has started: the verdict does not wait for it to close.
TEST_F(LogFolder, AnOpenerStillRunningAtTheVerdictHasStarted) {
  // The script creates this file only after its two seconds of sleep. Its absence right after the
  // call shows that the 100 ms limit ended the wait, not the script.
  const fs::path gone = scratch_ / "gone";
  scratch_.write_script("bin/xdg-open", "#!/bin/sh\nsleep 2\n: > '" + gone.string() + "'\n");
  ScopedEnv path{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"};
  EXPECT_TRUE(tarnwick::openers::open_log_dir(100ms));
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(LogFolder, OpenReportsEachFailedStepAndGoesOn) {
  // Both steps are made to fail in different ways: a file blocks the folder with ENOTDIR, and a
  // search path without programs makes the opener fail with ENOENT. Seeing both warnings proves
  // that the second step is tried after the first has failed.
  scratch_.write("state/com.tarnwick.app", "a file where the folder should be");
  ScopedEnv path{"PATH", (scratch_ / "no-bin").string()};
  EXPECT_EQ(tarnwick::openers::open_log_dir(), std::unexpected(std::string(tarnwick::openers::kNoFileManager)));
  EXPECT_TRUE(tail_->has("WARN", "create log dir failed: Not a directory (os error 20)"));
  EXPECT_TRUE(tail_->has("WARN", "reveal log dir failed: No such file or directory (os error 2)"));
}

// A success returns true and logs nothing, so five calls leave three lines. A string error is used
// as it is, an error code gains its system text and number, and the project's own error brings its
// "clipboard: " prefix.
TEST(LogWarnIfErr, OneWarnLinePerFailureForEveryErrorKind) {
  LogTail tail;
  EXPECT_TRUE(warn_if_err("ok step", std::expected<int, std::string>(1)));
  EXPECT_TRUE(warn_if_err("ok step", Result<void>()));
  EXPECT_FALSE(warn_if_err("open preferences (tray)", std::expected<void, std::string>(std::unexpect, "no window")));
  EXPECT_FALSE(warn_if_err("create log dir", std::expected<void, std::error_code>(
                                                 std::unexpect, std::make_error_code(std::errc::permission_denied))));
  EXPECT_FALSE(warn_if_err("set tray icon", Result<int>(std::unexpect, errors::Clipboard{"gone"})));
  const auto lines = tail.lines();
  // Asserted before the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "open preferences (tray) failed: no window");
  EXPECT_EQ(lines[1].message, "create log dir failed: Permission denied (os error 13)");
  EXPECT_EQ(lines[2].message, "set tray icon failed: clipboard: gone");
  for (const auto& line : lines) EXPECT_EQ(line.level, "WARN");
}

}  // namespace
}  // namespace tarnwick::log
