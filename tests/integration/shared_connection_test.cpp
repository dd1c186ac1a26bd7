// One SSH connection per beam, against the real loopback sshd: the private master carries both remote steps
// (also when the key press opened it ahead of the beam), a host whose own configuration shares connections
// keeps its own, a master that cannot start leaves each step to connect by itself, and nothing of a master
// (process, socket, folder) outlives its beam or the program's quitting.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/beam/beam.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh_master.hpp"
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
using tarnwick::testing::LogTail;
using tarnwick::testing::running_ssh_children;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::ScratchFolder;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kOwnMuxAlias = "tarnwick-own-mux";

// Waits for a positive sign, up to a bound that only a broken run reaches.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SharedConnection : public tarnwick::testing::BeamRigTest {
 protected:
  void SetUp() override {
    BeamRigTest::SetUp();
    clipboard.set_image(platform::RgbaImage{320, 200, std::vector<std::uint8_t>(320 * 200 * 4, 90)});
  }
  void TearDown() override { BeamRigTest::TearDown(); }

  Result<BeamResult> beam(std::string_view target) {
    auto result = beam_blocking(clipboard, tray, target, (sshd().home() / "shots").string());
    shell.run_ready();
    return result;
  }

  // TCP connections the server has accepted so far.
  std::size_t connections() {
    const std::string log = sshd().sshd_log();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("Connection from 127.0.0.1 port", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  // The private masters' folders under the temporary folder, and whether one holds a live socket.
  std::vector<fs::path> master_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (entry.path().filename().string().starts_with("tw-ssh-")) found.push_back(entry.path());
    }
    return found;
  }
  bool master_socket_exists() const {
    for (const auto& folder : master_folders()) {
      if (fs::is_socket(folder / "s")) return true;
    }
    return false;
  }

  void expect_nothing_left() {
    EXPECT_THAT(running_ssh_children(), IsEmpty());
    EXPECT_THAT(master_folders(), IsEmpty());
    EXPECT_EQ(services::process::children().live(), 0u);
  }

  // Without our master, the folder step takes the host's own settings and the copy opts out of sharing.
  static void expect_steps_on_their_own_connections(const std::vector<LogTail::Line>& lines) {
    const auto* mkdir = line_starting(lines, "mkdir ok");
    const auto* scp = line_starting(lines, "scp ok");
    ASSERT_TRUE(mkdir && scp);
    EXPECT_THAT(mkdir->message, Not(HasSubstr("ControlPath")));
    EXPECT_THAT(scp->message, HasSubstr(" -o ControlPath=none "));
  }

  static const LogTail::Line* line_starting(const std::vector<LogTail::Line>& lines, std::string_view prefix) {
    for (const auto& line : lines) {
      if (line.message.starts_with(prefix)) return &line;
    }
    return nullptr;
  }
};

TEST_F(SharedConnection, ABeamLogsInOnceAndLeavesNothingBehind) {
  const std::size_t before = connections();
  const auto result = beam(alias());
  ASSERT_TRUE(result.has_value()) << result.error().text() << "\n" << sshd().sshd_log();
  EXPECT_TRUE(fs::is_regular_file(result->path));
  EXPECT_EQ(connections() - before, 1u) << "mkdir and scp share the master's connection";
  expect_nothing_left();
}

TEST_F(SharedConnection, AKeyPressOpensItAheadOfTheBeam) {
  LogTail tail;
  const std::size_t before = connections();
  services::ssh::prepare_connection(alias());
  ASSERT_TRUE(eventually([&] { return master_socket_exists(); })) << sshd().sshd_log();
  // A second press for the same host while the first connection waits opens nothing more.
  services::ssh::prepare_connection(alias());

  const auto result = beam(alias());
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(connections() - before, 1u);
  std::size_t ready_lines = 0;
  for (const auto& line : tail.lines()) ready_lines += line.message.starts_with("ssh master for tarnwick-test ready");
  EXPECT_EQ(ready_lines, 1u);
  expect_nothing_left();
}

