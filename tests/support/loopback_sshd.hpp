// A real OpenSSH server on 127.0.0.1 for tests of every remote step, logging in as a throwaway local user,
// and the small scratch-folder and environment helpers those tests need.
//
// What a LoopbackSshd sets up (we run as root):
//   - a local user "twsshd-<pid>-<n>" with its home in a fresh temporary folder and /bin/sh as its login
//     shell, so no shell start-up file slows a remote command; removed again on destruction;
//   - its own host key, client keys, authorized_keys, sshd_config, PidFile and log, all in that folder;
//   - /usr/sbin/sshd -D -e on a free port of 127.0.0.1 (StrictModes, PAM and passwords off; sftp served by
//     internal-sftp, so scp works);
//   - a client configuration with three aliases, reached through `ssh`/`scp` wrapper scripts that add
//     "-F <config>" and are put first on PATH for the object's lifetime:
//       kAlias         logs in as the throwaway user with the client key;
//       kRefusedAlias  offers a key the server does not know: "Permission denied (publickey)";
//       kClosedAlias   points at a port that is bound but never listens: "Connection refused".
//     A host added by hand, user() + "@127.0.0.1", reaches the same server with the client key.
//   - hosts that misbehave, each an alias with a key of its own whose authorized_keys line forces a command
//     (the session then runs it in place of what the client asked for, which it finds in
//     $SSH_ORIGINAL_COMMAND; a copy's sftp session is handed to the external sftp-server):
//       kFloodAlias     the login writes to standard error without end and never runs the command;
//       kFloodOutAlias  the same on standard output;
//       kStallAlias     the login is accepted and then nothing happens (sleep);
//       kChattyAlias    the login shell greets with a line on standard output, then runs the command, as a
//                       .bashrc that prints does (scp's sftp stream breaks on it);
//       kFullAlias      files written by a copy cannot grow past 32 KiB: sftp-server runs with a file-size
//                       limit, so a larger upload fails with "write remote …: Failure" as on a full disk;
//       kDropAlias      the same limit without the signal ignored: the file server is killed 32 KiB into a
//                       copy, and the session ends under the client's feet;
//       kSlowAlias      a copy's data reaches the file server through a throttle of about 40 KiB/s: a slow
//                       link that keeps moving (other commands run at full speed);
//       kStuckAlias     the same throttle stops passing anything 64 KiB into a copy: a link that hangs
//                       while the login and other commands still answer.
//   - two aliases of the same server whose host key the client checks strictly, as a user's default
//     configuration does under BatchMode:
//       kNewHostAlias      its known_hosts is empty: the first connection to a host not met before;
//       kChangedKeyAlias   its known_hosts holds another key for the server: the key has changed.
//   - on request (LoopbackOptions): a login banner the server sends before authentication, and the user's
//     login shell (bash, dash, zsh, fish, tcsh...) in place of /bin/sh.
//     The host key is already in the client's known_hosts, so no "Permanently added" warning appears
//     unless forget_host_key() is called. The machine's own ~/.ssh, agent and ssh_config are never used.
//
// The "remote" host is this machine: a remote path is a local path, and the helpers below read and prepare
// files directly. Keep remote folders under home(); /tmp is shared with every other test running at once.
//
// When anything cannot be started the constructor throws std::runtime_error with the reason and sshd's own
// log, so a test using it fails (never skips): the project's scripts install sshd, and a skip would hide a
// broken set-up.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// A fresh folder under the system temporary folder, removed with all it holds on destruction.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix = "tarnwick-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }
  // Writes `content` to `relative` (parents created) and returns the full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // The same as an executable script (mode 0755).
  std::filesystem::path write_script(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) one environment variable for a scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// What a helper command printed and how it ended: the exit code, or 128 + the signal number.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The options every ssh and scp command of ours starts with, in this order, as the log and a recorded
// command line show them.
constexpr std::string_view kFixedSshOptions =
    "-o BatchMode=yes -o ConnectTimeout=5 -o GSSAPIAuthentication=no -o LogLevel=ERROR";

struct LoopbackOptions {
  std::string banner;                   // sent before authentication; none when empty
  std::string login_shell = "/bin/sh";  // the remote user's login shell
};

