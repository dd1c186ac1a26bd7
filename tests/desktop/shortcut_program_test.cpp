// The global shortcut of the real program under Xvfb and openbox, pressed with xdotool: the popover shown
// and hidden on a first run, the beam trigger run in the popover with immediate beaming and a host, keys held
// down acting once, set_hotkey moving the shortcut, and keys that another program holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

// Counts every call of the page's beam trigger, whatever the page installs as its own later.
constexpr const char* kBeamSpy = R"js(
  window.__beams = 0;
  Object.defineProperty(window, "twBeam", {
    configurable: true,
    get() { return () => { window.__beams += 1; }; },
    set(_) {},
  });
  return true;
)js";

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

  // The pages register the stored shortcut again as they start (the default one here); a press in between
  // could fall between the clearing and the new registration.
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
