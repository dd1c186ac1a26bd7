// The whole program as a user meets it, measured on Xvfb with openbox, a compositor, trayer and the loopback
// sshd:
//   start → tray icon      the program started directly, until trayer has embedded its icon;
//   start → popover page   the program started under WebKitWebDriver (the driver's own start included), until
//                          the popover's page has loaded and rendered;
//   idle memory            resident memory of the program and every WebKit process under it, 3 s after start;
//   shortcut → sentence    Ctrl+Shift+7 with a 2880 × 1800 screenshot on the clipboard, until the sentence is
//                          on the clipboard, against `ssh … mkdir -p` then `scp` of the same picture already
//                          encoded as PNG, the two taking turns;
//   private memory         pages of the program and its WebKit processes that no other process shares, once
//                          the popover has been shown and one beam made, and again after all the beams; also
//                          the part of them the processes hold themselves, without the clean pages of library
//                          files that are private only while no other process on the machine maps them.
// The beams, for the shortcut and the private memory, go to the program as a user starts it, its settings
// stored beforehand, without WebDriver.
// Prints medians, the ratio of the shortcut to the baseline, the memory figures beside their goals (at most
// 160 MiB, and at most 10 % more after the last beam), and the machine's load.
//
//   bench_startup_and_beam [--reps=N] [--beams=M] [--startup-only] [--trace]
//   (default 7 repetitions, 50 beams in all; --startup-only stops after the start-up figures, a run of
//   seconds rather than minutes; --trace prints the private memory of each process after every beam, on
//   standard error: a single reading after the last beam may fall on a peak or a trough of the web processes'
//   collections)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/load_average.hpp"
#include "bench/timing.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarnwick::testing;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string home_value(const PrivateHome& home, std::string_view name) {
  for (const auto& [key, value] : home.environment()) {
    if (key == name && value) return *value;
  }
  return {};
}

// trayer's icon panel is named "panel" of class "trayer", so the search goes by class.
bool tray_icon_embedded() {
  std::istringstream ids(capture({"xdotool", "search", "--onlyvisible", "--class", "^trayer$"}));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty()) continue;
    auto info = window_info(std::stoull(id));
    if (info && info->viewable && info->width >= 16 && info->height >= 16) return true;
  }
  return false;
}

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const ProcessEntry& process : list_processes()) children[process.parent].push_back(process.pid);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

// Pages only this process maps (Private_Clean + Private_Dirty), in two parts. `held` is what the process
// itself holds: anonymous memory, shared memory and the pages of files it wrote to (relocated library data).
// `file_clean` are unchanged pages of files on disk (library and program code) that no other process happens
// to map at this instant: page cache that the kernel can drop at any time, and that turns "shared" as soon as
// another process maps the same library, so on a busy machine it comes and goes with the other programs.
struct PrivatePages {
  double held_kib = 0;
  double file_clean_kib = 0;
  double total_kib() const { return held_kib + file_clean_kib; }
};

PrivatePages private_pages(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  PrivatePages pages;
  bool disk_file = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line: "start-end perms offset dev inode [path]"; the fields that follow have a colon.
    std::istringstream fields(line);
    std::string range, perms, offset, device, path;
    unsigned long long inode = 0;
    if (line.find(':') > line.find(' ') && fields >> range >> perms >> offset >> device >> inode) {
      std::getline(fields >> std::ws, path);
      disk_file = inode != 0 && path.starts_with('/') && !path.starts_with("/memfd:") &&
                  !path.starts_with("/dev/shm/") && !path.ends_with(" (deleted)");
      continue;
    }
    bool clean = line.starts_with("Private_Clean:");
    if (!clean && !line.starts_with("Private_Dirty:")) continue;
    double kib = std::atol(line.c_str() + line.find(':') + 1);
    (clean && disk_file ? pages.file_clean_kib : pages.held_kib) += kib;
  }
  return pages;
}

// When the process started, in clock ticks since boot (field 22 of /proc/<pid>/stat, after the command's
// parentheses, which may hold blanks).
unsigned long long start_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

struct Memory {
  double total_mib = 0;    // the program and every process under it
  double program_mib = 0;  // the program alone
  double held_mib = 0;     // of total_mib, what the processes hold (see PrivatePages)
  // Every process under the program by name, oldest first ("WebKitWebProcess 41.2"): the network process,
  // then the popover's web process, then the HUD's (the program makes their views in that order).
  std::string each;
};

