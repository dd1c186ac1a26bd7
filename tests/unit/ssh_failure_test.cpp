// The one reading of what a failed remote step printed: OpenSSH's words (and a remote command's) become one
// cause, whose kind gives the error code, whose finer code the beam's pages show, and whose reason the
// connection test names. One table, from the texts real clients print to every value derived from them.
#include "engine/services/ssh_failure.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/beam/connection_failure.hpp"
#include "engine/services/ssh.hpp"

namespace tarnwick::services::ssh {
namespace {

process::Output failed_with(std::string err, std::string out = "") {
  process::Output output;
  output.err = std::move(err);
  output.out = std::move(out);
  output.exit.code = 255;
  return output;
}

const errors::Ssh& ssh_of(const Error& error) {
  const auto* ssh = error.get<errors::Ssh>();
  if (!ssh) throw std::logic_error("not an Error::Ssh: " + error.text());
  return *ssh;
}

struct ReadingCase {
  const char* name;
  const char* program;
  const char* err;  // standard error, as the client printed it
  SshCause cause;
  const char* message;    // what the Error::Ssh says; nullptr: not checked
  const char* beam_code;  // the code the beam's reply and HUD carry
  const char* reason;     // the connection test's reason for the same output
};
void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

class ReadingOfAFailedRun : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingOfAFailedRun, NamesItsCause) {
  const ReadingCase& c = GetParam();
  const Error error = run_error(c.program, failed_with(c.err));
  const errors::Ssh& ssh = ssh_of(error);
  EXPECT_EQ(ssh.cause, c.cause) << ssh.message;
  EXPECT_EQ(ssh.kind, kind_of(c.cause));
  if (c.message) {
    EXPECT_EQ(ssh.message, c.message);
  }
  EXPECT_EQ(beam_code(error), c.beam_code);
  EXPECT_EQ(beam::to_string(beam::connection_failure(ssh.cause)), c.reason);
}

constexpr std::string_view kChangedKey =
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
    "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\n"
    "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\n"
    "Host key verification failed.\n";

INSTANTIATE_TEST_SUITE_P(
    OpenSshWords, ReadingOfAFailedRun,
    ::testing::Values(
        // A resolver failure comes back in milliseconds; it must never read as a time-out.
        ReadingCase{"NameNotFound", "ssh", "ssh: Could not resolve hostname gpu-box: Name or service not known\n",
                    SshCause::NameNotFound, "ssh: Could not resolve hostname gpu-box: Name or service not known",
                    "timeout", "name"},
        ReadingCase{"NameResolutionTimedOut", "ssh",
                    "ssh: Could not resolve hostname gpu-box: Temporary failure in name resolution\n",
                    SshCause::NameNotFound, nullptr, "timeout", "name"},
        ReadingCase{"NoRoute", "ssh", "ssh: connect to host 10.9.9.9 port 22: No route to host\n", SshCause::NoRoute,
                    nullptr, "timeout", "route"},
        ReadingCase{"NetworkDown", "ssh", "ssh: connect to host 10.9.9.9 port 22: Network is unreachable\n",
                    SshCause::NoRoute, nullptr, "timeout", "route"},
        ReadingCase{"Refused", "ssh", "ssh: connect to host 127.0.0.1 port 2222: Connection refused\r\n",
                    SshCause::Refused, "ssh: connect to host 127.0.0.1 port 2222: Connection refused", "timeout",
                    "refused"},
        ReadingCase{"TimedOut", "ssh", "ssh: connect to host 192.0.2.1 port 22: Connection timed out\n",
                    SshCause::TimedOut, nullptr, "timeout", "timeout"},
        ReadingCase{"KeyRefused", "ssh", "dev@box: Permission denied (publickey).\n", SshCause::Auth,
                    "dev@box: Permission denied (publickey).", "auth", "auth"},
        ReadingCase{"TooManyKeys", "ssh",
                    "Received disconnect from 10.0.0.2 port 22:2: Too many authentication failures\n", SshCause::Auth,
                    nullptr, "auth", "auth"},
        // A warning before the verdict is neither the verdict nor its message.
        ReadingCase{"WarningThenKeyRefused", "ssh",
                    "Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\n"
                    "dev@box: Permission denied (publickey).\n",
                    SshCause::Auth, "dev@box: Permission denied (publickey).", "auth", "auth"},
        // The first connection to a new host, under BatchMode: nothing is wrong with it, the key is not known yet.
        ReadingCase{"FirstContact", "ssh",
                    "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict checking.\n"
                    "Host key verification failed.\n",
                    SshCause::FirstContact, nullptr, "newhost", "newhost"},
        ReadingCase{"HostKeyChanged", "ssh", kChangedKey.data(), SshCause::HostKeyChanged, nullptr, "hostkey",
                    "hostkey"},
        ReadingCase{"Closed", "ssh", "Connection closed by 10.0.0.2 port 22\n", SshCause::Closed, nullptr, "timeout",
                    "closed"},
        ReadingCase{"Reset", "ssh", "kex_exchange_identification: read: Connection reset by peer\n", SshCause::Closed,
                    nullptr, "timeout", "closed"},
        // The remote command's own words, after the script's mark: the login chatter before it is not read.
        ReadingCase{"FolderRefused", "ssh",
                    "Welcome! Two-factor authentication is required for sudo.\n--tarnwick-output--\n"
                    "mkdir: cannot create directory '/srv/x': Permission denied\n",
                    SshCause::Folder, "mkdir: cannot create directory '/srv/x': Permission denied", "perm", "unknown"},
        ReadingCase{"DiskFullOnMkdir", "ssh",
                    "--tarnwick-output--\nmkdir: cannot create directory '/full/x': No space left on device\n",
                    SshCause::DiskFull, nullptr, "diskfull", "unknown"},
        ReadingCase{"DiskFullOnCopy", "scp", "scp: write remote \"/full/tarnwick-1.png\": Failure\n",
                    SshCause::DiskFull, nullptr, "diskfull", "unknown"},
        ReadingCase{"DroppedCopy", "scp", "scp: Connection closed\n", SshCause::ConnectionDropped, nullptr, "timeout",
                    "closed"},
        ReadingCase{"ShellPrintsText", "scp", "Received message too long 1466255205\n", SshCause::ShellPrintsText,
                    nullptr, "timeout", "unknown"},
        ReadingCase{"Silent", "ssh", "", SshCause::Unknown, "", "timeout", "unknown"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReadingOfAFailedRun, ABannerSaysNothingAboutTheFailure) {
  // Banners reach standard error only at LogLevel INFO, which the fixed options turn off; the mark fences
  // whatever a login shell prints. Even an unfenced banner must not turn a refused folder into a refused key.
  const Error error = run_error("ssh", failed_with("This host requires two-factor authentication; time-outs are "
                                                   "logged.\n--tarnwick-output--\nmkdir: cannot create directory "
                                                   "'/srv/x': Read-only file system\n"));
  EXPECT_EQ(ssh_of(error).cause, SshCause::Folder);
  EXPECT_EQ(error.code(), "perm");
}

TEST(StartError, AMissingClientIsThisComputersFailure) {
  const Error missing = start_error("ssh", Error::from_errno(ENOENT));
  EXPECT_EQ(ssh_of(missing).cause, SshCause::NotInstalled);
  EXPECT_EQ(ssh_of(missing).message, "ssh is not installed");
  EXPECT_EQ(missing.code(), "local");
  EXPECT_EQ(beam_code(missing), "nossh");
  EXPECT_EQ(beam::to_string(beam::connection_failure(ssh_of(missing).cause)), "nossh");

  const Error broken = start_error("scp", Error::from_errno(EACCES));
  EXPECT_EQ(ssh_of(broken).cause, SshCause::CannotStart);
  EXPECT_EQ(ssh_of(broken).message, "scp: Permission denied (os error 13)");
  EXPECT_EQ(broken.code(), "local");

  // Refused because the program is quitting: nothing is wrong with this computer's ssh.
  const Error quitting = start_error("ssh", Error::from_errno(ECANCELED));
  EXPECT_EQ(ssh_of(quitting).cause, SshCause::Abandoned);
  EXPECT_EQ(quitting.code(), "timeout");
}

TEST(RunError, EndedByTheProgram) {
  process::Output stalled = failed_with("");
  stalled.ending = process::Ending::Stalled;
  EXPECT_EQ(ssh_of(run_error("ssh", stalled)).cause, SshCause::Stalled);
  EXPECT_EQ(run_error("ssh", stalled).code(), "timeout");
  process::Output abandoned = failed_with("");
  abandoned.ending = process::Ending::Abandoned;
  EXPECT_EQ(ssh_of(run_error("ssh", abandoned)).cause, SshCause::Abandoned);
}

TEST(Script, MarksItsStartAndConfirmsItsEnd) {
  const std::string text = script("mkdir -p -- '/x'", true);
  EXPECT_EQ(text, "printf '%s\\n' '--tarnwick-output--'; printf '%s\\n' '--tarnwick-output--' >&2\n"
                  "{ mkdir -p -- '/x'\n} && printf '%s\\n' '--tarnwick-done--'\n");
  EXPECT_EQ(after_mark("Welcome!\n--tarnwick-output--\n3 120\n"), "3 120\n");
  EXPECT_FALSE(after_mark("Welcome! --tarnwick-output--\n").has_value());
  EXPECT_TRUE(confirmed("x\n--tarnwick-done--\n"));
  EXPECT_TRUE(confirmed("--tarnwick-done--\r\n"));
  EXPECT_FALSE(confirmed("--tarnwick-done-- not\n"));
}

TEST(TestReply, KeepsOkAndDetailAndAddsTheReason) {
  using beam::ConnectionFailure;
  using beam::TestResult;
  EXPECT_EQ(beam::test_reply(TestResult{true, "Reachable"}).dump(),
            R"({"ok":true,"detail":"Reachable","reason":null})");
  EXPECT_EQ(beam::test_reply(
                TestResult{false, "ssh: connect to host h port 22: Connection refused", ConnectionFailure::Refused})
                .dump(),
            R"({"ok":false,"detail":"ssh: connect to host h port 22: Connection refused","reason":"refused"})");
}

}  // namespace
}  // namespace tarnwick::services::ssh
