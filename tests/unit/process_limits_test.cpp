// The runner's bounds on local stand-in programs: output kept to its ends, a child without progress ended
// (TERM, then KILL when it ignores TERM), progress that keeps a slow child alive, the whole process group
// ended with the child, and a registry that ends every child when the program quits.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/process.hpp"
#include "support/child_processes.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::services::process {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::ScratchFolder;

// True while `pid` is a process that has not ended (a zombie has ended).
bool running(pid_t pid) {
  const std::optional<tarnwick::testing::ProcStat> stat = tarnwick::testing::proc_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

class Bounds : public ::testing::Test {
 protected:
  std::string script(std::string_view name, std::string_view body) const {
    return scratch_.write_script(name, std::string("#!/bin/sh\n") + std::string(body) + "\n").string();
  }
  ScratchFolder scratch_{"tarnwick-bounds"};
};

TEST_F(Bounds, KeepsTheHeadOfStdoutAndBothEndsOfStderr) {
  const std::string program = script(
      "flood", "printf 'first line\\n' >&2; head -c 20000000 /dev/zero | tr '\\0' e >&2; printf 'last line\\n' >&2;"
               "printf 'answer\\n'; head -c 20000000 /dev/zero | tr '\\0' o; exit 3");
  Limits limits;
  limits.out_head = 1000;
  limits.err_head = 100;
  limits.err_tail = 100;
  const auto output = run(program, {}, limits);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->exit.code, 3);
  EXPECT_EQ(output->out, "answer\n" + std::string(993, 'o'));
  EXPECT_TRUE(output->out_cut);
  EXPECT_TRUE(output->err.starts_with("first line\neee"));
  EXPECT_TRUE(output->err.ends_with("eeelast line\n")) << output->err;
  EXPECT_EQ(output->err.size(), 200 + kCutMark.size());
  EXPECT_TRUE(output->err_cut);
}

TEST_F(Bounds, ShortOutputIsWholeAndNotMarkedCut) {
  Limits limits;
  limits.out_head = 3;
  limits.err_head = 1;
  limits.err_tail = 2;
  const auto output = run(script("short", "printf 'out'; printf 'err' >&2"), {}, limits);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "out");
  EXPECT_EQ(output->err, "err");
  EXPECT_FALSE(output->out_cut);
  EXPECT_FALSE(output->err_cut);
}

// A child that ignores TERM still ends: KILL follows two seconds later. Its own child goes with it.
TEST_F(Bounds, ChildWithoutProgressIsEndedWithItsGroup) {
  const auto pid_file = scratch_ / "grandchild";
  const std::string stall =
      script("stall", "sleep 60 & echo $! > '" + pid_file.string() + "'; printf 'waiting\\n' >&2; wait");
  Limits limits;
  limits.no_progress = 300ms;
  const auto started = std::chrono::steady_clock::now();
  // TERM is ignored from the start, by env before it runs the script: a trap set in the script could come
  // after the first TERM on a loaded machine, where the shell may take longer than the window to start.
  const std::vector<std::string> args = {"--ignore-signal=TERM", stall};
  const auto output = run("/usr/bin/env", args, limits);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->ending, Ending::Stalled);
  EXPECT_FALSE(output->exit.code.has_value());
  EXPECT_EQ(output->exit.signal, SIGKILL);
  EXPECT_EQ(output->err, "waiting\n");
  EXPECT_GE(took, 2300ms);
  EXPECT_LT(took, 20s);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST_F(Bounds, GrowingProgressKeepsASlowChildAlive) {
  // Ten steps of 200 ms with a limit of 700 ms in total would end it; the meter grows, so it finishes.
  const std::string program = script("slow", "for i in 1 2 3 4 5 6 7 8 9 10; do sleep 0.2; done; exit 0");
  std::atomic<std::uint64_t> reading{0};
  Limits limits;
  limits.no_progress = 700ms;
  limits.progress = [&](pid_t) -> std::optional<std::uint64_t> { return ++reading; };
  const auto output = run(program, {}, limits);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->ending, Ending::ByItself);
  EXPECT_TRUE(output->exit.success());
  EXPECT_GT(reading.load(), 2u);

  // The same meter standing still: no progress, so the child is ended.
  limits.progress = [](pid_t) -> std::optional<std::uint64_t> { return 42; };
  const auto stalled = run(program, {}, limits);
  ASSERT_TRUE(stalled.has_value());
  EXPECT_EQ(stalled->ending, Ending::Stalled);
}

// The run ends with the child, even when something the child left running still holds the pipes open.
TEST_F(Bounds, EndsWithTheChildNotWithItsPipes) {
  const auto pid_file = scratch_ / "left";
  const std::string program = script("leaves", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo done");
  const auto started = std::chrono::steady_clock::now();
  const auto output = run(program, {});
  ASSERT_TRUE(output.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(output->out, "done\n");
  ::kill(read_pid(pid_file), SIGKILL);
}

TEST_F(Bounds, RegistryEndsEveryChildAndRefusesNewOnes) {
  Registry registry;
  const auto pid_file = scratch_ / "grandchild";
  const std::string program = script("hang", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait");
  Limits limits;
  limits.registry = &registry;
  auto step = std::async(std::launch::async, [&] { return run(program, {}, limits); });
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  ASSERT_EQ(registry.live(), 1u);

  registry.end_all(1s);
  const auto output = step.get();
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->ending, Ending::Abandoned);
  EXPECT_EQ(output->exit.signal, SIGTERM);
  EXPECT_EQ(registry.live(), 0u);
  EXPECT_TRUE(ends_within(grandchild, 5s));

  const auto refused = run("true", {}, limits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error(errors::Io{"Operation canceled (os error 125)"}));
}

TEST(BytesRead, GrowsWithWhatTheProcessReads) {
  const auto before = bytes_read(::getpid());
  ASSERT_TRUE(before.has_value());
  std::ifstream zero("/dev/zero", std::ios::binary);
  std::vector<char> buffer(1 << 20);
  zero.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  EXPECT_GE(*bytes_read(::getpid()), *before + buffer.size());
  EXPECT_FALSE(bytes_read(-1).has_value());
}

}  // namespace
}  // namespace tarnwick::services::process
