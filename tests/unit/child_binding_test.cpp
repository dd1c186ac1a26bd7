// What keeps the program's children from outliving it: a child is bound to the thread that started it (so
// a killed program takes its ssh and scp along), a start reports a program it could not run, and the socket
// folders a killed run's private master left are removed at the next start, never those still in use.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh_master.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;

// True once `pid` has ended (it stays a zombie of ours until reaped).
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process::has_ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return process::has_ended(pid);
}

TEST(ChildBinding, AChildEndsWhenTheThreadThatStartedItEnds) {
  const io::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  std::optional<Result<pid_t>> started;
  // The thread stands for the program: once it is gone, nothing of ours could end the child any more.
  std::thread([&] {
    started = process::start("sleep", std::vector<std::string>{"30"}, {null.get(), null.get(), null.get()});
  }).join();
  ASSERT_TRUE(started && *started) << (started ? started->error().text() : "no start");
  const pid_t pid = **started;
  const bool ended = ends_within(pid, 5s);
  if (!ended) ::kill(pid, SIGKILL);
  const process::Exit exit = process::wait_for(pid);
  EXPECT_TRUE(ended) << "the child outlived the thread that started it";
  EXPECT_EQ(exit.signal, SIGTERM);
}

TEST(ChildBinding, ASignalToTheGroupRightAfterTheStartReachesTheChild) {
  const io::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  for (int round = 0; round < 20; ++round) {
    const auto pid = process::start("sleep", std::vector<std::string>{"30"}, {null.get(), null.get(), null.get()});
    ASSERT_TRUE(pid) << pid.error().text();
    // The group exists as soon as the start returns, and no handler of ours runs in the child to swallow it.
    ASSERT_EQ(::kill(-*pid, SIGTERM), 0) << "round " << round;
    EXPECT_EQ(process::wait_for(*pid).signal, SIGTERM) << "round " << round;
  }
}

TEST(ChildBinding, AStartThatCannotRunTheProgramSaysWhy) {
  const io::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const process::Streams streams{null.get(), null.get(), null.get()};
  const auto missing = process::start("tarnwick-no-such-program", std::vector<std::string>{}, streams);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "io: No such file or directory (os error 2)");

  ScratchFolder folder{"tarnwick-start"};
  // Executable, but no program the kernel can run.
  const fs::path broken = folder.write_script("broken", "\x7f"
                                                        "ELF but not really");
  const auto refused = process::start(broken.string(), std::vector<std::string>{}, streams);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "io: Exec format error (os error 8)");
}

TEST(StaleSocketFolders, OnlyThoseNoRunningProgramHoldsAreRemoved) {
  ScratchFolder temp{"tarnwick-sockets"};
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  // A killed run's folder: its lock file is there, and nobody holds it.
  const fs::path killed = temp.path() / "tw-ssh-Kill3d";
  fs::create_directories(killed);
  temp.write("tw-ssh-Kill3d/lock", "");
  temp.write("tw-ssh-Kill3d/err", "");
  // A running master's folder: its lock is held.
  const fs::path running = temp.path() / "tw-ssh-Runn1n";
  fs::create_directories(running);
  const io::Fd held(::open((running / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // A folder just made, its lock not taken yet; and folders that are not ours to judge.
  const fs::path fresh = temp.path() / "tw-ssh-Fr3shh";
  fs::create_directories(fresh);
  const fs::path other = temp.path() / "tw-ssh-notours";
  fs::create_directories(other);
  const fs::path link = temp.path() / "tw-ssh-L1nkss";
  fs::create_directory_symlink(running, link);

  ssh::remove_stale_socket_folders();

  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running / "lock"));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace tarnwick::services
