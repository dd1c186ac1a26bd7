// Every remote failure names its true cause, on the hosts a user may really have: one table of hosts, each
// beamed to, tested and (where it applies) given a key and measured, against the loopback sshd. A row checks
// the beam's code (the Error's, and the finer one the HUD and the popover show) and its message, the
// connection test's reason, and that a key said to be installed really logs in afterwards.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/beam/beam.hpp"
#include "engine/beam/connection_failure.hpp"
#include "engine/beam/diagnostics.hpp"
#include "engine/beam/storage.hpp"
#include "engine/services/ssh_failure.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/beam_rig.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::LoopbackOptions;
using tarnwick::testing::LoopbackSshd;
using tarnwick::testing::noisy_screenshot;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;

// A banner that speaks of what fails elsewhere: were it read, a refused key would pass for a time-out and an
// unwritable folder for a refused login.
constexpr std::string_view kBanner =
    "Authorized use only. Sessions time out after 10 minutes of inactivity (connection timed out).\n"
    "Two-factor authentication is required for sudo; permission denied (publickey) means your key is unknown.\n";

// Where a row beams to.
enum class Folder {
  Writable,  // a folder of the user's
  ReadOnly,  // a folder the user may enter but not write
  Full,      // a folder on a file system of a few KiB, already full
};

struct CauseCase {
  const char* name;
  LoopbackOptions options{};
  std::string_view alias{};
  Folder folder = Folder::Writable;
  bool no_ssh = false;  // no ssh or scp on PATH

  // Expected. An empty code: the beam succeeds.
  const char* code = "";         // Error::code(), the failure's family
  const char* beam_code = "";    // what the reply and the HUD carry
  const char* message = "";      // a part of the Error::Ssh message
  const char* reason = nullptr;  // the connection test's reason; nullptr: the test succeeds
  bool installs_key = false;     // a new key installs and then logs in
  std::optional<std::pair<std::uint64_t, std::uint64_t>> storage{};  // {count, kb} once the beam is over
};
void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

const std::string kStall(LoopbackSshd::kStallAlias);
const std::string kAlias(LoopbackSshd::kAlias);

LoopbackOptions shell(const char* path) { return LoopbackOptions{.banner = "", .login_shell = path}; }
LoopbackOptions banner() { return LoopbackOptions{.banner = std::string(kBanner), .login_shell = "/bin/sh"}; }

// A picture whose PNG file is tens of KiB: noise does not compress, so it cannot fit the full file system.