class LoopbackSshd {
 public:
  static constexpr std::string_view kAlias = "tarnwick-test";
  static constexpr std::string_view kRefusedAlias = "tarnwick-refused";
  static constexpr std::string_view kClosedAlias = "tarnwick-closed";
  static constexpr std::string_view kFloodAlias = "tarnwick-flood";
  static constexpr std::string_view kFloodOutAlias = "tarnwick-flood-out";
  static constexpr std::string_view kStallAlias = "tarnwick-stall";
  static constexpr std::string_view kChattyAlias = "tarnwick-chatty";
  static constexpr std::string_view kFullAlias = "tarnwick-full";
  static constexpr std::string_view kDropAlias = "tarnwick-drop";
  static constexpr std::string_view kSlowAlias = "tarnwick-slow";
  static constexpr std::string_view kStuckAlias = "tarnwick-stuck";
  static constexpr std::string_view kNewHostAlias = "tarnwick-new";
  static constexpr std::string_view kChangedKeyAlias = "tarnwick-changed";

  explicit LoopbackSshd(LoopbackOptions options = {});
  ~LoopbackSshd();
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  const std::string& user() const { return user_; }
  uid_t uid() const { return uid_; }
  // The user's home folder; as seen from the remote side too.
  const std::filesystem::path& home() const { return home_; }
  int port() const { return port_; }
  int closed_port() const { return closed_port_; }
  // The client configuration that the wrappers pass with -F, and the folder holding the wrappers.
  const std::filesystem::path& ssh_config() const { return ssh_config_; }
  const std::filesystem::path& wrapper_dir() const { return wrapper_dir_; }
  // The client key pair that kAlias logs in with (the public half is in the server's authorized_keys).
  std::filesystem::path client_key() const;
  std::filesystem::path client_public_key() const;
  // What sshd has logged so far (LogLevel VERBOSE), for failure messages.
  std::string sshd_log() const;

  // Runs one line of /bin/sh text as the remote user, in its home folder, directly (without ssh: faster).
  CommandResult run_as_user(std::string_view shell_command) const;
  // A folder under home() that the user owns (parents too); returns its path.
  std::filesystem::path make_folder(std::string_view relative) const;
  // A folder under home() that the user can read and enter but not write to (owned by root, mode 0555).
  std::filesystem::path make_read_only_folder(std::string_view relative) const;
  // Writes a file owned by the user (parents created as make_folder does); returns its path.
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;
  // Empties the client's known_hosts: the next connection prints OpenSSH's "Warning: Permanently added …".
  void forget_host_key() const;
  // Logs in as the user with this private key alone (no alias, no other key) and runs "true".
  CommandResult login_with(const std::filesystem::path& private_key) const;
  // Live processes of the remote user (sessions, and what they run).
  std::vector<pid_t> user_processes() const;
  // The server's live connections: one process each, forked by the listening sshd, that ends when its client
  // goes (what the session ran may stay: without a terminal, sshd leaves it running).
  std::vector<pid_t> sessions() const;

 private:
  void create_user();
  void make_keys();
  void start_server();
  void write_client_side();
  void stop_server();
  void remove_user();
  [[noreturn]] void fail(const std::string& what) const;

  LoopbackOptions options_;
  std::unique_ptr<ScratchFolder> root_;
  std::string user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool user_created_ = false;
  std::filesystem::path home_;
  int port_ = 0;
  int closed_port_ = 0;
  int closed_socket_ = -1;  // bound, never listening: connections to it are refused
  pid_t sshd_pid_ = -1;
  std::filesystem::path ssh_config_;
  std::filesystem::path wrapper_dir_;
  std::unique_ptr<ScopedEnv> path_;
};

// One LoopbackSshd per test; a test whose server cannot start fails in SetUp.
class LoopbackSshdTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  LoopbackSshd& sshd() { return *sshd_; }
  // The alias that logs in, as the code under test takes a host: a std::string.
  std::string alias() const { return std::string(LoopbackSshd::kAlias); }

 private:
  std::unique_ptr<LoopbackSshd> sshd_;
};

}  // namespace tarnwick::testing
