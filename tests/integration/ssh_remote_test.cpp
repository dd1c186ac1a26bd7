// The runner against a real sshd on loopback: what OpenSSH really prints for a refused key, a closed
// port and a folder the remote user cannot write, and how each becomes an error code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/services/ssh.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::services::ssh {
namespace {

using tarnwick::testing::LogTail;
using tarnwick::testing::LoopbackSshd;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// These tests send commands through run() or beam::ssh_capture() to the sshd the fixture holds,
// then check the Result, the remote files and, in some, the log. Expected failures mostly go
// through ssh_failure(), which hands back the errors::Ssh inside so that its kind and message can
// be compared. The kind and code() are checked apart because their names differ: Unreachable gives
// "timeout" and Folder gives "perm". Tests that read the log create their LogTail before the
// command runs.
class RemoteRunner : public tarnwick::testing::LoopbackSshdTest {
 protected:
  // Gives a reference, so callers keep the result in a local for as long as they use the error. It
  // reports with ADD_FAILURE because gtest's ASSERT macros need a function returning void; the
  // test is marked failed but runs on.
  const errors::Ssh& ssh_failure(const Result<void>& result) {
    // Static, so the reference handed back on both failure paths stays valid after the return.
    static const errors::Ssh none{"(succeeded)", BeamErrorKind::Unknown};
    if (result.has_value()) {
      ADD_FAILURE() << "expected a failure; sshd log:\n" << sshd().sshd_log();
      return none;
    }
    const auto* ssh = result.error().get<errors::Ssh>();
    if (ssh == nullptr) {
      ADD_FAILURE() << "not an ssh error: " << result.error().text();
      return none;
    }
    return *ssh;
  }
};

TEST_F(RemoteRunner, RemoteCommandRunsAndIsLogged) {
  LogTail tail;
  // The remote command is one argument. Its single quotes are for the remote shell, and "--" keeps
  // mkdir from reading the path as an option.
  const auto args = ssh_args({alias(), "mkdir -p -- '" + (sshd().home() / "shots").string() + "'"});
  const auto result = run("ssh", args, "mkdir");
  ASSERT_TRUE(result.has_value()) << result.error().text() << "\n" << sshd().sshd_log();
  EXPECT_TRUE(std::filesystem::is_directory(sshd().home() / "shots"));

  const auto lines = tail.lines();
  // Fatal on a mismatch, since lines[0] below must exist.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "INFO");
  // MatchesRegex must match the whole line, so adding, dropping or reordering an option in
  // ssh_args() breaks this. Only the duration and the start of the path may vary.
  EXPECT_THAT(lines[0].message, MatchesRegex("mkdir ok in [0-9.]+(s|ms): ssh -o BatchMode=yes -o ConnectTimeout=5 -o "
                                             "GSSAPIAuthentication=no -o LogLevel=ERROR tarnwick-test mkdir -p -- "
                                             "'.*/shots'"));
}

TEST_F(RemoteRunner, ScpCopiesAFile) {
  ScratchFolder local{"tarnwick-scp"};
  const auto file = local.write("shot.png", "not really a png");
  // scp does not create a missing destination folder, so it has to exist first.
  sshd().make_folder("shots");
  const std::string destination = alias() + ":" + (sshd().home() / "shots" / "tarnwick-1.png").string();
  // ControlPath=none turns off connection sharing for this copy. As an option it must come before
  // the two file operands.
  const auto result = run("scp", ssh_args({"-o", "ControlPath=none", file.string(), destination}), "scp");
  ASSERT_TRUE(result.has_value()) << result.error().text() << "\n" << sshd().sshd_log();
  EXPECT_EQ(tarnwick::testing::read_file(sshd().home() / "shots" / "tarnwick-1.png"), "not really a png");
}

TEST_F(RemoteRunner, RefusedKeyIsAuth) {
  LogTail tail;
  // "mkdir" is only the label that opens the log line; the command is "true", which never runs
  // because the login is refused.
  const auto result = run("ssh", ssh_args({std::string(LoopbackSshd::kRefusedAlias), "true"}), "mkdir");
  const errors::Ssh& error = ssh_failure(result);
  EXPECT_EQ(error.kind, BeamErrorKind::Auth);
  EXPECT_EQ(error.message, sshd().user() + "@127.0.0.1: Permission denied (publickey).");
  EXPECT_EQ(result.error().code(), "auth");

  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "ERROR");
  // 255 is the status ssh itself exits with on a connection or login error.
  EXPECT_THAT(lines[0].message, MatchesRegex("mkdir exit Some\\(255\\) in [0-9.]+(s|ms): ssh -o BatchMode=yes "
                                             "-o ConnectTimeout=5 -o GSSAPIAuthentication=no -o LogLevel=ERROR "
                                             "tarnwick-refused true \\| "
                                             ".*Permission denied \\(publickey\\)\\."));
}

