// Diagnostics rows and the connection test from probe outcomes given directly (exit status, standard error,
// timing), with a stand-in ssh on PATH that records every call, so the folder check and the probe's own
// command line can be checked without a server. The real server's answers are in the integration tier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "engine/beam/diagnostics.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"
#include "support/recording_ssh.hpp"

namespace tarnwick::beam {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::kFixedSshOptions;
using tarnwick::testing::LogTail;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A probe that hands back a fixed outcome and counts its calls.
struct FakeProbe {
  services::process::Output output;
  // Sits well under the 150 ms limit that the Latency cases pin down, so a test that passes no
  // time of its own gets an ok latency row.
  std::chrono::nanoseconds elapsed = 40ms;
  int calls = 0;

  // The returned probe captures this, so the FakeProbe must outlive it and stay where it is. In
  // return, calls counts on the object the test holds, and output is read at the time of the call,
  // so a test may change it after construction. The target passed in is ignored.
  Probe probe() {
    return [this](std::string_view) {
      ++calls;
      return ProbeRun{output, elapsed};
    };
  }
};

// Stands for a process that ended by itself with the given exit status. Standard output stays
// empty, so the mark of a finished login is never in it; a test that needs the mark sets
// output.out afterwards.
FakeProbe exits(int code, std::string err = "", std::chrono::nanoseconds elapsed = 40ms) {
  return FakeProbe{services::process::Output{"", std::move(err), {code, 0}}, elapsed};
}

// The recording ssh stays in place even for tests that pass a FakeProbe. An empty ssh_calls()
// therefore shows that the folder check, which does not go through the probe, started no ssh
// either.
class Diagnostics : public tarnwick::testing::RecordingSshTest {
 protected:
  Diagnostics() : RecordingSshTest("tarnwick-diag") {}
  void ssh_exits_with(int status) const { exits_with(status); }
  std::vector<std::string> ssh_calls() const { return call_lines(); }
};

// The English rows for a host that was never reached: the given first row, then the other three as
// skipped, in their fixed order. A refused alias is different, as it yields its one row without
// the skipped ones.
std::vector<DiagRow> skipped_after(DiagRow first) {
  return {std::move(first), row("Authentication", "skip", "Skipped"), row("Remote folder writable", "skip", "Skipped"),
          row("Round-trip latency", "skip", "Skipped")};
}

// The refused forms are an empty alias, one with a leading dash that ssh would take for an option,
// one with a port, and one with a space in it.
TEST_F(Diagnostics, RefusedAliasGivesOneRowAndStartsNothing) {
  for (const std::string& alias : std::vector<std::string>{"", "-oProxyCommand=touch", "host:22", "two words"}) {
    // A new probe for each alias, so the count of zero below belongs to this alias alone.
    FakeProbe probe = exits(0);
    LogTail tail;
    EXPECT_THAT(diagnose_blocking("en", alias, "/tmp/x", probe.probe()),
                ElementsAre(row("SSH reachable", "fail", "Unsupported host alias")))
        << alias;
    EXPECT_EQ(probe.calls, 0);
    // The request is logged before the alias is looked at.
    EXPECT_TRUE(tail.has("INFO", "diagnostics → " + alias + " folder=/tmp/x"));
  }
  EXPECT_THAT(ssh_calls(), IsEmpty());
}

// No probe is passed, so the real one runs and has to look ssh up on PATH. The failure comes back
// as rows and as a result, not as an exception, and the two texts differ: only the diagnostics row
// ends in "on this computer".
TEST_F(Diagnostics, NoSshOnPathIsReportedNotFailed) {
  ScratchFolder empty{"tarnwick-nossh"};
  // An empty folder as the whole PATH hides the recording ssh that the fixture provides.
  ScopedEnv no_ssh("PATH", empty.path().string());
  EXPECT_EQ(diagnose_blocking("en", "h1", "/tmp/x"),
            skipped_after(row("SSH reachable", "fail", "ssh is not installed on this computer")));

  // Made after the diagnostics call, which logs a line of its own, so the single line expected
  // below is the connection test's.
  LogTail tail;
  EXPECT_EQ(test_host_blocking("h1"), (TestResult{false, "ssh is not installed", ConnectionFailure::NotInstalled}));
  const auto lines = tail.lines();
  // An assertion that ends the test, because the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  // This probe is really timed, so the pattern accepts any number and any of four units.
  EXPECT_THAT(lines[0].message,
              MatchesRegex("probe h1 → unreachable in [0-9.]+(s|ms|µs|ns) \\(ssh is not installed\\)"));
}

// One probe time with the status and the text that the latency row must show for it.
struct LatencyCase {
  std::chrono::nanoseconds elapsed;
  std::string status;
  std::string detail;
};
// Prints nanoseconds, so that the case one nanosecond short of 151 ms shows as 150999999ns and
// cannot be mistaken for the 150 ms one.
void PrintTo(const LatencyCase& c, std::ostream* out) { *out << c.elapsed.count() << "ns"; }

// Diagnostics is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Latency : public Diagnostics, public ::testing::WithParamInterface<LatencyCase> {};

// The folder "/" fails the folder guard, so these start no process at all.
TEST_P(Latency, QuickUpTo150Milliseconds) {
  FakeProbe probe = exits(0, "", GetParam().elapsed);
  const auto rows = diagnose_blocking("en", "h1", "/", probe.probe());
  // A folder that fails does not stop the latency row from being filled in. The folder's detail is
  // empty because it is shown without trailing slashes, and nothing of "/" remains then.
  EXPECT_THAT(rows, ElementsAre(row("SSH reachable", "ok", "h1"), row("Authentication", "ok", "key accepted"),
                                row("Remote folder writable", "fail", ""),
                                row("Round-trip latency", GetParam().status, GetParam().detail)));
  // One run of the probe serves both the login row and the latency row.
  EXPECT_EQ(probe.calls, 1);
  EXPECT_THAT(ssh_calls(), IsEmpty());
}

// The limit is compared with the truncated milliseconds, not the exact time: 150999999 ns becomes
// 150 and is still ok, while 151 ms is the first value that gives a warning. Comparing nanoseconds
// with 150 ms would turn the third case into a warning.
INSTANTIATE_TEST_SUITE_P(Boundary, Latency,
                         ::testing::Values(LatencyCase{0ns, "ok", "0 ms"}, LatencyCase{150ms, "ok", "150 ms"},
                                           LatencyCase{151ms - 1ns, "ok", "150 ms"},  // whole ms, truncated
                                           LatencyCase{151ms, "warn", "151 ms"},
                                           LatencyCase{2500ms, "warn", "2500 ms"}));

TEST_F(Diagnostics, FolderCheckMakesAndTestsTheFolderWithoutTrailingSlashes) {
  FakeProbe probe = exits(0);
  prints("--tarnwick-output--\n--tarnwick-done--\n");
  const auto rows = diagnose_blocking("en", "me@10.0.0.7", "/srv/shots///", probe.probe());
  // Rows are read by index from here on, so a wrong count has to end the test.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], row("Remote folder writable", "ok", "/srv/shots"));
  // The remote side runs "sh -s", which reads its script from standard input. The folder is
  // therefore absent from the command line and has to be looked for in scripts().
  EXPECT_THAT(ssh_calls(), ElementsAre(std::string(kFixedSshOptions) + " me@10.0.0.7 sh -s"));
  // The "--" keeps mkdir from reading a folder name as an option. The test -w is needed because
  // mkdir -p also succeeds on an existing folder that the user cannot write to.
  EXPECT_THAT(scripts(), ::testing::HasSubstr("\n{ mkdir -p -- '/srv/shots' && test -w '/srv/shots'\n}"));

  // A host whose shell answered success without running the check: not writable.
  prints("");
  // The exit status is still success here, so the missing marks alone make the row fail.
  EXPECT_EQ(diagnose_blocking("en", "me@10.0.0.7", "/srv/shots", probe.probe())[2],
            row("Remote folder writable", "fail", "/srv/shots"));
  // Puts the marks back, so that the next failure can come only from the exit status.
  prints("--tarnwick-output--\n--tarnwick-done--\n");

  ssh_exits_with(1);
  EXPECT_EQ(diagnose_blocking("en", "me@10.0.0.7", "/srv/shots", probe.probe())[2],
            row("Remote folder writable", "fail", "/srv/shots"));
  // One call for each of the three checks above: a status of 1 is an answer and is not tried
  // again.
  EXPECT_EQ(ssh_calls().size(), 3u);  // no second attempt
}

// The guard refuses a relative path, a single quote and a space. The script puts the folder
// between single quotes, so a quote inside the name would end the quoted text early. The row still
// shows the folder as it was given.
TEST_F(Diagnostics, FolderFailingTheGuardIsNotWritableAndStartsNothing) {
  FakeProbe probe = exits(0);
  for (const std::string& folder : std::vector<std::string>{"relative/shots", "/tmp/it's", "/tmp/a b"}) {
    // The probe reports success, so the folder row is reached and fails by the guard alone, not as
    // skipped.
    EXPECT_EQ(diagnose_blocking("en", "h1", folder, probe.probe())[2], row("Remote folder writable", "fail", folder));
  }
  EXPECT_THAT(ssh_calls(), IsEmpty());
}

// What ssh wrote to standard error, and the complete list of rows that must follow from it.
struct FailureCase {
  const char* name;
  std::string err;
  std::vector<DiagRow> rows;
};
// The name alone identifies the case in a failure message; the error texts run over several lines
// and one is not valid UTF-8.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedLogin : public Diagnostics, public ::testing::WithParamInterface<FailureCase> {};

// The error text decides which row fails. A refusal of the login means that the host was reached,
// so the first row is ok and Authentication fails; other errors fail the first row and skip the
// rest. In both cases the folder check must not start.
TEST_P(FailedLogin, RowsFollowTheFirstErrorLine) {
  // ssh uses 255 for errors of its own; other values come from the remote command.
  FakeProbe probe = exits(255, GetParam().err);
  EXPECT_EQ(diagnose_blocking("en", "h1", "/tmp/x", probe.probe()), GetParam().rows);
  EXPECT_THAT(ssh_calls(), IsEmpty());
}

// These rows fit only a test that uses the alias h1 and the "en" locale, since both appear in
// their text.
const DiagRow kReached = row("SSH reachable", "ok", "h1");
// The skipped rows are spelled out singly because skipped_after() also skips Authentication, which
// is the failing row when a key is refused.
const DiagRow kAuthSkipped = row("Authentication", "skip", "Skipped");
const DiagRow kFolderSkipped = row("Remote folder writable", "skip", "Skipped");
const DiagRow kLatencySkipped = row("Round-trip latency", "skip", "Skipped");

// The chosen line is shown without the spaces and the carriage return around it but keeps its
// letter case: "  PERMISSION DENIED (publickey,password)  " loses only its outer spaces, and
// "more" on the next line is ignored. Without any text a fixed message stands in. In the last case
// the byte FF, never valid in UTF-8, becomes the replacement character EF BF BD; the JSON library
// throws by default when it has to write invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedLogin,
    ::testing::Values(
        FailureCase{"refused_key",
                    "me@10.0.0.7: Permission denied (publickey).\r\n",
                    {kReached, row("Authentication", "fail", "me@10.0.0.7: Permission denied (publickey)."),
                     kFolderSkipped, kLatencySkipped}},
        FailureCase{"refused_key_any_case",
                    "  PERMISSION DENIED (publickey,password)  \nmore\n",
                    {kReached, row("Authentication", "fail", "PERMISSION DENIED (publickey,password)"), kFolderSkipped,
                     kLatencySkipped}},
        FailureCase{
            "closed_port", "ssh: connect to host 10.0.0.7 port 22: Connection refused\r\n",
            skipped_after(row("SSH reachable", "fail", "ssh: connect to host 10.0.0.7 port 22: Connection refused"))},
        // OpenSSH's warnings and a banner say nothing about the failure: the refusal after them counts.
        FailureCase{"warning_first",
                    "Warning: Permanently added '[10.0.0.7]:22' (ED25519) to the list of known hosts.\r\n"
                    "me@10.0.0.7: Permission denied (publickey).\r\n",
                    {kReached, row("Authentication", "fail", "me@10.0.0.7: Permission denied (publickey)."),
                     kFolderSkipped, kLatencySkipped}},
        FailureCase{"banner_first",
                    "Authorized use only.\nAll sessions are recorded.\nme@10.0.0.7: Permission denied (publickey).\n",
                    {kReached, row("Authentication", "fail", "me@10.0.0.7: Permission denied (publickey)."),
                     kFolderSkipped, kLatencySkipped}},
        FailureCase{"post_quantum_warning",
                    "** WARNING: connection is not using a post-quantum key exchange algorithm.\n"
                    "** This session may be vulnerable to \"store now, decrypt later\" attacks.\n"
                    "Connection closed by 10.0.0.7 port 22\n",
                    skipped_after(row("SSH reachable", "fail", "Connection closed by 10.0.0.7 port 22"))},
        FailureCase{"silent", "", skipped_after(row("SSH reachable", "fail", "Connection failed"))},
        // Blank lines are passed over.
        FailureCase{"blank_first_line",
                    "\r\nPermission denied (publickey).\n",
                    {kReached, row("Authentication", "fail", "Permission denied (publickey)."), kFolderSkipped,
                     kLatencySkipped}},
        FailureCase{"invalid_utf8", "bad \xff byte\n",
                    skipped_after(row("SSH reachable", "fail", "bad \xEF\xBF\xBD byte"))}));

