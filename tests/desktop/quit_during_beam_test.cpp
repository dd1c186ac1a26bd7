// Quitting the real program while a beam hangs on a host that accepts the login and never answers: the
// program's ssh and scp children end with it, and so do their sessions on the server. A child left behind
// would run on under init, holding its connection, for as long as the host keeps it waiting. Killed outright
// (kill -9), the program can end nothing itself: its children must still go, bound to it, and the next start
// removes the socket folder its private master left.
#include <signal.h>
#include <algorithm>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/services/image.hpp"
#include "support/child_processes.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes below `root`, its children and theirs.
std::vector<ProcessEntry> descendants(pid_t root, const std::vector<ProcessEntry>& processes) {
  std::vector<ProcessEntry> found;
  std::set<pid_t> parents{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessEntry& process : processes) {
      if (parents.contains(process.parent) && !parents.contains(process.pid)) {
        parents.insert(process.pid);
        found.push_back(process);
        grew = true;
      }
    }
  }
  return found;
}

bool is_client(const ProcessEntry& process) { return process.command == "ssh" || process.command == "scp"; }

// The command line of a process, its arguments joined by blanks; empty once it has gone.
std::string command_line(pid_t pid) {
  std::string text = proc_file(pid, "cmdline");
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text;
}

// Live processes (not zombies) whose command line names `word`, wherever they now hang in the tree.
std::vector<ProcessEntry> running_with(std::string_view word) {
  std::vector<ProcessEntry> found;
  for (const ProcessEntry& process : list_processes()) {
    if (process.state != "Z" && command_line(process.pid).find(word) != std::string::npos) found.push_back(process);
  }
  return found;
}

bool running(pid_t pid) {
  for (const ProcessEntry& process : list_processes()) {
    if (process.pid == pid) return process.state != "Z";
  }
  return false;
}

enum class Quit { FromThePopover, BySigterm, ByKill };

struct QuitCase {
  const char* name;
  Quit how;
  const char* logged;  // the program's own line for the request; nullptr when it has no say
};

// The private masters' socket folders in the program's temporary folder.
std::set<fs::path> socket_folders(const fs::path& temp) {
  std::set<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp, error)) {
    if (entry.path().filename().string().starts_with("tw-ssh-")) found.insert(entry.path());
  }
  return found;
}
void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuitDuringAHungBeam : public ::testing::TestWithParam<QuitCase> {
 protected:
  QuitDuringAHungBeam() {
    // The program reads the hosts from ~/.ssh/config; the ssh and scp wrappers first on PATH use the same file.
    fs::path ssh_folder = home.root() / "home" / ".ssh";
    fs::create_directories(ssh_folder);
    fs::copy_file(sshd.ssh_config(), ssh_folder / "config");
    program = std::make_unique<DrivenProgram>(home);
  }
  ~QuitDuringAHungBeam() override {
    program.reset();
    if (xclip) xclip->stop();
  }

  // A beam needs a picture on the clipboard before it reaches the host.
  void put_a_picture_on_the_clipboard() {
    fs::path png = home.root() / "picture.png";
    ASSERT_TRUE(services::image::encode_png_file(png, 2, 2, std::vector<std::uint8_t>(16, 200)));
    xclip = std::make_unique<Process>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
        Environment{}, home.root() / "xclip.log");
    ASSERT_TRUE(eventually([] { return clipboard_offers("image/png"); }, 5s));
  }

  // The remote user runs the host's forced command: the login is through and the step now waits.
  bool host_holds_the_step() {
    for (pid_t pid : sshd.user_processes()) {
      if (command_line(pid).starts_with("sleep ")) return true;
    }
    return false;
  }

  LoopbackSshd sshd;  // first: the program inherits the PATH with its wrappers
  DesktopSession desktop;
  PrivateHome home;
  std::unique_ptr<DrivenProgram> program;
  std::unique_ptr<Process> xclip;
};

