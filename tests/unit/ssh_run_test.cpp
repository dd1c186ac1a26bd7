// The runner against small local programs standing in for ssh and scp: exit codes, a signal, a missing
// program, chatty children, and the log lines each outcome writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/beam/beam.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::services {
namespace {

using tarnwick::testing::LogTail;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The cause the one reading of a failed step found.
SshCause cause_of(const Error& error) {
  const auto* ssh = error.get<errors::Ssh>();
  return ssh ? ssh->cause : SshCause::Unknown;
}

class Runner : public ::testing::Test {
 protected:
  std::string script(std::string_view name, std::string_view body) const {
    return scratch_.write_script(name, std::string("#!/bin/sh\n") + std::string(body) + "\n").string();
  }
  ScratchFolder scratch_{"tarnwick-runner"};
};

// The one line logged since `tail` was made, as "LEVEL message".
std::string only_line(const LogTail& tail) {
  const auto lines = tail.lines();
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? "" : lines.front().level + " " + lines.front().message;
}

TEST_F(Runner, SuccessLogsDurationAndCommand) {
  const std::string program = script("ok", "echo dropped; echo noise >&2; exit 0");
  LogTail tail;
  const auto result = ssh::run(program, std::vector<std::string>{"-o", "BatchMode=yes", "h1"}, "mkdir");
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(only_line(tail),
              MatchesRegex("INFO mkdir ok in [0-9.]+(s|ms|µs|ns): " + program + " -o BatchMode=yes h1"));
}

struct ExitCase {
  const char* name;
  std::string body;
  std::string code;
};
// Test names and failure messages show the case by its name.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class RunnerExit : public Runner, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RunnerExit, LogsCodeAndTrimmedStderr) {
  const std::string program = script("fail", GetParam().body);
  LogTail tail;
  const auto result = ssh::run(program, std::vector<std::string>{"a b", "c"}, "scp");
  const std::string line = only_line(tail);

  ASSERT_FALSE(result.has_value());
  const auto* error = result.error().get<errors::Ssh>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "scp: dest open: Permission denied");
  EXPECT_EQ(error->kind, BeamErrorKind::Folder);
  // Arguments are joined with single blanks, unquoted; stderr is trimmed at both ends.
  EXPECT_THAT(line, MatchesRegex("ERROR scp exit " + GetParam().code + " in [0-9.]+(s|ms|µs|ns): " + program +
                                 " a b c \\| scp: dest open: Permission denied"));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunnerExit,
    ::testing::Values(
        ExitCase{"Code1", "printf '\\n  scp: dest open: Permission denied \\n' >&2; exit 1", "Some\\(1\\)"},
        ExitCase{"Code255", "printf 'scp: dest open: Permission denied\\n' >&2; exit 255", "Some\\(255\\)"},
        ExitCase{"Signal", "printf 'scp: dest open: Permission denied\\n' >&2; kill -TERM $$", "None"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Runner, MissingProgramIsASpawnFailure) {
  LogTail tail;
  const auto result = ssh::run("tarnwick-no-such-program", std::vector<std::string>{"x"}, "mkdir");

  EXPECT_EQ(only_line(tail),
            "ERROR mkdir spawn failed: tarnwick-no-such-program: No such file or directory (os error 2)");
  ASSERT_FALSE(result.has_value());
  // Said as it is, not as a remote folder problem.
  EXPECT_EQ(result.error(), Error(errors::Ssh{"tarnwick-no-such-program is not installed", BeamErrorKind::Unknown}));
  EXPECT_EQ(cause_of(result.error()), SshCause::NotInstalled);
  // A failure of this computer, not of any host.
  EXPECT_EQ(result.error().code(), "local");
}

TEST_F(Runner, InvalidUtf8InStderrIsReplaced) {
  const std::string program = script("bytes", "printf 'bad \\377 byte\\n' >&2; exit 2");
  const auto result = ssh::run(program, std::vector<std::string>{}, "scp");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().get<errors::Ssh>()->message, "bad \uFFFD byte");
}