// A probe ended for showing no progress: after the login (the client's mark is there) the host took the
// key and its command never answered; before it, nothing answered at all.
TEST_F(Diagnostics, AStalledProbeSaysWhetherTheLoginWorked) {
  FakeProbe after_login = exits(0);
  // A process that was ended from outside has no exit code, so the code from exits(0) must be
  // taken out again.
  after_login.output.exit = {std::nullopt, 15};
  after_login.output.ending = services::process::Ending::Stalled;
  // The mark with the line end that echo adds, as the client's local command prints it after a
  // login.
  after_login.output.out = std::string(kLoggedIn) + "\n";
  // The failure is placed on the latency row, because reaching the host and logging in both
  // worked. The folder check is skipped, as it would need a command on the same host.
  EXPECT_EQ(diagnose_blocking("en", "h1", "/tmp/x", after_login.probe()),
            (std::vector<DiagRow>{kReached, row("Authentication", "ok", "key accepted"), kFolderSkipped,
                                  row("Round-trip latency", "fail", "Logged in, but the command never answered")}));
  EXPECT_EQ(test_host_blocking("h1", after_login.probe()),
            (TestResult{false, "Logged in, but the command never answered", ConnectionFailure::Stalled}));

  // A copy that differs only in its standard output, so the mark alone decides between the two
  // readings. Its probe() captures the copy, not after_login.
  FakeProbe before_login = after_login;
  before_login.output.out.clear();
  EXPECT_EQ(diagnose_blocking("en", "h1", "/tmp/x", before_login.probe()),
            skipped_after(row("SSH reachable", "fail", "No answer in time")));
  // The same ending without the mark counts as Timeout and not as Stalled.
  EXPECT_EQ(test_host_blocking("h1", before_login.probe()),
            (TestResult{false, "No answer in time", ConnectionFailure::Timeout}));
  EXPECT_THAT(ssh_calls(), IsEmpty());
}