TEST_P(QuitDuringAHungBeam, EndsTheChildrenAndTheirSessions) {
  ASSERT_TRUE(eventually([&] { return program->execute("return !!window.__TARNWICK__;") == true; }, 20s))
      << program->driver_output();
  put_a_picture_on_the_clipboard();
  const std::optional<pid_t> pid = program->program_pid();
  ASSERT_TRUE(pid);

  // Started and left running: its reply would only come when the host answers, which it never does.
  const std::string folder = sshd.make_folder("shots").string();
  ASSERT_EQ(program->execute("window.__TARNWICK__.invoke('beam', {alias: 'tarnwick-stall', folder: '" + folder +
                             "', hud: false}).catch(() => {}); return true;"),
            true);
  std::vector<ProcessEntry> clients;
  ASSERT_TRUE(eventually(
      [&] {
        clients.clear();
        for (const ProcessEntry& process : descendants(*pid, list_processes())) {
          if (is_client(process) && process.state != "Z") clients.push_back(process);
        }
        return !clients.empty() && host_holds_the_step() && !sshd.sessions().empty();
      },
      20s))
      << "the beam never reached the stalling host\n"
      << sshd.sshd_log();

  switch (GetParam().how) {
    case Quit::FromThePopover:
      // The popover's Quit button. The program may be gone before the driver has its answer to the script.
      try {
        program->execute("window.__TARNWICK__.invoke('quit_app'); return true;");
      } catch (const std::runtime_error&) {
      }
      break;
    case Quit::BySigterm:
      ASSERT_EQ(::kill(*pid, SIGTERM), 0);
      break;
    case Quit::ByKill:
      ASSERT_EQ(::kill(*pid, SIGKILL), 0);
      break;
  }
  ASSERT_TRUE(program->program_ended(15s)) << program->driver_output();
  if (GetParam().logged) {
    EXPECT_TRUE(home.log_has("INFO", GetParam().logged)) << "the program quitting, not dying";
  }

  // This test's clients, wherever they now hang in the tree: the wrappers give each this server's client
  // configuration. Other tests running beside this one beam to a stalling host of their own, whose clients
  // must not count here.
  const std::string ours = sshd.ssh_config().string();
  if (GetParam().how == Quit::ByKill) {
    // Nothing of the program could end them: they go by themselves, bound to it, within moments. (A client
    // on its way out has already lost its command line but is not yet a zombie: waited for too.)
    EXPECT_TRUE(eventually(
        [&] {
          return running_with(ours).empty() &&
                 std::none_of(clients.begin(), clients.end(), [](const ProcessEntry& c) { return running(c.pid); });
        },
        5s));
  }
  for (const ProcessEntry& client : clients) {
    EXPECT_FALSE(running(client.pid)) << client.command << " " << client.pid << " outlived the program";
  }
  for (const ProcessEntry& left : running_with(ours)) {
    ADD_FAILURE() << "still running: " << left.command << " " << left.pid << ": " << command_line(left.pid);
  }
  // The server sees each connection close and ends its session process.
  EXPECT_TRUE(eventually([&] { return sshd.sessions().empty(); }, 10s))
      << sshd.sessions().size() << " sessions still open\n"
      << sshd.sshd_log();

  // The socket folder of the master that ended with the program is gone, or goes at the next start.
  const fs::path temp = home.root() / "tmp";
  const std::set<fs::path> left = socket_folders(temp);
  if (GetParam().how != Quit::ByKill) {
    EXPECT_TRUE(left.empty()) << left.size() << " socket folders left after quitting";
    return;
  }
  // The beam's private master had its folder there when the program was killed.
  ASSERT_FALSE(left.empty()) << "no socket folder of the killed run to look for";
  program = std::make_unique<DrivenProgram>(home);
  ASSERT_TRUE(eventually([&] { return program->execute("return !!window.__TARNWICK__;") == true; }, 20s))
      << program->driver_output();
  EXPECT_TRUE(eventually(
      [&] {
        for (const fs::path& earlier : left) {
          if (fs::exists(earlier)) return false;
        }
        return true;
      },
      10s))
      << "a socket folder of the killed run is still in " << temp;
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringAHungBeam,
                         ::testing::Values(QuitCase{"FromThePopover", Quit::FromThePopover,
                                                    "quit requested from the popover"},
                                           QuitCase{"BySigterm", Quit::BySigterm, "quit requested by a signal"},
                                           QuitCase{"ByKill", Quit::ByKill, nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::testing
