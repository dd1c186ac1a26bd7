// The openers against fake xdg-open and terminal programs on PATH that record their arguments: which
// inputs reach a program and in what form, the WARN lines, and that no child is left as a zombie.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/openers.hpp"
#include "base/error.hpp"
#include "base/identity.hpp"
#include "support/log_capture.hpp"
#include "support/release_signing.hpp"

namespace tarnwick::openers {
namespace {

namespace fs = std::filesystem;
using Call = std::vector<std::string>;  // program name, then its arguments
using testing::LogTail;
using testing::release::TempDir;

// The log lines as "LEVEL message".
std::vector<std::string> texts(const LogTail& tail) {
  std::vector<std::string> lines;
  for (const auto& line : tail.lines()) lines.push_back(line.level + " " + line.message);
  return lines;
}

// Sets or, with nullopt, unsets a variable for one scope and then restores what was there. Scopes
// have to end in reverse order of creation. A local Env in a test fulfils this against the
// fixture's path_ and terminal_, which live longer. Copying is forbidden because a second
// destructor would restore the value again.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before set() runs, since setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~Env() { set(saved_); }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  void set(const std::optional<std::string>& value) { value ? ::setenv(name_, value->c_str(), 1) : ::unsetenv(name_); }
  // Only the pointer is kept, so the name must outlive the object, as string literals do.
  const char* name_;
  std::optional<std::string> saved_;
};

// The children of this process that exist right now, zombies included.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    // atoi gives 0 for names that are not numbers, such as "self", and those entries are skipped.
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // A process may end between the listing and this read, which then fails (ESRCH): getline turns that into
    // an empty line, where reading through the stream buffer threw.
    std::ifstream stat_file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis. Parsing from the last one is the only way to meet the state and the parent's
    // process id at a fixed place.
    auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // Only direct children count. The state is read just to step over it: a zombie keeps its entry
    // until its parent collects it, so it is found like a running process.
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class Openers : public ::testing::Test {
 protected:
  // The folders come first because fake() writes into them. The fakes stand ahead of the system
  // programs on PATH, and TERMINAL is unset so that the value of the person running the tests
  // cannot decide the outcome.
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(calls_);
    for (const char* program : {"xdg-open", "x-terminal-emulator", "my-terminal"}) fake(program);
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    terminal_.emplace("TERMINAL", std::nullopt);
  }