// Labels and fixed texts are translated, while the status words stay "ok", "fail" and "skip" in
// each locale.
TEST_F(Diagnostics, RowsFollowTheLocale) {
  // No error text, so the detail is the fixed message, which can be translated; a line from ssh
  // itself could not show this.
  FakeProbe silent = exits(255);
  EXPECT_EQ(diagnose_blocking("fr", "h1", "/tmp/x", silent.probe()),
            (std::vector<DiagRow>{row("SSH accessible", "fail", "Échec de la connexion"),
                                  row("Authentification", "skip", "Ignoré"),
                                  row("Dossier distant accessible en écriture", "skip", "Ignoré"),
                                  row("Latence aller-retour", "skip", "Ignoré")}));
  EXPECT_EQ(diagnose_blocking("fr", "-bad", "/tmp/x", silent.probe()),
            (std::vector<DiagRow>{row("SSH accessible", "fail", "Alias d’hôte non pris en charge")}));

  FakeProbe reached = exits(0);
  EXPECT_EQ(diagnose_blocking("fr", "h1", "/", reached.probe())[1], row("Authentification", "ok", "clé acceptée"));
  // Any code that is not one of the eight reads English.
  EXPECT_EQ(diagnose_blocking("xx", "h1", "/", reached.probe())[0], row("SSH reachable", "ok", "h1"));
}

