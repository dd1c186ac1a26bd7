// Remote steps against hosts that misbehave, on the loopback sshd: one that floods its output, one that
// accepts the login and then never answers, one whose login shell greets, one whose disk fills up, and links
// that are slow or hang mid-copy. Each step must end, with the right code, with bounded memory and log
// lines, and leave neither children nor a partial remote file behind; a slow copy that keeps moving lands.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/beam/beam.hpp"
#include "engine/beam/diagnostics.hpp"
#include "engine/beam/storage.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/beam_rig.hpp"
#include "support/child_processes.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Failure = SshCause;

// The cause the one reading of the step's output found.
SshCause failure_of(const Error& error) {
  const auto* ssh = error.get<errors::Ssh>();
  return ssh ? ssh->cause : SshCause::Unknown;
}
using tarnwick::testing::LogTail;
using tarnwick::testing::LoopbackSshd;
using tarnwick::testing::noisy_screenshot;
using tarnwick::testing::running_ssh_children;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;

// The no-progress limit the tests run with, instead of a minute, where a step is meant to reach it. A step
// without a progress meter has the limit in total, login included, and a login on a loaded machine can take
// seconds: tests whose steps must get through their logins run with the program's own limit, and the copies
// over slow links with kCopyLimit, which their folder step's login must beat.
constexpr auto kLimit = 4000ms;
constexpr auto kCopyLimit = 8000ms;

// A screenshot whose PNG file is a few hundred KiB: noise does not compress.

// Resident and peak resident memory of this process in KiB (children not counted).
struct Memory {
  long rss_kb = 0;
  long peak_kb = 0;
};
Memory memory() {
  std::ifstream status("/proc/self/status");
  Memory found;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) found.rss_kb = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) found.peak_kb = std::stol(line.substr(6));
  }
  return found;
}

class HostileHosts : public tarnwick::testing::BeamRigTest {
 protected:
  void SetUp() override {
    BeamRigTest::SetUp();
    limit_.emplace("TARNWICK_NO_PROGRESS_MS", std::to_string(kLimit.count()));
    clipboard.set_image(noisy_screenshot(400, 300));
  }
  void TearDown() override {
    limit_.reset();
    BeamRigTest::TearDown();
  }

  Result<BeamResult> beam(std::string_view target) {
    auto result = beam_blocking(clipboard, tray, target, shots().string());
    shell.run_ready();
    return result;
  }

  fs::path shots() { return sshd().home() / "shots"; }

  // The screenshots on the "remote" side, partial ones included.
  std::vector<fs::path> remote_files() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(shots(), error)) files.push_back(entry.path());
    return files;
  }

  static std::size_t longest_line(const LogTail& tail) {
    std::size_t longest = 0;
    for (const auto& line : tail.lines()) longest = std::max(longest, line.message.size());
    return longest;
  }

 private:
  std::optional<ScopedEnv> limit_;
};

// A login that floods standard error, and a command that floods standard output, at once: both steps end
// at the no-progress limit with the timeout code, the log lines hold a few KiB of the flood, and this
// process's memory stays flat.
TEST_F(HostileHosts, FloodsEndWithBoundedMemoryAndLogLines) {
  ASSERT_EQ(std::ofstream("/proc/self/clear_refs") << "5" ? 0 : 1, 0) << "cannot reset the peak memory";
  const Memory idle = memory();
  LogTail tail;

  auto probe =
      std::async(std::launch::async, [] { return test_host_blocking(std::string(LoopbackSshd::kFloodAlias)); });
  const auto storage = host_storage_blocking(std::string(LoopbackSshd::kFloodOutAlias), shots().string());
  const TestResult probed = probe.get();

  const Memory after = memory();
  EXPECT_LT(after.peak_kb - idle.rss_kb, 100 * 1024) << "peak " << after.peak_kb << " KiB, idle " << idle.rss_kb;
  EXPECT_FALSE(probed.ok);
  // The flood comes after the login: the host took the key, and its command never answered.
  EXPECT_EQ(probed.detail, "Logged in, but the command never answered");
  ASSERT_FALSE(storage.has_value());
  EXPECT_EQ(storage.error().code(), "timeout");
  EXPECT_EQ(failure_of(storage.error()), Failure::Stalled);
  EXPECT_LT(longest_line(tail), 16u * 1024);
  bool flood_logged = false;
  for (const auto& line : tail.lines()) {
    if (line.message.starts_with("host_storage failed: ")) flood_logged = true;
  }
  EXPECT_TRUE(flood_logged);
  EXPECT_EQ(services::process::children().live(), 0u);
}

