// How soon the panels are on the screen, measured by the screen's own pixels on Xvfb with openbox and trayer at
// the top right, the real program started directly, on each desktop: without a compositor, with xcompmgr and
// with picom (its xrender back end):
//   click → card painted      a left click on the tray icon until the popover's card shows, for the first
//                             open after start and for the opens after it;
//   shortcut → HUD painted    Ctrl+Shift+7 with immediate beaming on, a host and a picture on the clipboard,
//                             until the HUD's card shows.
// Each figure has the machine's load average (1 minute) beside it: on a busy machine the same program is
// slower, and the figure alone would not say why. The goal, on an idle machine: each open within 500 ms, their
// median within 300 ms.
//
//   bench_panels [--reps=N]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.hpp"
#include "engine/services/image.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"
#include "support/screen_pixels.hpp"
#include "support/tray_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarnwick::testing;

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

struct Sample {
  double ms;
  double load;
};

void print(const char* what, const std::vector<Sample>& samples) {
  if (samples.empty()) {
    std::printf("  %-34s none\n", what);
    return;
  }
  std::vector<double> values;
  for (const auto& s : samples) values.push_back(s.ms);
  std::sort(values.begin(), values.end());
  double median = values[values.size() / 2];
  std::printf("  %-34s median %7.1f ms  (", what, median);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::printf("%s%.0f ms at load %.2f", i ? ", " : "", samples[i].ms, samples[i].load);
  }
  std::printf(")\n");
}

bool light(const Rgb& p) { return p.r > 225 && p.g > 225 && p.b > 225; }
// The HUD's card is translucent: with a compositor, over the dark blue behind it, a pale blue-grey.
bool hud_card(const Rgb& p) { return p.r > 150 && p.g > 150 && p.b > 150; }

std::optional<WindowInfo> shown(std::string_view role) {
  auto id = find_window_by_role(role);
  auto info = id ? window_info(*id) : std::nullopt;
  return info && info->viewable ? info : std::nullopt;
}

void measure(const std::string& compositor, int reps);

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--reps=")) reps = std::max(1, std::atoi(arg.c_str() + 7));
  }
  try {
    for (const char* compositor : {"", "xcompmgr", "picom"}) measure(compositor, reps);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_panels: %s\n", e.what());
    return 1;
  }
}

namespace {

// One desktop: `compositor` empty for none.
void measure(const std::string& compositor, int reps) {
  {
    DesktopSession desktop({.compositor = !compositor.empty(), .compositor_program = compositor, .tray = true});
    ScreenReader screen;
    ScratchFolder scratch("tarnwick-bench-panels");
    // Dark blue under the panels, so their light cards stand out.
    Process behind({"xmessage", "-bg", "#203880", "-fg", "#203880", "-geometry", "1900x1000+10+60", "behind"}, {},
                   scratch.path() / "behind.log");

    PrivateHome home;
    fs::create_directories(home.root() / "home" / ".ssh");
    std::ofstream(home.root() / "home" / ".ssh" / "config") << "Host nowhere\n  HostName 127.0.0.1\n  Port 1\n";
    fs::create_directories(home.root() / "config" / "com.tarnwick.app");
    std::ofstream(home.root() / "config" / "com.tarnwick.app" / "config.json")
        << R"({"addedIds":["nowhere"],"settings":{"immediate":true}})";
    fs::path png = scratch.path() / "picture.png";
    std::vector<std::uint8_t> rgba(320 * 200 * 4, 180);
    if (!tarnwick::services::image::encode_png_file(png, 320, 200, rgba)) throw std::runtime_error("no picture");
    Process owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()}, {},
                  scratch.path() / "xclip.log");

    auto start = BenchClock::now();
    Program program(home, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    std::optional<WindowInfo> icon;
    if (!poll([&] { return (icon = find_tray_icon()) && icon->width >= 16; }, 30s)) {
      throw std::runtime_error("the tray icon never embedded: " + program.output());
    }
    std::printf("start -> tray icon embedded: %.0f ms\n", ms_since(start));
    // A user's first click comes a moment after the icon appears; the pages load meanwhile.
    std::this_thread::sleep_for(3s);

    std::vector<Sample> first, later;
    int escapes_lost = 0;
    for (int i = 0; i <= reps; ++i) {
      double load = load_average();
      auto clicked = BenchClock::now();
      click_at(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
      std::optional<WindowInfo> at;
      bool painted = poll([&] { return (at = shown("popover")) && light(screen.at(at->x + 33, at->y + 13)); }, 20s);
      if (!painted) {
        screenshot(scratch.path() / "not-painted.png");
        fs::copy_file(scratch.path() / "not-painted.png", fs::temp_directory_path() / "bench-panels-not-painted.png",
                      fs::copy_options::overwrite_existing);
        throw std::runtime_error(
            "the popover's card was not painted" +
            (at ? " in its window at " + std::to_string(at->x) + "," + std::to_string(at->y)
                : std::string(" (no window)")) +
            "; screen in " + (fs::temp_directory_path() / "bench-panels-not-painted.png").string() + "; log:" + [&] {
              std::string log;
              for (const auto& line : home.log_lines()) log += "\n  " + line.level + " " + line.message;
              return log + "\n" + program.output();
            }());
      }
      (i == 0 ? first : later).push_back({ms_since(clicked), load});
      // Closed by Escape; one that is still open after 5 s is a key the page lost: counted, and closed by a
      // click on the icon, so that the next open starts from a closed popover.
      capture({"xdotool", "key", "Escape"});
      if (!poll([] { return !shown("popover"); }, 5s)) {
        ++escapes_lost;
        click_at(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
        poll([] { return !shown("popover"); }, 5s);
      }
      std::this_thread::sleep_for(700ms);
    }

    std::vector<Sample> hud;
    for (int i = 0; i < std::max(1, reps / 2); ++i) {
      double load = load_average();
      // The HUD's card: 300 wide in a 360 × 120 window at the top centre, 6 pixels down.
      auto card = [&] { return hud_card(screen.at(960 - 140, 36 + 14)); };
      auto pressed = BenchClock::now();
      capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
      if (!poll(card, 20s)) throw std::runtime_error("the HUD was not painted: " + program.output());
      hud.push_back({ms_since(pressed), load});
      poll([] { return !shown("hud"); }, 10s);  // the failed beam's card goes after 4.5 s
      std::this_thread::sleep_for(500ms);
    }

    std::printf("\nTarnwick panels, measured on the screen (%d repetitions), %s\n", reps,
                compositor.empty() ? "no compositor" : compositor.c_str());
    print("click -> card painted, first open", first);
    print("click -> card painted, later opens", later);
    print("shortcut -> HUD painted", hud);
    std::printf("  Escape left the popover open        %d of %d times\n", escapes_lost, reps + 1);
    owner.stop(1s);
    behind.stop(1s);
  }
}

}  // namespace