// Unlike diagnose_blocking(), which logs the request first, the connection test refuses a bad
// target before it writes a line.
TEST_F(Diagnostics, ConnectionTestRefusedTargetStartsNothingAndLogsNothing) {
  FakeProbe probe = exits(0);
  // Made once before the loop, like the probe, so the two checks after it cover the four targets
  // together.
  LogTail tail;
  for (const std::string& target : std::vector<std::string>{"", "-oProxyCommand=x", "h:1", "a\tb"}) {
    EXPECT_EQ(test_host_blocking(target, probe.probe()),
              (TestResult{false, "Unsupported host", ConnectionFailure::Unsupported}))
        << target;
  }
  EXPECT_EQ(probe.calls, 0);
  EXPECT_THAT(tail.lines(), IsEmpty());
}

// An exit status and error text, the result they must give, and the word that the log line uses
// for it.
struct VerdictCase {
  const char* name;
  int code;
  std::string err;
  TestResult result;
  std::string outcome;
};
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class ConnectionTest : public Diagnostics, public ::testing::WithParamInterface<VerdictCase> {};

// A finished test writes exactly one INFO line, whether the host was reached or not, with the same
// detail that the caller receives.
TEST_P(ConnectionTest, VerdictAndLogLineInEnglish) {
  FakeProbe probe = exits(GetParam().code, GetParam().err);
  LogTail tail;
  EXPECT_EQ(test_host_blocking("me@10.0.0.7", probe.probe()), GetParam().result);
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "INFO");
  // Only the two ends of the line are compared, so the way the elapsed time is written between
  // them is left open.
  const std::string prefix = "probe me@10.0.0.7 → " + GetParam().outcome + " in ";
  const std::string suffix = " (" + GetParam().result.detail + ")";
  EXPECT_TRUE(lines[0].message.starts_with(prefix) && lines[0].message.ends_with(suffix)) << lines[0].message;
}