// A host that accepts the login and never answers: the beam ends with the timeout code instead of waiting
// for ever, the tray is back on idle, and no child is left.
TEST_F(HostileHosts, StalledHostEndsTheBeamWithTimeout) {
  LogTail tail;
  const auto started = std::chrono::steady_clock::now();
  const auto result = beam(std::string(LoopbackSshd::kStallAlias));
  shell.run_ready();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "timeout");
  EXPECT_EQ(failure_of(result.error()), Failure::Stalled) << result.error().text();
  EXPECT_GE(took, kLimit);
  EXPECT_TRUE(tail.has("WARN", "mkdir failed: no progress within the time limit; the step was ended"));
  EXPECT_TRUE(running_ssh_children().empty());
  ASSERT_FALSE(icon.images.empty());
  const auto idle = tray::png(tray::Image::Idle);
  EXPECT_TRUE(std::equal(icon.images.back().begin(), icon.images.back().end(), idle.begin(), idle.end()));

  const std::string stall(LoopbackSshd::kStallAlias);
  auto probed = std::async(std::launch::async, [&] { return test_host_blocking(stall); });
  const auto rows = diagnose_blocking("en", stall, shots().string());
  // The host accepted the login: that is said, and that its command never answered.
  EXPECT_EQ(probed.get(), (TestResult{false, "Logged in, but the command never answered", ConnectionFailure::Stalled}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], row("SSH reachable", "ok", stall));
  EXPECT_EQ(rows[1], row("Authentication", "ok", "key accepted"));
  EXPECT_EQ(rows[3], row("Round-trip latency", "fail", "Logged in, but the command never answered"));
  EXPECT_TRUE(running_ssh_children().empty());
}

// A login shell that greets: storage and clean-up still read their own numbers, and the beam that fails on
// it says why.
TEST_F(HostileHosts, ChattyLoginShell) {
  ScopedEnv no_limit{"TARNWICK_NO_PROGRESS_MS", std::nullopt};  // every step but the copy must succeed
  const std::string chatty(LoopbackSshd::kChattyAlias);
  sshd().write_file("shots/tarnwick-1767225600000.png", std::string(5000, 'a'));
  sshd().write_file("shots/tarnwick-1767225600001.png", std::string(9000, 'b'));
  sshd().write_file("shots/keep.png", "c");

  const auto storage = host_storage_blocking(chatty, shots().string());
  ASSERT_TRUE(storage.has_value()) << storage.error().text();
  EXPECT_EQ(storage->count, 2u);

  const auto removed = host_cleanup_blocking(chatty, shots().string());
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(remote_files(), std::vector<fs::path>{shots() / "keep.png"});

  LogTail tail;
  const auto result = beam(chatty);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(failure_of(result.error()), Failure::ShellPrintsText) << result.error().text();
  EXPECT_TRUE(tail.has("WARN", "scp failed: the host's shell prints text for non-interactive logins"));
}

struct BrokenCopyCase {
  const char* name;
  std::string_view alias;
  Failure failure;
  std::string_view code;
};
void PrintTo(const BrokenCopyCase& c, std::ostream* out) { *out << c.name; }

class BrokenCopy : public HostileHosts, public ::testing::WithParamInterface<BrokenCopyCase> {};