  // A program that writes its name and arguments (NUL-separated) into a file of its own, atomically.
  void fake(const std::string& name) {
    // The record is written under a hidden name and then renamed within the same folder, so that a
    // finished name always means finished content. $$ is the shell's process id and keeps the
    // records of several runs apart. mv is called by its full path because some tests leave
    // nothing but bin_ on PATH.
    fs::path script = bin_ / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\0' '" << name << "' \"$@\" > '" << calls_.string() << "/.part.$$'\n"
                          << "/bin/mv '" << calls_.string() << "/.part.$$' '" << calls_.string() << "/call.$$'\n";
    // A file made by a stream is not executable, so the right to run it is added here.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Waits until every started child has ended and been collected, then returns what was recorded.
  std::vector<Call> settle() {
    // Nothing here collects children itself. The loop ends only once the code under test has
    // reaped them, and a zombie left behind turns into a failure after ten seconds instead of a
    // hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!children().empty()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << children().size() << " child process(es) still there: not reaped";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<Call> calls;
    for (const auto& entry : fs::directory_iterator(calls_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      Call call;
      // Splitting at NUL keeps spaces and line breaks inside an argument, and an empty argument
      // survives as an empty string. The NUL at the very end adds no extra entry.
      for (std::string arg; std::getline(in, arg, '\0');) call.push_back(arg);
      calls.push_back(call);
      // Each record is removed once read, so a later settle() in the same test reports new calls
      // only.
      fs::remove(entry.path());
    }
    return calls;
  }

  TempDir dir_;
  // Both paths are built from dir_ and so must be declared after it.
  fs::path bin_ = dir_ / "bin";
  fs::path calls_ = dir_ / "calls";
  // Optional because it is filled in SetUp, after the folder that it names exists.
  std::optional<Env> path_;
  std::optional<Env> terminal_;
};

// --- terminal targets -----------------------------------------------------------------------------------

class AcceptedTargets : public Openers, public ::testing::WithParamInterface<const char*> {};

TEST_P(AcceptedTargets, RunSshWithTheTargetUnchanged) {
  LogTail log;
  open_terminal(GetParam());
  // The target has to arrive as one argument of its own after "ssh", and nothing may be logged.
  EXPECT_EQ(settle(), (std::vector<Call>{{"x-terminal-emulator", "-e", "ssh", GetParam()}}));
  EXPECT_EQ(texts(log), std::vector<std::string>{});
}

// The accepted set is letters, digits and the signs @ . _ and -, where the dash may not come
// first: "a-" passes here, while "-" is among the rejected ones.
INSTANTIATE_TEST_SUITE_P(Targets, AcceptedTargets,
                         ::testing::Values("prod", "user@10.0.0.5", "my.host_1", "web-01", "a-", "A9", "x@y@z", "_.@"));

struct Rejected {
  std::string input;
  std::string logged;  // as it must appear in the WARN line
};
// The input with every byte outside printable ASCII as \xNN, so test names stay on one line.
void PrintTo(const Rejected& rejected, std::ostream* out) {
  *out << '"';
  // The unsigned type matters for %02x: a negative char would be widened and print as \xffffffc3
  // instead of \xc3.
  for (unsigned char c : rejected.input) {
    // Room for the backslash, the x, two digits and the closing NUL.
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02x", c);
    *out << (c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : std::string(code));
  }
  *out << '"';
}

class RejectedTargets : public Openers, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RejectedTargets, AreLoggedAndStartNothing) {
  LogTail log;
  open_terminal(GetParam().input);
  // One line, whatever the input held.
  EXPECT_EQ(texts(log), std::vector<std::string>{"WARN open_terminal rejected target: " + GetParam().logged});
  // An empty result shows that the refusal came before any program was started.
  EXPECT_EQ(settle(), std::vector<Call>{});
}

// A leading dash would make ssh read the target as an option, and a port or an IPv6 address fails
// on its colons. In the logged form hex digits are small and a backslash is doubled, unlike in the
// escape_message cases of the log tests, whereas a printable letter such as é stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Targets, RejectedTargets,
    ::testing::Values(Rejected{"", ""}, Rejected{"my host", "my host"}, Rejected{"host:2222", "host:2222"},
                      Rejected{"::1", "::1"}, Rejected{"h\xc3\xa9te", "h\xc3\xa9te"},
                      Rejected{"-oProxyCommand=x", "-oProxyCommand=x"}, Rejected{"-", "-"},
                      Rejected{"host;reboot", "host;reboot"}, Rejected{"a/b", "a/b"},
                      Rejected{"evil\n2025-01-01 00:00:00.000 INFO  forged",
                               "evil\\n2025-01-01 00:00:00.000 INFO  forged"},
                      Rejected{"a\rb\tc\x1b[31m\x7f", "a\\rb\\tc\\x1b[31m\\x7f"},
                      Rejected{"nel\xc2\x85line\xe2\x80\xa8sep\\", "nel\\u0085line\\u2028sep\\\\"}));

TEST_F(Openers, TerminalComesFromTheTerminalVariableWhenSet) {
  // This hides the fixture's unset TERMINAL until the test body ends.
  Env terminal("TERMINAL", "my-terminal");
  open_terminal("prod");
  EXPECT_EQ(settle(), (std::vector<Call>{{"my-terminal", "-e", "ssh", "prod"}}));
}

TEST_F(Openers, AnEmptyTerminalVariableMeansTheDefaultTerminal) {
  // Set but empty must count as unset, rather than as a program with an empty name.
  Env terminal("TERMINAL", "");
  open_terminal("prod");
  EXPECT_EQ(settle(), (std::vector<Call>{{"x-terminal-emulator", "-e", "ssh", "prod"}}));
}

TEST_F(Openers, ATerminalVariableNamingNoProgramFallsToTheNextTerminal) {
  // The fallback is silent: the call still succeeds and no warning is logged.
  Env terminal("TERMINAL", "no-such-terminal");
  LogTail log;
  EXPECT_TRUE(open_terminal("prod"));
  EXPECT_EQ(settle(), (std::vector<Call>{{"x-terminal-emulator", "-e", "ssh", "prod"}}));
  EXPECT_EQ(texts(log), std::vector<std::string>{});
}