// The user's ControlMaster/ControlPath for a host stays theirs: the folder step rides on the master the user
// has running, the copy goes on a connection of its own as it always did, and no master of ours is made.
TEST_F(SharedConnection, AHostWithItsOwnControlPathKeepsIt) {
  ScratchFolder sockets{"tw-own"};
  // clang-format off
  const std::string own_host = "Host " + std::string(kOwnMuxAlias) + "\n"
                               "  HostName 127.0.0.1\n"
                               "  Port " + std::to_string(sshd().port()) + "\n"
                               "  IdentityFile " + sshd().client_key().string() + "\n"
                               "  ControlMaster auto\n"
                               "  ControlPath " + (sockets.path() / "%C").string() + "\n";
  // clang-format on
  {
    // First in the file: the first value found for an option wins, and the file ends with "Host *".
    const std::string rest = tarnwick::testing::read_file(sshd().ssh_config());
    std::ofstream(sshd().ssh_config(), std::ios::trunc) << own_host << rest;
  }
  const std::vector<std::string> master_args = {"-M", "-N", "-T", "-o", "ControlPersist=no", std::string(kOwnMuxAlias)};
  ASSERT_TRUE(services::process::start_detached("ssh", master_args));
  const auto users_socket = [&] { return !fs::is_empty(sockets.path()); };
  ASSERT_TRUE(eventually(users_socket)) << sshd().sshd_log();

  LogTail tail;
  const std::size_t before = connections();
  const auto result = beam(kOwnMuxAlias);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(connections() - before, 1u) << "only the copy connects; the folder step used the user's master";
  EXPECT_TRUE(
      tail.has("INFO", "ssh master for tarnwick-own-mux not opened: its configuration shares connections itself"));
  ASSERT_NO_FATAL_FAILURE(expect_steps_on_their_own_connections(tail.lines()));
  EXPECT_THAT(master_folders(), IsEmpty());

  const std::vector<std::string> exit_args = {"-O", "exit", std::string(kOwnMuxAlias)};
  auto ended = services::process::run("ssh", exit_args);
  ASSERT_TRUE(ended && ended->exit.success()) << (ended ? ended->err : ended.error().text());
  EXPECT_TRUE(eventually([&] { return fs::is_empty(sockets.path()) && running_ssh_children().empty(); }));
  expect_nothing_left();
}

// A master that cannot start (here: an ssh that refuses to be one) changes nothing for the beam: each step
// connects by itself, as it did before there was a master.
TEST_F(SharedConnection, AMasterThatCannotStartFallsBack) {
  ScratchFolder wrappers{"tw-no-master"};
  wrappers.write_script("ssh", "#!/bin/sh\n"
                               "for arg in \"$@\"; do\n"
                               "  if [ \"$arg\" = ControlMaster=yes ]; then echo 'no masters here' >&2; exit 255; fi\n"
                               "done\n"
                               "exec '" +
                                   (sshd().wrapper_dir() / "ssh").string() + "' \"$@\"\n");
  ScopedEnv path{"PATH", wrappers.path().string() + ":" + std::getenv("PATH")};

  LogTail tail;
  const std::size_t before = connections();
  const auto result = beam(alias());
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(fs::is_regular_file(result->path));
  EXPECT_EQ(connections() - before, 2u);
  EXPECT_TRUE(
      tail.has("INFO", "ssh master for tarnwick-test failed; the steps connect by themselves: no masters here"));
  ASSERT_NO_FATAL_FAILURE(expect_steps_on_their_own_connections(tail.lines()));
  expect_nothing_left();
}

// Quitting (the registry ends every child) ends a master that waits for its beam, and its socket goes.
TEST_F(SharedConnection, QuittingEndsAMasterWaitingForItsBeam) {
  // The default death-test style forks this process as it is: the child shares the fixture's server.
  EXPECT_EXIT(
      {
        services::ssh::prepare_connection(alias());
        if (!eventually([&] { return master_socket_exists(); })) std::_Exit(2);
        services::process::children().end_all();
        if (!running_ssh_children().empty()) std::_Exit(3);
        if (!master_folders().empty()) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick::beam