TEST_F(RemoteRunner, NewHostWarningBeforeTheRefusalStaysAuth) {
  // Makes the host unknown again, so this login is the one on which ssh would announce a newly
  // added key.
  sshd().forget_host_key();
  const auto result = run("ssh", ssh_args({std::string(LoopbackSshd::kRefusedAlias), "true"}), "mkdir");
  const errors::Ssh& error = ssh_failure(result);
  // At LogLevel ERROR OpenSSH keeps its notice to itself: the message is the refusal.
  EXPECT_EQ(error.message, sshd().user() + "@127.0.0.1: Permission denied (publickey).");
  EXPECT_EQ(error.kind, BeamErrorKind::Auth);
  EXPECT_EQ(result.error().code(), "auth");
}

TEST_F(RemoteRunner, ClosedPortIsUnreachable) {
  const auto result = run("ssh", ssh_args({std::string(LoopbackSshd::kClosedAlias), "true"}), "mkdir");
  const errors::Ssh& error = ssh_failure(result);
  EXPECT_EQ(error.message,
            "ssh: connect to host 127.0.0.1 port " + std::to_string(sshd().closed_port()) + ": Connection refused");
  // The refusal comes at once, yet this kind still carries the code "timeout".
  EXPECT_EQ(error.kind, BeamErrorKind::Unreachable);
  EXPECT_EQ(result.error().code(), "timeout");
}

TEST_F(RemoteRunner, MkdirUnderAReadOnlyFolderIsFolder) {
  const auto locked = sshd().make_read_only_folder("locked");
  const auto result = run("ssh", ssh_args({alias(), "mkdir -p -- '" + (locked / "shots").string() + "'"}), "mkdir");
  const errors::Ssh& error = ssh_failure(result);
  EXPECT_THAT(error.message, StartsWith("mkdir: cannot create directory"));
  EXPECT_THAT(error.message, HasSubstr("Permission denied"));
  // A refused login also says "Permission denied", so those words alone cannot decide the kind:
  // here the login worked and mkdir failed, which must give Folder, not Auth.
  EXPECT_EQ(error.kind, BeamErrorKind::Folder);
  EXPECT_EQ(result.error().code(), "perm");
}

TEST_F(RemoteRunner, ScpIntoAReadOnlyFolderIsFolder) {
  ScratchFolder local{"tarnwick-scp"};
  const auto file = local.write("shot.png", "x");
  const auto locked = sshd().make_read_only_folder("locked");
  const auto result = run(
      "scp", ssh_args({"-o", "ControlPath=none", file.string(), alias() + ":" + (locked / "x.png").string()}), "scp");
  const errors::Ssh& error = ssh_failure(result);
  // Only the words that matter are checked, leaving scp's own text around them free.
  EXPECT_THAT(error.message, HasSubstr("Permission denied"));
  EXPECT_EQ(error.kind, BeamErrorKind::Folder);
  EXPECT_EQ(result.error().code(), "perm");
}

TEST_F(RemoteRunner, CaptureReturnsTrimmedOutput) {
  sshd().write_file("shots/a.png", "12345");
  LogTail tail;
  // The remote printf receives \n and ends its output with a newline, which the capture trims: "3
  // 120\n" comes back as "3 120".
  const auto result = beam::ssh_capture(alias(), "printf '3 120\\n'", "host_storage");
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "3 120");
  // Unlike run(), a capture that succeeds logs nothing.
  EXPECT_TRUE(tail.lines().empty());
}

TEST_F(RemoteRunner, CaptureFailureIsLogged) {
  LogTail tail;
  const auto result = beam::ssh_capture(std::string(LoopbackSshd::kRefusedAlias), "true", "host_cleanup");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "auth");
  // A failed capture logs its label and the ssh message, without the command line or exit status
  // that run() writes.
  EXPECT_TRUE(
      tail.has("ERROR", "host_cleanup failed: " + sshd().user() + "@127.0.0.1: Permission denied (publickey)."));
}

// The harness itself: a host added by hand ("user@address") reaches the same server, and commands run
// as the remote user both over ssh and directly.
TEST_F(RemoteRunner, HandAddedTargetAndRemoteUser) {
  const auto over_ssh = beam::ssh_capture(sshd().user() + "@127.0.0.1", "id -un; echo $HOME", "host_storage");
  ASSERT_TRUE(over_ssh.has_value()) << over_ssh.error().text() << "\n" << sshd().sshd_log();
  // Only the end is trimmed; the newline between the two answers stays.
  EXPECT_EQ(*over_ssh, sshd().user() + "\n" + sshd().home().string());

  const auto direct = sshd().run_as_user("id -un; pwd; touch mine");
  EXPECT_EQ(direct.status, 0) << direct.err;
  // run_as_user() keeps the final newline. That pwd is the home folder is also why the relative
  // "touch mine" lands there.
  EXPECT_EQ(direct.out, sshd().user() + "\n" + sshd().home().string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(sshd().home() / "mine"));
}

}  // namespace
}  // namespace tarnwick::services::ssh