TEST_F(Openers, AKnownTerminalInTheVariableRunsTheCommandItsOwnWay) {
  fake("gnome-terminal");
  // The variable holds a full path here, so the terminal must be recognised by its file name to be
  // given "--" instead of the general "-e".
  Env terminal("TERMINAL", (bin_ / "gnome-terminal").string());
  EXPECT_TRUE(open_terminal("prod"));
  EXPECT_EQ(settle(), (std::vector<Call>{{"gnome-terminal", "--", "ssh", "prod"}}));
}

// Only one terminal on the search path, as on a desktop without Debian's x-terminal-emulator.
struct OnlyTerminal {
  const char* program;
  Call call;
};

class OnlyOneTerminal : public Openers, public ::testing::WithParamInterface<OnlyTerminal> {};

TEST_P(OnlyOneTerminal, IsFoundAndGivenTheCommandItsOwnWay) {
  // Emptying the folder removes the three fakes from SetUp, and the PATH below leaves out the
  // system folders, so a terminal installed on the machine cannot be picked. The fake still runs
  // because its shell and mv are named by full path.
  fs::remove_all(bin_);
  fs::create_directories(bin_);
  fake(GetParam().program);
  Env path("PATH", bin_.string());
  EXPECT_TRUE(open_terminal("dev@10.0.0.5"));
  EXPECT_EQ(settle(), std::vector<Call>{GetParam().call});
}

// The terminals differ in what stands before the command: "--", "-x", "-e" or nothing at all. A
// wrong form would hand "ssh" to the terminal as something other than the command to run.
INSTANTIATE_TEST_SUITE_P(
    Terminals, OnlyOneTerminal,
    ::testing::Values(OnlyTerminal{"gnome-terminal", {"gnome-terminal", "--", "ssh", "dev@10.0.0.5"}},
                      OnlyTerminal{"konsole", {"konsole", "-e", "ssh", "dev@10.0.0.5"}},
                      OnlyTerminal{"xfce4-terminal", {"xfce4-terminal", "-x", "ssh", "dev@10.0.0.5"}},
                      OnlyTerminal{"kitty", {"kitty", "ssh", "dev@10.0.0.5"}},
                      OnlyTerminal{"alacritty", {"alacritty", "-e", "ssh", "dev@10.0.0.5"}},
                      OnlyTerminal{"foot", {"foot", "ssh", "dev@10.0.0.5"}},
                      OnlyTerminal{"xterm", {"xterm", "-e", "ssh", "dev@10.0.0.5"}}),
    [](const auto& p) {
      std::string name = p.param.program;
      // GoogleTest allows only letters, digits and underscores in these names, so "gnome-terminal"
      // becomes "gnometerminal".
      std::erase(name, '-');
      return name;
    });

TEST_F(Openers, NoTerminalAtAllIsAnErrorForThePageAndAWarning) {
  fs::remove_all(bin_);
  fs::create_directories(bin_);
  Env path("PATH", bin_.string());
  Env terminal("TERMINAL", "no-such-terminal");
  LogTail log;
  auto opened = open_terminal("prod");
  // Asserted first, because error() may only be read when the result holds no value.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kNoTerminal);
  ASSERT_EQ(texts(log).size(), 1u);
  EXPECT_THAT(texts(log)[0], ::testing::StartsWith("WARN open_terminal failed: no terminal program found"));
  EXPECT_EQ(settle(), std::vector<Call>{});
}

// --- web addresses ----------------------------------------------------------------------------------------

class AcceptedUrls : public Openers, public ::testing::WithParamInterface<const char*> {};

TEST_P(AcceptedUrls, GoToXdgOpenAsTheOnlyArgument) {
  LogTail log;
  open_url(GetParam());
  EXPECT_EQ(settle(), (std::vector<Call>{{"xdg-open", GetParam()}}));
  EXPECT_EQ(texts(log), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Urls, AcceptedUrls,
                         ::testing::Values("https://", "https://tarnwick.app/help", "https://x/a b;$(reboot)"));

class RejectedUrls : public Openers, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RejectedUrls, AreLoggedAndStartNothing) {
  LogTail log;
  open_url(GetParam().input);
  EXPECT_EQ(texts(log), std::vector<std::string>{"WARN open_url rejected non-https url: " + GetParam().logged});
  EXPECT_EQ(settle(), std::vector<Call>{});
}