TEST_F(Runner, ChildFillingBothPipesDoesNotDeadlock) {
  // Four MiB to stderr first, then four to stdout: far more than a pipe holds, in the order that blocks a
  // reader taking stdout to its end before it looks at stderr. Only the heads (and stderr's tail) are kept.
  const std::string program =
      script("chatty", "head -c 4194304 /dev/zero | tr '\\0' e >&2; head -c 4194304 /dev/zero | tr '\\0' o; exit 0");
  const process::Limits limits;
  const auto output = process::run(program, {}, limits);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_TRUE(output->exit.success());
  EXPECT_EQ(output->out.size(), limits.out_head);
  EXPECT_TRUE(output->out_cut);
  EXPECT_EQ(output->err,
            std::string(limits.err_head, 'e') + std::string(process::kCutMark) + std::string(limits.err_tail, 'e'));
  EXPECT_TRUE(output->err_cut);
  EXPECT_EQ(output->out.find_first_not_of('o'), std::string::npos);

  EXPECT_TRUE(ssh::run(program, std::vector<std::string>{}, "scp").has_value());
}

TEST_F(Runner, StandardInputIsEmpty) {
  const auto output = process::run("cat", {});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "");
  EXPECT_TRUE(output->exit.success());
}

TEST_F(Runner, ArgumentsArriveVerbatimWithoutAShell) {
  const std::string program = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const std::vector<std::string> args{"mkdir -p -- '/tmp/x'", "$(touch pwned)", "a;b", ""};
  const auto output = process::run(program, args);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "[mkdir -p -- '/tmp/x'][$(touch pwned)][a;b][]");
}

TEST_F(Runner, NulInAnArgumentIsRefused) {
  const auto output = process::run("true", std::vector<std::string>{std::string("a\0b", 3)});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(), Error(errors::Io{"Invalid argument (os error 22)"}));
}

// beam::ssh_capture runs "ssh" from PATH: a stand-in there records what it was given.
class Capture : public Runner {
 protected:
  void install_ssh(std::string_view body) { script("bin/ssh", body); }
  // A host that runs every script it is sent, as far as the marks tell: it keeps the arguments and the
  // script, and answers with the start and done marks.
  static constexpr std::string_view kScriptHost = "printf '%s\\n' \"$*\" >> \"$0.calls\"; cat >> \"$0.calls\"; printf "
                                                  "'%s\\n' --tarnwick-output-- --tarnwick-done--";
  ScopedEnv path_{"PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin"};
};

TEST_F(Capture, ReturnsTrimmedStandardOutput) {
  // A login shell's greeting comes before the script's mark, and is no part of the answer.
  install_ssh("for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done; cat > \"$0.script\"; "
              "printf 'Welcome!\\n--tarnwick-output--\\n 3 120\\n'");
  LogTail tail;
  const auto result = beam::ssh_capture("h1", "du -sk -- '/tmp/x'", "host_storage");
  EXPECT_TRUE(tail.lines().empty());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "3 120");
  // The command goes to `sh` on standard input, the same to every login shell.
  EXPECT_EQ(tarnwick::testing::read_file(scratch_.path() / "bin/ssh.args"),
            "-o\nBatchMode=yes\n-o\nConnectTimeout=5\n-o\nGSSAPIAuthentication=no\n-o\nLogLevel=ERROR\nh1\nsh -s\n");
  EXPECT_THAT(tarnwick::testing::read_file(scratch_.path() / "bin/ssh.script"), HasSubstr("\ndu -sk -- '/tmp/x'\n"));
}

TEST_F(Capture, FailureLogsTrimmedStderr) {
  install_ssh("printf 'Warning: Permanently added h1.\\nuser@h1: Permission denied (publickey).\\n' >&2; exit 255");
  LogTail tail;
  const auto result = beam::ssh_capture("h1", "true", "host_cleanup");
  // The line breaks of the host's text are escaped: one log line, which no host text can split.
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_EQ(lines[0].message,
            "host_cleanup failed: Warning: Permanently added h1.\\nuser@h1: Permission denied (publickey).");
  ASSERT_FALSE(result.has_value());
  // The verdict, not the warning before it.
  EXPECT_EQ(result.error(), Error(errors::Ssh{"user@h1: Permission denied (publickey).", BeamErrorKind::Auth}));
}

