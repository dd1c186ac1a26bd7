// The global shortcut of the real program under Xvfb and openbox, pressed with xdotool: the popover shown
// and hidden on a first run, the beam trigger run in the popover with immediate beaming and a host, keys held
// down acting once, set_hotkey moving the shortcut, and keys that another program holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_processes.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"

// Last, for their Xlib macros.
#include "recorded_key_presses.hpp"
#include "shortcut_key_holder.hpp"
#include "x_fence.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kFirstRunToggle = "shortcut pressed → toggle popover (immediate=true, has_host=false)";

// Counts every call of the page's beam trigger, whatever the page installs as its own later; each call takes
// the press, as the page's own trigger does.
constexpr const char* kBeamSpy = R"js(
  window.__beams = 0;
  Object.defineProperty(window, "twBeam", {
    configurable: true,
    get() { return () => { window.__beams += 1; return true; }; },
    set(_) {},
  });
  return true;
)js";

// A page still starting, as far as the shortcut can tell: no beam trigger until window.__ready is set. The
// calls that reach the trigger from then on are counted in window.__beams.
constexpr const char* kPageNotReadyYet = R"js(
  window.__ready = false;
  window.__beams = 0;
  Object.defineProperty(window, "twBeam", {
    configurable: true,
    get() { return window.__ready ? () => { window.__beams += 1; return true; } : undefined; },
    set(_) {},
  });
  return true;
)js";

// A page that starts over at the first look at its beam trigger, and has none to give then: the native side's
// offer of a press reloads it. Its own trigger, once React installs it, is ignored in this document; the new
// document has its own.
constexpr const char* kReloadAtThePress = R"js(
  window.__reloadedAtThePress = false;
  Object.defineProperty(window, "twBeam", {
    configurable: true,
    get() {
      if (!window.__reloadedAtThePress) {
        window.__reloadedAtThePress = true;
        location.reload();
      }
      return undefined;
    },
    set(_) {},
  });
  return true;
)js";

// When a process started, in clock ticks since the machine booted (field 22 of /proc/<pid>/stat).
unsigned long long started_at(pid_t pid) {
  const std::optional<ProcStat> stat = proc_stat(pid);
  return stat ? stat->started : 0;
}

// The popover's web process: the program's first one, since the popover's view is made and loaded first.
std::optional<pid_t> popover_web_process(pid_t program) {
  std::vector<ProcessEntry> all = list_processes();
  std::vector<pid_t> tree{program};
  std::optional<pid_t> first;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const ProcessEntry& process : all) {
      if (process.parent != tree[i] || process.state == "Z") continue;
      tree.push_back(process.pid);
      if (process.command.starts_with("WebKitWebProc") && (!first || started_at(process.pid) < started_at(*first))) {
        first = process.pid;
      }
    }
  }
  return first;
}

// True once the window's area on the screen shows a painted page: more colours than a blank window has.
bool shows_a_painted_page(std::uint64_t id, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        auto info = window_info(id);
        if (!info) return false;
        std::string area = std::to_string(info->width) + "x" + std::to_string(info->height) + "+" +
                           std::to_string(info->x) + "+" + std::to_string(info->y);
        std::string colours = capture({"convert", "x:root", "-crop", area, "+repage", "-format", "%k", "info:"});
        return !colours.empty() && std::stoul(colours) > 16;
      },
      limit);
}

// Records the keys the page is handed, in window.__keys.
constexpr const char* kKeySpy = R"js(
  window.__keys = [];
  window.addEventListener("keydown", (e) => window.__keys.push(e.key), true);
  return true;
)js";

class ShortcutInTheProgram : public ::testing::Test {
 protected:
  void store_config(std::string_view text) {
    std::filesystem::path folder = home.root() / "config" / "com.tarnwick.app";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << text;
  }

  // The pages register the stored shortcut again as they start (the default one here): once the popover's
  // page has, it has started, and what a test sets up in it stays.
  void wait_for_the_pages() {
    ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "global shortcut set to 'Cmd+Shift+7'"); }, 30s))
        << "the popover page did not register its shortcut";
  }

  static void keys(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    int status = -1;
    capture(args, &status);
    ASSERT_EQ(status, 0);
  }

  static bool popover_viewable() {
    auto id = find_window_by_role("popover");
    auto info = id ? window_info(*id) : std::nullopt;
    return info && info->viewable;
  }

  std::size_t count(std::string_view level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& line : home.log_lines()) n += line.level == level && line.message == message;
    return n;
  }

  // With a tray: without one the program shows its popover at start, and the first press would hide it.
  DesktopSession desktop{{.tray = true}};
  PrivateHome home;
};