// With status 0 the text on standard error is ignored. In the refused case the leading space, the
// carriage return and the second line are dropped. The silent case names no failure kind, so it is
// compared with the default one in TestResult.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionTest,
                         ::testing::Values(VerdictCase{"reached", 0, "noise\n", {true, "Reachable"}, "reachable"},
                                           VerdictCase{"refused",
                                                       255,
                                                       " me@10.0.0.7: Permission denied (publickey).\r\nx\n",
                                                       {false, "me@10.0.0.7: Permission denied (publickey).",
                                                        ConnectionFailure::Auth},
                                                       "unreachable"},
                                           VerdictCase{"silent", 1, "", {false, "Connection failed"}, "unreachable"}));

TEST_F(Diagnostics, RealProbeRunsTrueWithTheFixedOptions) {
  const ProbeRun run = run_probe("me@10.0.0.7");
  ASSERT_TRUE(run.output.has_value());
  EXPECT_TRUE(run.output->exit.success());
  // Starting a process takes time, so zero would mean that nothing was measured.
  EXPECT_GT(run.elapsed, 0ns);
  // The client echoes the mark once the login has succeeded, so a probe that then stalls is told apart.
  EXPECT_THAT(ssh_calls(), ElementsAre(std::string(kFixedSshOptions) +
                                       " -o PermitLocalCommand=yes -o LocalCommand=echo --tarnwick-logged-in-- "
                                       "me@10.0.0.7 true"));

  ssh_exits_with(255);
  EXPECT_EQ(test_host_blocking("h1"), (TestResult{false, "Connection failed"}));
}

// ordered_json keeps the keys in the order they were added, where plain nlohmann::json would sort
// them and put "detail" first.
TEST(DiagnosticsJson, CompactInFieldOrder) {
  const nlohmann::ordered_json rows =
      std::vector<DiagRow>{row("SSH reachable", "ok", "h1"), row("Round-trip latency", "warn", "151 ms")};
  EXPECT_EQ(rows.dump(), R"([{"label":"SSH reachable","status":"ok","detail":"h1"},)"
                         R"({"label":"Round-trip latency","status":"warn","detail":"151 ms"}])");
  // Only the verdict and its text are written; neither result here names a failure kind.
  EXPECT_EQ(nlohmann::ordered_json(TestResult{true, "Reachable"}).dump(), R"({"ok":true,"detail":"Reachable"})");
  EXPECT_EQ(nlohmann::ordered_json(TestResult{false, "a \"quoted\" line"}).dump(),
            R"({"ok":false,"detail":"a \"quoted\" line"})");
}

}  // namespace
}  // namespace tarnwick::beam