// What scp prints when the connection breaks mid-copy, and when the host's disk is full: each is named,
// apart from a host that stopped answering, and the part of the file that reached the host is removed.
struct BrokenCopyCase {
  const char* name;
  std::string scp_stderr;
  SshCause failure;
  std::string code;
};
void PrintTo(const BrokenCopyCase& c, std::ostream* out) { *out << c.name; }

class BrokenCopy : public Capture, public ::testing::WithParamInterface<BrokenCopyCase> {};

TEST_P(BrokenCopy, IsNamedAndThePartialFileRemoved) {
  install_ssh(kScriptHost);
  script("bin/scp", "printf '" + GetParam().scp_stderr + "' >&2; exit 1");
  LogTail tail;
  const auto result =
      beam::upload_screenshot("h1", "/srv/shots", scratch_.path() / "shot.png", "/srv/shots/tarnwick-1.png");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(cause_of(result.error()), GetParam().failure) << result.error().text();
  EXPECT_EQ(result.error().code(), GetParam().code);
  const std::string calls = tarnwick::testing::read_file(scratch_.path() / "bin/ssh.calls");
  EXPECT_THAT(calls, HasSubstr(" h1 sh -s\n"));
  EXPECT_THAT(calls, HasSubstr("\n{ mkdir -p -- '/srv/shots'\n}"));
  EXPECT_THAT(calls, HasSubstr("\n{ rm -f -- '/srv/shots/tarnwick-1.png'\n}"));
}

INSTANTIATE_TEST_SUITE_P(
    ScpOutputs, BrokenCopy,
    ::testing::Values(BrokenCopyCase{"ConnectionClosed",
                                     "Connection closed by 127.0.0.1 port 22\\r\\nscp: Connection closed\\n",
                                     SshCause::ConnectionDropped, "timeout"},
                      BrokenCopyCase{"LostConnection", "client_loop: send disconnect: Broken pipe\\nlost connection\\n",
                                     SshCause::ConnectionDropped, "timeout"},
                      BrokenCopyCase{"WriteFailure", "scp: write remote \"/srv/shots/tarnwick-1.png\": Failure\\n",
                                     SshCause::DiskFull, "perm"},
                      BrokenCopyCase{"NoSpace", "scp: /srv/shots/tarnwick-1.png: No space left on device\\n",
                                     SshCause::DiskFull, "perm"}),
    [](const auto& p) { return std::string(p.param.name); });

// A login shell that greets breaks scp's stream: the failure says so, and no file landed to remove.
TEST_F(Capture, ShellThatPrintsBreaksTheCopyAndSaysSo) {
  install_ssh(kScriptHost);
  script("bin/scp", "printf 'Received message too long 1466264943\\r\\n"
                    "Ensure the remote shell produces no output for non-interactive sessions.\\r\\n' >&2; exit 1");
  LogTail tail;
  const auto result =
      beam::upload_screenshot("h1", "/srv/shots", scratch_.path() / "shot.png", "/srv/shots/tarnwick-1.png");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(cause_of(result.error()), SshCause::ShellPrintsText);
  EXPECT_TRUE(tail.has("WARN", "scp failed: the host's shell prints text for non-interactive logins"));
  EXPECT_THAT(tarnwick::testing::read_file(scratch_.path() / "bin/ssh.calls"), ::testing::Not(HasSubstr("rm -f")));
}

TEST_F(Capture, MissingSshLogsNothing) {
  ScopedEnv empty_path{"PATH", scratch_.path().string()};
  LogTail tail;
  const auto result = beam::ssh_capture("h1", "true", "host_storage");
  EXPECT_TRUE(tail.lines().empty());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error(errors::Ssh{"ssh is not installed", BeamErrorKind::Unknown}));
}

}  // namespace
}  // namespace tarnwick::services