// A tmpfs of a few KiB at `folder`, owned by the user and filled to the brim by one earlier screenshot.
// Unmounted again on destruction.
class FullFileSystem {
 public:
  FullFileSystem(const LoopbackSshd& sshd, const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    if (::mount("tarnwick-full", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0755") != 0) {
      throw std::runtime_error("mount tmpfs at " + folder.string() + ": " + std::strerror(errno));
    }
    mounted_ = true;
    if (::chown(folder.c_str(), sshd.uid(), 0) != 0) throw std::runtime_error("chown " + folder.string());
    // One earlier screenshot takes what room there is; its size is whatever fitted.
    const auto filled = sshd.run_as_user("head -c 1048576 /dev/zero > '" + (folder / "tarnwick-1.png").string() +
                                         "' 2>/dev/null; true");
    if (filled.status != 0) throw std::runtime_error("cannot fill " + folder.string() + ": " + filled.err);
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

 private:
  fs::path folder_;
  bool mounted_ = false;
};

class TrueCause : public ::testing::TestWithParam<CauseCase> {
 protected:
  void SetUp() override {
    try {
      sshd_ = std::make_unique<LoopbackSshd>(GetParam().options);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    tmpdir_.emplace("TMPDIR", temp_.path().string());
    config_home_.emplace("XDG_CONFIG_HOME", config_.path().string());
    // A stalled step ends in seconds, not a minute; every other step is done well within it.
    limit_.emplace("TARNWICK_NO_PROGRESS_MS", "6000");
    clipboard_.set_image(noisy_screenshot(160, 120));
  }
  void TearDown() override {
    full_.reset();
    limit_.reset();
    config_home_.reset();
    tmpdir_.reset();
    sshd_.reset();
  }

  LoopbackSshd& sshd() { return *sshd_; }

  std::string folder() {
    switch (GetParam().folder) {
      case Folder::Writable:
        return sshd().make_folder("shots").string();
      case Folder::ReadOnly:
        return sshd().make_read_only_folder("locked/shots").string();
      case Folder::Full: {
        const fs::path full = sshd().make_folder("full");
        full_ = std::make_unique<FullFileSystem>(sshd(), full);
        return full.string();
      }
    }
    return {};
  }

  tarnwick::testing::LogTail log_ready_;
  ScratchFolder temp_{"tarnwick-cause-tmp"};
  ScratchFolder config_{"tarnwick-cause-config"};
  platform::FakeClipboard clipboard_;
  platform::FakeShell shell_;
  platform::FakeTrayIcons icons_;
  platform::FakeTrayIcon& icon_ = icons_.add("main");
  tray::Handle tray_{shell_, icons_};

 private:
  std::unique_ptr<LoopbackSshd> sshd_;
  std::unique_ptr<FullFileSystem> full_;
  std::optional<ScopedEnv> tmpdir_;
  std::optional<ScopedEnv> config_home_;
  std::optional<ScopedEnv> limit_;
};

TEST_P(TrueCause, BeamTestKeyAndStorageAgree) {
  const CauseCase& c = GetParam();
  const std::string target(c.alias);
  const std::string shots = folder();
  std::optional<ScopedEnv> no_ssh;
  ScratchFolder empty_bin{"tarnwick-no-ssh"};
  if (c.no_ssh) no_ssh.emplace("PATH", empty_bin.path().string());

  // The beam.
  auto beamed = beam_blocking(clipboard_, tray_, target, shots);
  shell_.run_ready();
  if (*c.code == '\0') {
    ASSERT_TRUE(beamed) << beamed.error().text() << "\n" << sshd().sshd_log();
    EXPECT_TRUE(fs::exists(beamed->path)) << beamed->path;
  } else {
    ASSERT_FALSE(beamed) << "the beam reported success";
    const Error& error = beamed.error();
    const auto* ssh = error.get<errors::Ssh>();
    ASSERT_NE(ssh, nullptr) << error.text();
    EXPECT_EQ(error.code(), c.code) << error.text();
    EXPECT_EQ(services::ssh::beam_code(error), c.beam_code) << error.text();
    EXPECT_THAT(ssh->message, HasSubstr(c.message)) << error.text();
  }

  // The connection test of the same host.
  const TestResult tested = test_host_blocking(target);
  const auto reply = test_reply(tested);
  if (c.reason == nullptr) {
    EXPECT_TRUE(tested.ok) << tested.detail;
    EXPECT_TRUE(reply["reason"].is_null());
  } else {
    EXPECT_FALSE(tested.ok);
    EXPECT_EQ(reply["reason"], c.reason) << tested.detail;
  }

  // The key installation: said to be done only when the new key then logs in.
  if (c.installs_key) {
    const fs::path key = temp_.path() / "phone_key";
    const auto made = std::system(("ssh-keygen -q -t ed25519 -N '' -C 'phone key' -f '" + key.string() + "'").c_str());
    ASSERT_EQ(made, 0);
    const auto installed = install_pubkey_blocking(target, tarnwick::testing::read_file(key.string() + ".pub"));
    ASSERT_TRUE(installed) << installed.error().text();
    const auto login = sshd().login_with(key);
    EXPECT_EQ(login.status, 0) << "the installed key does not log in: " << login.err;
  }

  // The storage figures of the folder, once the beam is over.
  if (c.storage) {
    const auto storage = host_storage_blocking(target, shots);
    ASSERT_TRUE(storage) << storage.error().text();
    EXPECT_EQ(storage->count, c.storage->first);
    if (c.storage->second > 0) {
      EXPECT_GE(storage->kb, c.storage->second);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrueCause,
                         ::testing::Values(
                             // A banner is no verdict: a refused key stays "auth", an unwritable folder stays "perm".
                             CauseCase{.name = "BannerKeyRefused",
                                       .options = banner(),
                                       .alias = LoopbackSshd::kRefusedAlias,
                                       .code = "auth",
                                       .beam_code = "auth",
                                       .message = "Permission denied (publickey)",
                                       .reason = "auth"},
                             CauseCase{.name = "BannerFolderReadOnly",
                                       .options = banner(),
                                       .alias = LoopbackSshd::kAlias,
                                       .folder = Folder::ReadOnly,
                                       .code = "perm",
                                       .beam_code = "perm",
                                       .message = "Permission denied",
                                       .reason = nullptr},
                             // The login shells a user may have: each runs the same steps alike.
                             CauseCase{.name = "Bash",
                                       .options = shell("/bin/bash"),
                                       .alias = LoopbackSshd::kAlias,
                                       .installs_key = true,
                                       .storage = std::pair<std::uint64_t, std::uint64_t>{1, 1}},
                             CauseCase{.name = "Dash",
                                       .options = shell("/bin/dash"),
                                       .alias = LoopbackSshd::kAlias,
                                       .installs_key = true,
                                       .storage = std::pair<std::uint64_t, std::uint64_t>{1, 1}},
                             CauseCase{.name = "Zsh",
                                       .options = shell("/usr/bin/zsh"),
                                       .alias = LoopbackSshd::kAlias,
                                       .installs_key = true,
                                       .storage = std::pair<std::uint64_t, std::uint64_t>{1, 1}},
                             CauseCase{.name = "Fish",
                                       .options = shell("/usr/bin/fish"),
                                       .alias = LoopbackSshd::kAlias,
                                       .installs_key = true,
                                       .storage = std::pair<std::uint64_t, std::uint64_t>{1, 1}},
                             CauseCase{.name = "Tcsh",
                                       .options = shell("/usr/bin/tcsh"),
                                       .alias = LoopbackSshd::kAlias,
                                       .installs_key = true,
                                       .storage = std::pair<std::uint64_t, std::uint64_t>{1, 1}},
                             // The host's key: not known yet (the first hour with a new host), or changed.
                             CauseCase{.name = "FirstContact",
                                       .alias = LoopbackSshd::kNewHostAlias,
                                       .code = "timeout",
                                       .beam_code = "newhost",
                                       .message = "host key is known",
                                       .reason = "newhost"},
                             CauseCase{.name = "ChangedKey",
                                       .alias = LoopbackSshd::kChangedKeyAlias,
                                       .code = "timeout",
                                       .beam_code = "hostkey",
                                       .message = "REMOTE HOST IDENTIFICATION HAS CHANGED",
                                       .reason = "hostkey"},
                             // No OpenSSH client here: this computer's failure.
                             CauseCase{.name = "NoSsh",
                                       .alias = LoopbackSshd::kAlias,
                                       .no_ssh = true,
                                       .code = "local",
                                       .beam_code = "nossh",
                                       .message = "ssh is not installed",
                                       .reason = "nossh"},
                             // A full disk is a full disk, not a permission problem; the partial copy is gone again.
                             CauseCase{.name = "DiskFull",
                                       .alias = LoopbackSshd::kAlias,
                                       .folder = Folder::Full,
                                       .code = "perm",
                                       .beam_code = "diskfull",
                                       .message = "disk full",
                                       .reason = nullptr,
                                       .storage = std::pair<std::uint64_t, std::uint64_t>{1, 0}},
                             // A host that takes the login and never answers the command.
                             CauseCase{.name = "Stalled",
                                       .alias = LoopbackSshd::kStallAlias,
                                       .code = "timeout",
                                       .beam_code = "timeout",
                                       .message = "no progress",
                                       .reason = "stalled"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The diagnostics of a stalled host say that the login worked and the command never answered.
TEST(TrueCauseDiagnostics, AStalledHostLoggedIn) {
  LoopbackSshd sshd;
  ScopedEnv limit{"TARNWICK_NO_PROGRESS_MS", "6000"};
  const std::vector<DiagRow> rows =
      diagnose_blocking("en", LoopbackSshd::kStallAlias, sshd.make_folder("shots").string());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (DiagRow{"SSH reachable", "ok", std::string(LoopbackSshd::kStallAlias)}));
  EXPECT_EQ(rows[1], (DiagRow{"Authentication", "ok", "key accepted"}));
  EXPECT_EQ(rows[3], (DiagRow{"Round-trip latency", "fail", "Logged in, but the command never answered"}));
}

// Without ssh, the diagnostics say so in the user's language.
TEST(TrueCauseDiagnostics, NoSshIsSaidInTheUsersLanguage) {
  ScratchFolder empty_bin{"tarnwick-no-ssh"};
  ScopedEnv path{"PATH", empty_bin.path().string()};
  const std::vector<DiagRow> rows = diagnose_blocking("fr", "box", "/srv/shots");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, "fail");
  EXPECT_EQ(rows[0].detail, "ssh n’est pas installé sur cet ordinateur");
}

}  // namespace
}  // namespace tarnwick::beam