// A copy that breaks off is told apart from a host that stopped answering, and the part of the file that
// reached the host is removed, so the storage figures do not count it.
TEST_P(BrokenCopy, IsNamedAndLeavesNoPartialFile) {
  ScopedEnv no_limit{"TARNWICK_NO_PROGRESS_MS", std::nullopt};  // the folder step must succeed
  const BrokenCopyCase& c = GetParam();
  const auto result = beam(std::string(c.alias));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(failure_of(result.error()), c.failure) << result.error().text() << "\n" << sshd().sshd_log();
  EXPECT_EQ(result.error().code(), c.code);
  EXPECT_TRUE(fs::is_directory(shots())) << "the folder step ran";
  EXPECT_TRUE(remote_files().empty()) << remote_files().front();
  const auto storage = host_storage_blocking(alias(), shots().string());
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(*storage, (StorageInfo{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, BrokenCopy,
                         ::testing::Values(BrokenCopyCase{"DiskFull", LoopbackSshd::kFullAlias, Failure::DiskFull,
                                                          "perm"},
                                           BrokenCopyCase{"ConnectionDropped", LoopbackSshd::kDropAlias,
                                                          Failure::ConnectionDropped, "timeout"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The local copies of the screenshots beamed so far.
std::vector<fs::path> local_copies(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry.path());
  }
  return files;
}

// A copy over a slow link takes longer than the no-progress limit, but it keeps moving, so it lands whole.
TEST_F(HostileHosts, SlowCopyThatKeepsMovingLands) {
  ScopedEnv limit{"TARNWICK_NO_PROGRESS_MS", std::to_string(kCopyLimit.count())};
  LogTail tail;
  const auto started = std::chrono::steady_clock::now();
  const auto result = beam(std::string(LoopbackSshd::kSlowAlias));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.has_value()) << result.error().text() << "\n" << sshd().sshd_log();
  EXPECT_GT(took, kCopyLimit) << "the link was not slower than the limit: the test proves nothing";
  const auto local = local_copies(temp.path());
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(tarnwick::testing::read_file(result->path), tarnwick::testing::read_file(local.front()));
  EXPECT_TRUE(std::ranges::any_of(tail.lines(), [](const LogTail::Line& line) {
    return line.level == "INFO" && line.message.starts_with("scp ok in ");
  }));
}

// The same copy over a link that stops moving ends at the limit with the timeout code, and no child stays.
TEST_F(HostileHosts, StuckCopyEndsWithTimeout) {
  ScopedEnv limit{"TARNWICK_NO_PROGRESS_MS", std::to_string(kCopyLimit.count())};
  LogTail tail;
  const auto result = beam(std::string(LoopbackSshd::kStuckAlias));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "timeout");
  EXPECT_EQ(failure_of(result.error()), Failure::Stalled) << result.error().text();
  EXPECT_TRUE(tail.has("WARN", "scp failed: no progress within the time limit; the step was ended"));
  EXPECT_TRUE(running_ssh_children().empty());
  EXPECT_EQ(services::process::children().live(), 0u);
}

// Beams started at once never share a local or a remote name.
TEST_F(HostileHosts, ConcurrentBeamsTakeDistinctNames) {
  ScopedEnv no_limit{"TARNWICK_NO_PROGRESS_MS", std::nullopt};  // logins queue up on a busy machine
  constexpr int kBeams = 64;
  std::vector<std::future<Result<BeamResult>>> beams;
  for (int i = 0; i < kBeams; ++i) {
    beams.push_back(std::async(std::launch::async, [this] {
      return beam_blocking(clipboard, tray, std::string(LoopbackSshd::kClosedAlias), shots().string());
    }));
  }
  for (auto& b : beams) EXPECT_FALSE(b.get().has_value());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kBeams));

  std::vector<std::future<Result<BeamResult>>> landed;
  for (int i = 0; i < 8; ++i) {
    landed.push_back(
        std::async(std::launch::async, [this] { return beam_blocking(clipboard, tray, alias(), shots().string()); }));
  }
  std::set<std::string> paths;
  for (auto& b : landed) {
    auto result = b.get();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    paths.insert(result->path);
  }
  EXPECT_EQ(paths.size(), 8u);
  EXPECT_EQ(remote_files().size(), 8u);
}

// Quitting ends every child of a remote step, and what it started, while the step still waits on a host.
TEST_F(HostileHosts, QuittingEndsTheChildrenOfARunningStep) {
  // The default death-test style forks this process as it is: the child shares the fixture's server and
  // leaves its clean-up to the parent.
  ScopedEnv no_limit{"TARNWICK_NO_PROGRESS_MS", std::nullopt};
  const std::string stall(LoopbackSshd::kStallAlias);
  EXPECT_EXIT(
      {
        auto step = std::async(std::launch::async, [&] { return beam(stall); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (services::process::children().live() == 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(10ms);
        }
        if (services::process::children().live() == 0) std::_Exit(2);
        services::process::children().end_all();
        if (!running_ssh_children().empty()) std::_Exit(3);
        const auto result = step.get();
        if (result || result.error().code() != "timeout") std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick::beam