Memory private_memory(pid_t program) {
  Memory memory;
  std::map<pid_t, std::string> names;
  for (const ProcessEntry& process : list_processes()) names[process.pid] = process.command;
  std::vector<std::tuple<unsigned long long, pid_t, PrivatePages>> children;
  for (pid_t pid : process_tree(program)) {
    PrivatePages pages = private_pages(pid);
    memory.total_mib += pages.total_kib() / 1024.0;
    memory.held_mib += pages.held_kib / 1024.0;
    if (pid == program)
      memory.program_mib = pages.total_kib() / 1024.0;
    else
      children.emplace_back(start_ticks(pid), pid, pages);
  }
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  for (const auto& [started, pid, pages] : children) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%s %.1f (held %.1f)", memory.each.empty() ? "" : ", ", names[pid].c_str(),
                  pages.total_kib() / 1024.0, pages.held_kib / 1024.0);
    memory.each += text;
  }
  return memory;
}

bool window_shown(std::string_view role) {
  auto id = find_window_by_role(role);
  if (!id) return false;
  auto info = window_info(*id);
  return info && info->viewable;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The last lines of the program's day log, so that a failed repetition shows what the program did.
void print_log_tail(const PrivateHome& home, std::size_t count) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home.log_folder(), error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::fprintf(stderr, "---- the program's log, last %zu lines\n", lines.size() - from);
  for (std::size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "%s\n", lines[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  int beam_count = 50;
  bool startup_only = false;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--reps=")) reps = std::max(1, std::atoi(arg.c_str() + 7));
    if (arg.starts_with("--beams=")) beam_count = std::max(1, std::atoi(arg.c_str() + 8));
    if (arg == "--startup-only") startup_only = true;
    if (arg == "--trace") trace = true;
  }
  beam_count = std::max(beam_count, reps);
  const std::string load_before = load_average();
  try {
    DesktopSession desktop({.compositor = true, .tray = true});
    LoopbackSshd sshd;
    ScratchFolder scratch("tarnwick-bench");

    // ---- start → tray icon, and idle memory
    std::vector<double> to_tray;
    std::vector<double> idle_mib;
    std::vector<double> program_mib;
    // The start is the figure most sensitive to other work on the machine: its own load goes beside it.
    const std::string load_at_start = load_average();
    for (int i = 0; i < reps; ++i) {
      PrivateHome home;
      auto start = BenchClock::now();
      Program program(home);
      // Without an icon the start is still measured for memory; the tray figure then reads "none".
      if (poll(tray_icon_embedded, 20s)) to_tray.push_back(ms_since(start));
      std::this_thread::sleep_for(3s);
      long total = 0;
      for (pid_t pid : process_tree(program.process().pid())) total += rss_kib(pid);
      idle_mib.push_back(total / 1024.0);
      program_mib.push_back(rss_kib(program.process().pid()) / 1024.0);
      program.process().stop();
      poll([] { return !tray_icon_embedded(); }, 5s);
    }
    const std::string load_after_start = load_average();
    auto print_start = [&] {
      if (to_tray.empty()) {
        std::printf("  start -> tray icon embedded            none (the icon never embedded)\n");
        return;
      }
      std::printf("  start -> tray icon embedded        %8.1f ms  (fastest %.1f ms; goal <= 700 on an idle machine; "
                  "load %s before, %s after these starts)\n",
                  median(to_tray), *std::min_element(to_tray.begin(), to_tray.end()), load_at_start.c_str(),
                  load_after_start.c_str());
    };
    if (startup_only) {
      std::printf("\nTarnwick start-up, median of %d runs; %u cores\n", reps, std::thread::hardware_concurrency());
      print_start();
      std::printf("  idle RSS, program + WebKit         %8.1f MiB (program alone %.1f MiB)\n", median(idle_mib),
                  median(program_mib));
      return 0;
    }

    // ---- start → popover page loaded
    std::vector<double> to_page;
    for (int i = 0; i < reps; ++i) {
      PrivateHome home;
      auto start = BenchClock::now();
      DrivenProgram program(home);
      bool loaded = poll(
          [&] {
            return program.execute("return document.readyState === 'complete' && "
                                   "!!document.querySelector('#root') && "
                                   "document.querySelector('#root').childElementCount > 0;") == true;
          },
          20s);
      if (!loaded) throw std::runtime_error("the popover page did not load");
      to_page.push_back(ms_since(start));
    }

    // ---- shortcut → sentence, against the two bare OpenSSH steps
    fs::path beams = sshd.make_folder("beams");
    fs::path picture = scratch / "shot.png";
    int status = 0;
    capture({"convert",
             "-size",
             "2880x1800",
             "gradient:#2c4f8f-#9cc7e6",
             "(",
             "-size",
             "1160x640",
             "xc:gray60",
             "-seed",
             "7",
             "+noise",
             "Gaussian",
             ")",
             "-geometry",
             "+1560+130",
             "-composite",
             "(",
             "-size",
             "1400x1500",
             "xc:white",
             "-fill",
             "#202020",
             "-pointsize",
             "22",
             "-annotate",
             "+20+40",
             "The quick brown fox jumps over the lazy dog; 0123456789 () {} [] <> ",
             ")",
             "-geometry",
             "+80+140",
             "-composite",
             "PNG24:" + picture.string()},
            &status);
    if (status != 0) throw std::runtime_error("convert could not make the screenshot");

    PrivateHome home;
    fs::path home_folder = home_value(home, "HOME");
    fs::create_directories(home_folder / ".ssh");
    fs::copy_file(sshd.ssh_config(), home_folder / ".ssh" / "config");
    // A user who has finished the first run: the test host added, default, its folder set. The program runs
    // as a user starts it: under WebDriver the popover's web process also serves the automation session, and
    // its memory over the beams was not a user's.
    std::string alias(LoopbackSshd::kAlias);
    fs::path config_folder = home.root() / "config" / "com.tarnwick.app";
    fs::create_directories(config_folder);
    nlohmann::json document = {{"addedIds", nlohmann::json::array({alias})},
                               {"defaultId", alias},
                               {"folders", nlohmann::json::object({{alias, beams.string()}})},
                               {"setupComplete", true}};
    std::ofstream(config_folder / "config.json") << document.dump();
    Program program(home);
    // The pages register the shortcut as they start.
    if (!poll([&] { return home.log_has("INFO", "global shortcut set to 'Cmd+Shift+7'"); }, 30s)) {
      print_log_tail(home, 40);
      throw std::runtime_error("the program's pages did not start");
    }
    std::this_thread::sleep_for(2s);
    const pid_t program_pid = program.process().pid();

    // The popover shown once, as the user sees it: the shortcut with no picture on the clipboard shows it,
    // and pressing it again hides it.
    // A loaded machine can take seconds for the page's clipboard check and the show that follows it, and a
    // press that came before the page's trigger was ready is lost: a second press is allowed.
    bool shown = false;
    for (int press = 0; press < 2 && !shown; ++press) {
      capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
      shown = poll([] { return window_shown("popover"); }, 20s);
    }
    if (!shown) {
      print_log_tail(home, 40);
      throw std::runtime_error("the popover did not show");
    }
    std::this_thread::sleep_for(1s);
    capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
    poll([] { return !window_shown("popover"); }, 10s);

    fs::path script = scratch.write_script("baseline.sh", R"(#!/bin/sh
set -e
fixed="-o BatchMode=yes -o ConnectTimeout=5 -o GSSAPIAuthentication=no"
ssh $fixed "$1" "mkdir -p -- '$2'"
scp $fixed -o ControlPath=none "$3" "$1:$4"
)");
    auto run_baseline = [&](int i) {
      auto start = BenchClock::now();
      int code = 0;
      capture({script.string(), alias, beams.string(), picture.string(),
               (beams / ("baseline-" + std::to_string(i) + ".png")).string()},
              &code);
      if (code != 0) throw std::runtime_error("the baseline script failed");
      return ms_since(start);
    };

    std::vector<double> shortcut;
    std::vector<double> baseline;
    Memory after_first;
    Memory after_all;
    int made = 0;
    for (int i = 0; i < beam_count; ++i) {
      Process owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", picture.string()}, {},
                    scratch / "xclip.log");
      poll([] { return clipboard_offers("image/png"); }, 5s);
      auto start = BenchClock::now();
      capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
      // xclip answers one request at a time and drops any that comes during a long transfer (and waits for
      // ever on a reader that quits halfway), so the clipboard is not read while it still holds the picture:
      // reading it as text would send the whole PNG and could starve the program's own read. The owner
      // quits when the program takes the clipboard; only then is the sentence read.
      bool replaced = poll([&] { return !owner.running(); }, 30s);
      double took = ms_since(start);
      bool copied = replaced && clipboard_contents().starts_with("Use this screenshot: ");
      if (!copied) {
        std::fprintf(stderr, "no sentence on the clipboard 30 s after the shortcut (beam %d)\n", i + 1);
        print_log_tail(home, 60);
        break;
      }
      ++made;
      // Let the HUD hide before the next press, so each beam starts from the idle program.
      poll([] { return !window_shown("hud"); }, 10s);
      owner.stop(1s);
      if (i < reps) {
        shortcut.push_back(took);
        baseline.push_back(run_baseline(i));  // taking turns, so both see the same load
      }
      if (i == 0) {
        std::this_thread::sleep_for(2s);
        after_first = private_memory(program_pid);
      }
      if (trace) {
        Memory now = private_memory(program_pid);
        std::fprintf(stderr, "beam %3d  %.1f MiB (held %.1f, program %.1f)  %s  load %s\n", i + 1, now.total_mib,
                     now.held_mib, now.program_mib, now.each.c_str(), load_average().c_str());
      }
    }
    std::this_thread::sleep_for(2s);
    after_all = private_memory(program_pid);
    // What the web processes give back by themselves comes on their own memory check, every few seconds.
    std::this_thread::sleep_for(15s);
    Memory settled = private_memory(program_pid);

    std::printf("\nTarnwick start-up and beam, median of %d runs (%.1f MiB screenshot PNG); load average %s "
                "before, %s after; %u cores\n",
                reps, fs::file_size(picture) / 1048576.0, load_before.c_str(), load_average().c_str(),
                std::thread::hardware_concurrency());
    auto figure = [](const std::vector<double>& values) {
      if (values.empty()) return std::string("    none");
      char text[32];
      std::snprintf(text, sizeof text, "%8.1f", median(values));
      return std::string(text);
    };
    print_start();
    std::printf("  start -> popover page loaded       %8.1f ms  (WebKitWebDriver's start included)\n", median(to_page));
    std::printf("  idle RSS, program + WebKit         %8.1f MiB (program alone %.1f MiB)\n", median(idle_mib),
                median(program_mib));
    std::printf("  shortcut -> sentence, 2880x1800    %s ms\n", figure(shortcut).c_str());
    std::printf("  baseline ssh mkdir -p + scp        %s ms\n", figure(baseline).c_str());
    if (!shortcut.empty()) {
      std::printf("  ratio shortcut / baseline          %8.2f (goal <= 1.1)\n", median(shortcut) / median(baseline));
    }
    std::printf("  private memory, popover + 1 beam   %8.1f MiB (program alone %.1f MiB; goal <= 160)\n",
                after_first.total_mib, after_first.program_mib);
    std::printf(
        "  private memory after %3d beams     %8.1f MiB (program alone %.1f MiB; %.2fx the first, goal <= 1.10)\n",
        made, after_all.total_mib, after_all.program_mib,
        after_first.total_mib > 0 ? after_all.total_mib / after_first.total_mib : 0.0);
    std::printf("  ... and 15 s later                 %8.1f MiB (program alone %.1f MiB; %.2fx the first)\n",
                settled.total_mib, settled.program_mib,
                after_first.total_mib > 0 ? settled.total_mib / after_first.total_mib : 0.0);
    auto ratio = [&](double value) { return after_first.held_mib > 0 ? value / after_first.held_mib : 0.0; };
    std::printf("  of these, held by the processes     %7.1f MiB after 1 beam, %.1f MiB (%.2fx) after %d, %.1f MiB "
                "(%.2fx) 15 s later;\n  the rest are clean pages of library files that no other process mapped at "
                "that instant\n",
                after_first.held_mib, after_all.held_mib, ratio(after_all.held_mib), made, settled.held_mib,
                ratio(settled.held_mib));
    std::printf("  processes under the program, oldest first (network, popover's, HUD's):\n");
    std::printf("  web processes after 1 beam: %s\n", after_first.each.c_str());
    std::printf("  web processes after %d beams: %s\n", made, after_all.each.c_str());
    std::printf("  web processes 15 s later: %s\n", settled.each.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup_and_beam: %s\n", error.what());
    return 1;
  }
}