TEST_F(ShortcutInTheProgram, OnAFirstRunItShowsAndHidesThePopover) {
  Program program(home);
  wait_for_the_pages();
  keys({"key", "ctrl+shift+7"});
  ASSERT_TRUE(eventually(popover_viewable, 10s)) << program.output();
  EXPECT_EQ(count("INFO", kFirstRunToggle), 1u);
  EXPECT_TRUE(eventually([] { return focused_window() == find_window_by_role("popover"); }, 5s))
      << "the popover has the keyboard once the keys are up";

  // The keys take the focus from the popover while they are down; that must not count as the user leaving it.
  keys({"key", "ctrl+shift+7"});
  EXPECT_TRUE(eventually([] { return !popover_viewable(); }, 10s)) << program.output();
  EXPECT_EQ(count("INFO", kFirstRunToggle), 2u);
}

TEST_F(ShortcutInTheProgram, KeysHeldDownActOnce) {
  DrivenProgram program(home);
  wait_for_the_pages();
  ASSERT_EQ(program.execute(kKeySpy), true);
  RecordedKeyPresses presses_of_7(XK_7);
  keys({"keydown", "ctrl+shift+7"});
  // Held until the server has repeated the 7 (after its auto-repeat delay).
  ASSERT_TRUE(eventually([&] { return presses_of_7.count() >= 3; }, 10s)) << "the held key never repeated";
  keys({"keyup", "7"});
  keys({"keyup", "ctrl+shift"});
  ASSERT_TRUE(eventually(popover_viewable, 10s)) << program.driver_output();
  // A key typed into the popover reaches the program after everything the held keys sent: once the page has
  // it, every repeat has been dealt with.
  ASSERT_TRUE(eventually([] { return focused_window() == find_window_by_role("popover"); }, 5s));
  keys({"key", "shift"});
  ASSERT_TRUE(eventually([&] { return program.execute("return window.__keys.includes('Shift');") == true; }, 5s));
  EXPECT_EQ(count("INFO", kFirstRunToggle), 1u);
  EXPECT_TRUE(popover_viewable());
}

TEST_F(ShortcutInTheProgram, WithImmediateBeamingAndAHostItRunsTheBeamTriggerInstead) {
  store_config(R"({"addedIds":["web"],"settings":{"immediate":true}})");
  DrivenProgram program(home);
  wait_for_the_pages();
  ASSERT_EQ(program.execute(kBeamSpy), true);

  keys({"key", "ctrl+shift+7"});
  EXPECT_TRUE(eventually([&] { return program.execute("return window.__beams;") == 1; }, 10s));
  EXPECT_TRUE(home.log_has("INFO", "shortcut pressed → immediate beam"));
  auto popover = find_window_by_role("popover");
  ASSERT_TRUE(popover);
  ASSERT_TRUE(x_fence(*popover, 5s)) << "a popover the press had shown would be on the screen now";
  EXPECT_FALSE(popover_viewable()) << "the native side leaves the popover to the page";
  EXPECT_EQ(program.execute("return window.__beams;"), 1);
}

TEST_F(ShortcutInTheProgram, APressThePageCannotTakeYetIsActedOnOnceWhenItCan) {
  store_config(R"({"addedIds":["web"],"settings":{"immediate":true}})");
  DrivenProgram program(home);
  wait_for_the_pages();
  ASSERT_EQ(program.execute(kPageNotReadyYet), true);

  keys({"key", "ctrl+shift+7"});
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "shortcut press waits for the popover's page"); }, 10s))
      << program.driver_output();
  EXPECT_EQ(program.execute("return window.__beams;"), 0);

  ASSERT_EQ(program.execute("window.__ready = true; return true;"), true);
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "shortcut press taken by the popover's page"); }, 10s))
      << "the press was kept, but never handed to the page once it could take it";
  EXPECT_EQ(program.execute("return window.__beams;"), 1);

  // The next press is one of its own and reaches the page at once; the first one is not handed over again.
  keys({"key", "ctrl+shift+7"});
  ASSERT_TRUE(eventually([&] { return program.execute("return window.__beams;") == 2; }, 10s));
  EXPECT_EQ(count("INFO", "shortcut pressed → immediate beam"), 2u);
  EXPECT_EQ(count("INFO", "shortcut press waits for the popover's page"), 1u);
  EXPECT_EQ(count("INFO", "shortcut press taken by the popover's page"), 1u);
}

