// Diagnostics and the connection test against a real sshd on loopback: a login that works, a key the server
// refuses, a port nobody listens on, and remote folders the user can or cannot write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/beam/diagnostics.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::LogTail;
using tarnwick::testing::LoopbackSshd;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Compares the rows from diagnose_blocking, and the results of test_host_blocking, with what the
// fixture's sshd should cause. The rows keep one order: reachability, authentication, folder,
// latency. A failure in either of the first two turns the rows after it into skips, while a failed
// folder check still leaves a measured latency. Expected texts are built from the fixture's own
// user, port and home folder. Tests that count log lines open a LogTail right before the call they
// check, because they expect exactly one line from it.
class RemoteDiagnostics : public tarnwick::testing::LoopbackSshdTest {
 protected:
  // Names user and address directly instead of an alias, so the user in sshd's log can be checked
  // against the target.
  std::string manual_target() { return sshd().user() + "@127.0.0.1"; }
};

// Rows for checks that did not run. Their labels are English, so they only fit diagnoses asked for
// in "en".
const DiagRow kAuthSkipped = row("Authentication", "skip", "Skipped");
const DiagRow kFolderSkipped = row("Remote folder writable", "skip", "Skipped");
const DiagRow kLatencySkipped = row("Round-trip latency", "skip", "Skipped");

auto latency_row() {
  // The measured time differs from run to run, so either status passes and only the form of the
  // detail is fixed. The pattern must match the whole text: "12 ms" passes, "12.5 ms" does not.
  return AllOf(Field(&DiagRow::label, "Round-trip latency"), Field(&DiagRow::status, AnyOf("ok", "warn")),
               Field(&DiagRow::detail, MatchesRegex("[0-9]+ ms")));
}

TEST_F(RemoteDiagnostics, ReachableHostGivesFourRowsAndCreatesTheFolder) {
  const fs::path folder = sshd().home() / "shots" / "today";
  LogTail tail;
  // The row reports the folder without the two trailing slashes, while the log line checked below
  // keeps them as passed.
  const auto rows = diagnose_blocking("en", alias(), folder.string() + "//");
  EXPECT_THAT(rows, ElementsAre(row("SSH reachable", "ok", alias()), row("Authentication", "ok", "key accepted"),
                                row("Remote folder writable", "ok", folder.string()), latency_row()))
      << sshd().sshd_log();
  EXPECT_TRUE(fs::is_directory(folder));
  // is_directory only proves that the folder exists; the right to write is tested as the login
  // user.
  EXPECT_EQ(sshd().run_as_user("test -w '" + folder.string() + "'").status, 0);

  // The request line is the only one: neither check goes through the logging runner.
  const auto lines = tail.lines();
  // Must be an ASSERT: with no lines, lines[0] would read past the end.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "diagnostics → " + alias() + " folder=" + folder.string() + "//");
}

TEST_F(RemoteDiagnostics, FolderUnderReadOnlyParentIsNotWritable) {
  const fs::path locked = sshd().make_read_only_folder("locked");
  const fs::path folder = locked / "shots";
  const auto rows = diagnose_blocking("en", alias(), folder.string());
  EXPECT_THAT(rows, ElementsAre(row("SSH reachable", "ok", alias()), row("Authentication", "ok", "key accepted"),
                                row("Remote folder writable", "fail", folder.string()), latency_row()));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RemoteDiagnostics, ExistingFolderTheUserCannotWriteIsNotWritable) {
  const fs::path locked = sshd().make_read_only_folder("readonly");
  // Index 2 is the folder row. The folder already exists here, so the failure comes from writing,
  // not from creating it.
  EXPECT_EQ(diagnose_blocking("en", alias(), locked.string())[2],
            row("Remote folder writable", "fail", locked.string()));
}

TEST_F(RemoteDiagnostics, RootFolderBecomesEmptyAndFailsWhileTheProbeStillReports) {
  // Dropping trailing slashes leaves nothing of "/", hence the empty detail.
  EXPECT_THAT(diagnose_blocking("en", alias(), "/"),
              ElementsAre(row("SSH reachable", "ok", alias()), row("Authentication", "ok", "key accepted"),
                          row("Remote folder writable", "fail", ""), latency_row()));
}

TEST_F(RemoteDiagnostics, RefusedKeyIsAnAuthenticationFailure) {
  const std::string refused(LoopbackSshd::kRefusedAlias);
  const std::string message = sshd().user() + "@127.0.0.1: Permission denied (publickey).";
  // A refusal still proves that the server answered, so only the second row fails. With no latency
  // measured, the rows can be compared exactly.
  EXPECT_EQ(diagnose_blocking("en", refused, (sshd().home() / "shots").string()),
            (std::vector<DiagRow>{row("SSH reachable", "ok", refused), row("Authentication", "fail", message),
                                  kFolderSkipped, kLatencySkipped}));
  // The skipped folder check must not have created anything on the host.
  EXPECT_FALSE(fs::exists(sshd().home() / "shots"));
  EXPECT_EQ(test_host_blocking(refused), (TestResult{false, message, ConnectionFailure::Auth}));
}

TEST_F(RemoteDiagnostics, ClosedPortIsUnreachable) {
  const std::string closed(LoopbackSshd::kClosedAlias);
  const std::string message =
      "ssh: connect to host 127.0.0.1 port " + std::to_string(sshd().closed_port()) + ": Connection refused";
  EXPECT_EQ(
      diagnose_blocking("en", closed, "/tmp/x"),
      (std::vector<DiagRow>{row("SSH reachable", "fail", message), kAuthSkipped, kFolderSkipped, kLatencySkipped}));

  // Opened after the diagnosis, so that only the connection test's line is counted.
  LogTail tail;
  EXPECT_EQ(test_host_blocking(closed), (TestResult{false, message, ConnectionFailure::Refused}));
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].message, MatchesRegex("probe " + closed +
                                             " → unreachable in [0-9.]+(s|ms|µs) \\(ssh: connect "
                                             "to host 127\\.0\\.0\\.1 port [0-9]+: Connection refused\\)"));
}

TEST_F(RemoteDiagnostics, HostAddedByHandIsProbedAsGiven) {
  LogTail tail;
  EXPECT_EQ(test_host_blocking(manual_target()), (TestResult{true, "Reachable"})) << sshd().sshd_log();
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].message,
              MatchesRegex("probe " + manual_target() + " → reachable in [0-9.]+(s|ms) \\(Reachable\\)"));
  // sshd saw the user that the target names.
  EXPECT_THAT(sshd().sshd_log(), HasSubstr("Accepted publickey for " + sshd().user()));

  // The language changes the labels and the "key accepted" detail, while the target stays as
  // given. Of the latency row only the label is compared.
  EXPECT_THAT(
      diagnose_blocking("de", manual_target(), "/"),
      ElementsAre(row("SSH erreichbar", "ok", manual_target()), row("Authentifizierung", "ok", "Schlüssel akzeptiert"),
                  row("Remote-Ordner beschreibbar", "fail", ""), Field(&DiagRow::label, "Round-Trip-Latenz")));
}

}  // namespace
}  // namespace tarnwick::beam