// The prefix must match exactly from the first character: capitals, a leading space or a missing
// slash are enough to refuse it. A line break in the address is escaped, so the warning remains
// one line.
INSTANTIATE_TEST_SUITE_P(Urls, RejectedUrls,
                         ::testing::Values(Rejected{"http://tarnwick.app", "http://tarnwick.app"},
                                           Rejected{"HTTPS://tarnwick.app", "HTTPS://tarnwick.app"},
                                           Rejected{"file:///etc/passwd", "file:///etc/passwd"},
                                           Rejected{"mailto:a@b", "mailto:a@b"}, Rejected{" https://x", " https://x"},
                                           Rejected{"https:/", "https:/"}, Rejected{"", ""},
                                           Rejected{"javascript:alert(1)\nINFO  x", "javascript:alert(1)\\nINFO  x"}));

TEST_F(Openers, AMissingXdgOpenIsLoggedWithTheSystemError) {
  // Removing the fake is not enough, since the system may have its own xdg-open. PATH is therefore
  // cut down to bin_ as well.
  fs::remove(bin_ / "xdg-open");
  Env path("PATH", bin_.string());
  LogTail log;
  open_url("https://tarnwick.app");
  send_feedback();
  EXPECT_EQ(texts(log), (std::vector<std::string>{"WARN open_url failed: " + os_error_text(ENOENT),
                                                  "WARN send_feedback failed: " + os_error_text(ENOENT)}));
}

TEST_F(Openers, AnAddressWithANulByteIsNotCutShort) {
  // An argument vector cannot carry a NUL byte; the address must not reach xdg-open cut at it.
  LogTail log;
  // The length is given because the literal alone would end at the NUL: 20 characters of address,
  // the NUL and 5 more make 26. The prefix check lets it through, so the refusal comes from the
  // starting step, as "failed" with EINVAL and not as "rejected".
  open_url(std::string("https://tarnwick.app\0.evil", 26));
  EXPECT_EQ(texts(log), std::vector<std::string>{"WARN open_url failed: " + os_error_text(EINVAL)});
  EXPECT_EQ(settle(), std::vector<Call>{});
}

// --- feedback ---------------------------------------------------------------------------------------------

TEST_F(Openers, FeedbackOpensTheFixedMailAddressWithTheVersionInTheSubject) {
  std::string address = feedback_address();
  EXPECT_TRUE(address.starts_with("mailto:")) << address;
  // The version in the subject must follow the identity constant, while the full comparison below
  // also pins the present text. A new version therefore needs a change there.
  EXPECT_TRUE(address.ends_with("?subject=Tarnwick%20feedback%20(v" + std::string(identity::kVersion) + ")"))
      << address;
  EXPECT_EQ(address, "mailto:support@tarnwick.app?subject=Tarnwick%20feedback%20(v0.1.5)");

  LogTail log;
  send_feedback();
  EXPECT_EQ(settle(), (std::vector<Call>{{"xdg-open", address}}));
  EXPECT_EQ(texts(log), std::vector<std::string>{});
}

TEST_F(Openers, AStartedProgramIsNotWaitedFor) {
  // A terminal stays open as long as the user likes; the command must return at once.
  // The stand-in outlives the test by far: still running once the command returned, it was not waited for.
  std::ofstream(bin_ / "x-terminal-emulator") << "#!/bin/sh\nexec sleep 120\n";
  // Rewriting the script keeps the permissions that fake() gave the file. With exec the shell
  // turns into sleep, so there is a single child and the signal below reaches it directly.
  auto started = std::chrono::steady_clock::now();
  open_terminal("prod");
  // The bound lies well under the 120 seconds of sleep, so a call that waited would fail, while a
  // slow machine has ample time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  std::vector<pid_t> running = children();
  ASSERT_EQ(running.size(), 1u);
  ::kill(running[0], SIGTERM);
  // Even a program that was never waited for must be collected once it ends; settle() fails the
  // test if it stays behind as a zombie.
  settle();
}

}  // namespace
}  // namespace tarnwick::openers