TEST_F(ShortcutInTheProgram, APressWhileThePopoversPageLoadsAgainAfterItsWebProcessEndedIsNotLost) {
  store_config(R"({"addedIds":["web"],"settings":{"immediate":true}})");
  Program program(home);
  wait_for_the_pages();
  auto web = popover_web_process(program.process().pid());
  ASSERT_TRUE(web) << "no web process under the program";
  ASSERT_EQ(::kill(*web, SIGKILL), 0);

  // At once, while the page is loaded again: with no picture on the clipboard, the page's trigger shows the
  // popover.
  keys({"key", "ctrl+shift+7"});
  // The window manager's tree is walked while the ended web process's windows go away, and a walk that meets
  // a window as it is destroyed finds nothing: look until the popover's window is seen.
  std::optional<std::uint64_t> popover;
  ASSERT_TRUE(eventually([&] { return (popover = find_window_by_role("popover")).has_value(); }, 10s));
  ASSERT_TRUE(eventually(popover_viewable, 30s)) << "the press was lost; the program's output:\n"
                                                 << program.output() << "\nits log:" << home.log_text();
  EXPECT_TRUE(shows_a_painted_page(*popover, 10s)) << "the popover is on the screen but shows no page";
  EXPECT_TRUE(home.log_has("WARN", "web process of the popover window crashed; reloading its page"));
  EXPECT_EQ(count("INFO", "shortcut pressed → immediate beam"), 1u);
}

TEST_F(ShortcutInTheProgram, APressRightAfterThePopoversPageReloadsItselfIsNotLost) {
  store_config(R"({"addedIds":["web"],"settings":{"immediate":true}})");
  DrivenProgram program(home);
  wait_for_the_pages();
  auto popover = find_window_by_role("popover");
  ASSERT_TRUE(popover);

  // The page starts over, as after a settings change, just as the press reaches it: the first look at its
  // trigger reloads it and finds none. The press then meets the page between two documents and the new one
  // before it has its trigger, whatever the machine's speed; a test that reloaded first and polled for the new
  // page could come too late, as the new page installs its trigger within a fraction of a second.
  ASSERT_EQ(program.execute(kReloadAtThePress), true);
  keys({"key", "ctrl+shift+7"});
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "shortcut press waits for the popover's page"); }, 10s))
      << "the press did not find the page starting over";
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "shortcut press taken by the popover's page"); }, 30s))
      << "the press was lost in the reload";

  // With no picture on the clipboard the new page's trigger shows the popover.
  ASSERT_TRUE(eventually(popover_viewable, 30s)) << "the press was lost";
  EXPECT_TRUE(shows_a_painted_page(*popover, 10s)) << "the popover is on the screen but shows no page";
  EXPECT_EQ(program.execute("return window.__reloadedAtThePress;"), nullptr) << "the page never started over";
  EXPECT_EQ(count("INFO", "shortcut pressed → immediate beam"), 1u);
}

TEST_F(ShortcutInTheProgram, SetHotkeyMovesTheShortcut) {
  DrivenProgram program(home);
  wait_for_the_pages();
  auto set = program.invoke("set_hotkey", {{"accelerator", "Ctrl+Alt+K"}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(set.value, nullptr);
  EXPECT_TRUE(home.log_has("INFO", "global shortcut set to 'Ctrl+Alt+K'"));

  // The old keys, then the new ones: by the time the second press has acted, the first would have.
  keys({"key", "ctrl+shift+7"});
  keys({"key", "ctrl+alt+k"});
  EXPECT_TRUE(eventually(popover_viewable, 10s));
  EXPECT_EQ(count("INFO", kFirstRunToggle), 1u) << "the default no longer fires";
}

TEST_F(ShortcutInTheProgram, KeysThatAnotherProgramHoldsMakeSetHotkeyFailAndKeepTheDefault) {
  KeyHolder other(XK_k, ControlMask | Mod1Mask);
  DrivenProgram program(home);
  wait_for_the_pages();
  auto set = program.invoke("set_hotkey", {{"accelerator", "Ctrl+Alt+K"}});
  ASSERT_FALSE(set.ok);
  EXPECT_EQ(set.value,
            (nlohmann::json{{"error", "the shortcut \"Ctrl+Alt+K\" is taken: another program holds these keys"},
                            {"inForce", "CmdOrCtrl+Shift+7"}}))
      << "the page learns what is in force instead";
  EXPECT_TRUE(home.log_has("ERROR",
                           "set_hotkey 'Ctrl+Alt+K' failed: the shortcut \"Ctrl+Alt+K\" is taken: another program "
                           "holds these keys — fell back to CmdOrCtrl+Shift+7"));

  keys({"key", "ctrl+shift+7"});
  EXPECT_TRUE(eventually(popover_viewable, 10s)) << "the default is in force again";
}

}  // namespace
}  // namespace tarnwick::testing
