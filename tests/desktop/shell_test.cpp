// The GTK/WebKit shell in this process under Xvfb and openbox: pages from memory under their policy, the
// bridge's replies, what a page may not open, script evaluation, the main queue, the blocking pool, shared
// storage, the drag attribute and the task-bar rule of the application's modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is platform::Status

#include "app/app.hpp"
#include "app/panels.hpp"
#include "platform/blocking.hpp"
#include "shell_harness.hpp"
#include "support/log_capture.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test here changes `harness.options` first if it needs other windows, then hands a body to
// `harness.run`, which builds the shell and calls that body on the main thread as the ready step.
// Questions to a page travel as a script through `eval` and come back as a "report" command, so an
// answer arrives only while the loop is pumped. Native effects such as size, position and task-bar
// state are read back from the X server with the window and `xprop` helpers. A failed ASSERT
// inside a body leaves just that lambda, so the harness still destroys the declared windows and
// exits the shell.
constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// Keys are full paths with the leading slash, and a path that is not here yields no page at all.
// The index page sets one flag from an external script and one from an inline script, so a test
// can tell which of the two the policy let run. Its 40-pixel strip at the top edge is the drag
// handle.
const std::map<std::string, std::string> kPages = {
    {"/index.html",
     "<!doctype html><html><head><meta charset=utf-8><script src=\"/app.js\"></script></head>"
     "<body style=\"margin:0\"><div id=strip data-tarnwick-drag style=\"height:40px;background:#336\"></div>"
     "<script>window.inlineRan = true;</script></body></html>"},
    {"/app.js", "window.externalRan = true;"},
    {"/other.html", "<!doctype html><html><head><meta charset=utf-8></head><body>other</body></html>"},
};

// `desktop` is declared before `harness`, so the session exists before the harness is built and is
// destroyed after it. Inside these tests plain `Shell` is this fixture, which is why the bodies
// write `platform::Shell`.
class Shell : public ::testing::Test {
 protected:
  Shell() : harness(kPages, kPolicy) {
    // Later tests count on this being the first window and on its 366 by 540 size.
    harness.options.windows.push_back(panel_spec("popover", "index.html", 366, 540));
  }
  DesktopSession desktop;
  ShellHarness harness;
};

TEST_F(Shell, ServesPagesOnASecureOriginUnderTheirPolicy) {
  harness.run([&](platform::Shell&) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    // The `!!` makes an unset flag arrive as false; an undefined member would be dropped from the
    // JSON.
    auto facts =
        harness.ask("popover", "({origin: location.origin, secure: isSecureContext, external: !!window.externalRan, "
                               "inline: !!window.inlineRan, bridge: typeof window.__TARNWICK__.invoke})");
    ASSERT_TRUE(facts);
    EXPECT_EQ((*facts)["origin"], "tarnwick://localhost");
    EXPECT_EQ((*facts)["secure"], true);
    EXPECT_EQ((*facts)["external"], true);
    EXPECT_EQ((*facts)["inline"], false) << "the policy header is enforced: no inline script runs";
    EXPECT_EQ((*facts)["bridge"], "function");
    // Both outcomes of the fetch are turned into strings, because a rejected promise would send no
    // report and the question would just run into its time limit.
    auto missing = harness.ask("popover", "fetch('/nowhere.js').then(() => 'loaded', () => 'refused')");
    EXPECT_EQ(missing, "refused");
  });
}

TEST_F(Shell, RepliesResolveWithTheValueOrRejectWithTheBareErrorFromAnyThread) {
  // The return value says whether the command was taken. "report" never gets here, since the
  // harness answers it first.
  harness.set_commands([](platform::Invocation& call) {
    if (call.name == "echo") {
      call.reply.resolve(call.args);
    } else if (call.name == "fail") {
      call.reply.reject("auth");
    } else if (call.name == "later") {
      // The reply is moved into the thread, so it can be resolved after the handler has already
      // returned true.
      std::thread([reply = std::move(call.reply)]() mutable {
        reply.resolve(nlohmann::json{{"from", "worker"}});
      }).detach();
    } else {
      return false;
    }
    return true;
  });
  harness.run([&](platform::Shell&) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    // A rejection is mapped to a value too, so `ask` gets an answer either way. The `typeof` shows
    // whether the page received a bare string or an Error object.
    const auto invoke = [&](const char* call) {
      return harness.ask("popover", std::string("window.__TARNWICK__.invoke(") + call +
                                        ").then((v) => ({ok: v}), (e) => ({no: e, type: typeof e}))");
    };
    EXPECT_EQ(invoke("'echo', {text: 'hôte \"x\" \\\\', list: [1, null]}"),
              nlohmann::json::parse(R"({"ok": {"text": "hôte \"x\" \\", "list": [1, null]}})"));
    EXPECT_EQ(invoke("'fail'"), nlohmann::json::parse(R"({"no": "auth", "type": "string"})"));
    EXPECT_EQ(invoke("'later'"), nlohmann::json::parse(R"({"ok": {"from": "worker"}})"));
    EXPECT_EQ(invoke("'echo'"), nlohmann::json::parse(R"({"ok": {}})")) << "no arguments are an empty object";
    EXPECT_EQ(invoke("'nope', {}"), nlohmann::json::parse(R"({"no": "command nope not found", "type": "string"})"));
  });
}

TEST_F(Shell, NavigationAwayAndNewWindowsAreRefused) {
  harness.run([&](platform::Shell& shell) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    // The second address is in our own origin, so a new window is refused whatever it would show.
    EXPECT_EQ(harness.ask("popover", "[window.open('https://example.com/'), window.open('/other.html')]"),
              nlohmann::json::parse("[null, null]"));
    shell.eval("popover", "location.href = 'https://example.com/';", [](platform::Status) {});
    // A refused navigation gives nothing to wait for, so this is a fixed time in which a wrongly
    // allowed one could take effect.
    pump_for(500ms);
    EXPECT_EQ(harness.ask("popover", "location.href"), "tarnwick://localhost/index.html");
    // Within our own origin a page may move on.
    shell.eval("popover", "location.href = '/other.html';", [](platform::Status) {});
    // A question put while the old page is being replaced may never be answered. Short limits let
    // it be asked again within the ten seconds.
    EXPECT_TRUE(pump_until([&] { return harness.ask("popover", "location.pathname", 500ms) == "/other.html"; }, 10s));
  });
}

TEST_F(Shell, EvaluationReportsAScriptsExceptionAndAMissingWindow) {
  harness.run([&](platform::Shell& shell) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    // The outer optional says that the callback has run, the inner status whether the script
    // succeeded. The callbacks write to these locals, so the body waits for all three before it
    // looks at them.
    std::optional<platform::Status> thrown, fine, missing;
    shell.eval("popover", "throw new Error('boom')", [&](platform::Status s) { thrown = s; });
    shell.eval("popover", "document.title = 'ok'", [&](platform::Status s) { fine = s; });
    shell.eval("nowhere", "1", [&](platform::Status s) { missing = s; });
    ASSERT_TRUE(pump_until([&] { return thrown && fine && missing; }, 10s));
    ASSERT_FALSE(*thrown);
    EXPECT_THAT(thrown->error(), HasSubstr("boom"));
    EXPECT_TRUE(*fine);
    ASSERT_FALSE(*missing);
    EXPECT_THAT(missing->error(), HasSubstr("nowhere"));
  });
}

TEST_F(Shell, TheMainQueueRunsTasksOnTheMainThreadInTheOrderTheyFallDue) {
  harness.run([&](platform::Shell& shell) {
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::string> ran;
    // Atomic because a task run on the wrong thread would write it from there.
    std::atomic<bool> all_on_main{true};
    auto note = [&](std::string name) {
      return [&, name] {
        if (std::this_thread::get_id() != main_thread) all_on_main = false;
        ran.push_back(name);
      };
    };
    // The timers are long enough that the posts below, the worker's thread included, are all queued before
    // either falls due, even on a loaded machine.
    shell.post_after(600ms, note("late"));
    // Queued after "late" but due 300 ms earlier, so the expected order has to come from the due
    // time and not from the order of the calls.
    shell.post_after(300ms, note("soon"));
    shell.post(note("first"));
    // A delay of zero keeps its place among the plain posts, between "first" and "third".
    shell.post_after(0ms, note("second"));
    shell.post(note("third"));
    // Joining at once fixes the worker's place in the queue: after "third", and before the pumping
    // below starts.
    std::thread([&] { shell.post(note("from a worker")); }).join();
    ASSERT_TRUE(pump_until([&] { return ran.size() == 6; }, 5s));
    EXPECT_THAT(ran, ElementsAre("first", "second", "third", "from a worker", "soon", "late"));
    EXPECT_TRUE(all_on_main);
  });
}

TEST_F(Shell, BlockingJobsRunOffTheMainThreadAndAThrowBecomesAFailedOutcome) {
  harness.run([&](platform::Shell& shell) {
    const auto main_thread = std::this_thread::get_id();
    // The completion callbacks post their assignment to the main queue, so these are written on
    // the thread that reads them in `pump_until`, whichever thread the callback itself runs on.
    std::optional<platform::Outcome<std::string>> named, thrown;
    platform::run_blocking(
        shell, "beam-job",
        [&] {
          // Linux thread names hold at most 15 characters and a terminator, so "beam-job" is read
          // back whole.
          char name[32] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          return std::string(name) + (std::this_thread::get_id() == main_thread ? " on main" : " off main");
        },
        [&](platform::Outcome<std::string> outcome) { shell.post([&, outcome] { named = outcome; }); });
    // The return type is spelled out because a lambda that just throws would be deduced as
    // returning void.
    platform::run_blocking(
        shell, "failing-job", []() -> std::string { throw std::runtime_error("no clipboard"); },
        [&](platform::Outcome<std::string> outcome) { shell.post([&, outcome] { thrown = outcome; }); });
    ASSERT_TRUE(pump_until([&] { return named && thrown; }, 5s));
    ASSERT_TRUE(*named);
    // The first star opens the optional, the second the outcome.
    EXPECT_EQ(**named, "beam-job off main");
    EXPECT_FALSE(*thrown);
  });
}

TEST_F(Shell, WindowsShareOneOriginAndOnePersistentStorage) {
  harness.options.windows.push_back(panel_spec("hud", "other.html", 360, 120, false));
  // Copied now because `run` moves the options away, and the path is needed again after it
  // returns.
  std::filesystem::path data = harness.options.data_dir;
  harness.run([&](platform::Shell&) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    ASSERT_TRUE(harness.wait_for_page("hud"));
    harness.ask("popover", "localStorage.setItem('tarnwick.config.v1', '{\"a\":1}')");
    // Each page has a web process of its own; the write reaches the other one shortly after.
    EXPECT_TRUE(pump_until(
        [&] { return harness.ask("hud", "localStorage.getItem('tarnwick.config.v1')", 1s) == "{\"a\":1}"; }, 10s));
  });
  // Checked after the shell has exited and its windows are gone: the storage folder stays on disk.
  EXPECT_TRUE(std::filesystem::exists(data / "web-data"));
}

TEST_F(Shell, TheDragAttributeMovesTheWindow) {
  harness.run([&](platform::Shell& shell) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    ASSERT_TRUE(shell.make_panel("popover"));
    ASSERT_TRUE(shell.set_position("popover", 200, 200));
    shell.show_panel("popover");
    std::optional<std::uint64_t> id;
    // Being viewable is not enough: the press below uses screen coordinates, so the window must
    // have reached x = 200 first.
    ASSERT_TRUE(pump_until(
        [&] {
          id = find_window_by_role("popover");
          auto info = id ? window_info(*id) : std::nullopt;
          return info && info->viewable && info->x == 200;
        },
        10s));
    pump_for(500ms);
    // Press on the strip, move, release: xdotool runs beside the loop, which must keep turning meanwhile.
    std::thread drag([] {
      // With the window at 200,200 this point is 50 across and 15 down inside it, within the
      // 40-pixel strip.
      capture({"xdotool", "mousemove", "250", "215", "mousedown", "1"});
      std::this_thread::sleep_for(300ms);
      // Ten steps take the pointer from 250,215 to 550,415, which is 300 right and 200 down. A
      // window that follows fully would go from 200,200 to 500,400, so the limits of 400 and 300
      // leave some slack.
      for (int step = 1; step <= 10; ++step) {
        capture({"xdotool", "mousemove", std::to_string(250 + 30 * step), std::to_string(215 + 20 * step)});
        std::this_thread::sleep_for(30ms);
      }
      capture({"xdotool", "mouseup", "1"});
    });
    bool moved = pump_until(
        [&] {
          auto info = window_info(*id);
          return info && info->x > 400 && info->y > 300;
        },
        10s);
    // The wait can end while the thread is still sending steps. Joining lets it release the button
    // before the window is destroyed, and a `std::thread` destroyed unjoined would end the test
    // program.
    drag.join();
    EXPECT_TRUE(moved);
  });
}

TEST_F(Shell, AFixedSizeWindowTakesTheSizeItIsGivenHiddenOrShown) {
  harness.run([&](platform::Shell& shell) {
    // The window is still hidden here, so its size must be known before it is first shown.
    EXPECT_EQ(shell.outer_size("popover"), (platform::PhysicalSize{366, 540}));
    ASSERT_TRUE(shell.make_panel("popover"));
    ASSERT_TRUE(shell.set_size("popover", 366, 300));
    EXPECT_EQ(shell.outer_size("popover"), (platform::PhysicalSize{366, 300}));
    shell.show_panel("popover");
    std::optional<std::uint64_t> id;
    // The assignment comes first in the `&&`, so `window_info` is not asked about an empty id.
    ASSERT_TRUE(pump_until([&] { return (id = find_window_by_role("popover")) && window_info(*id)->viewable; }, 10s));
    EXPECT_EQ(window_info(*id)->height, 300);
    // A fractional height is accepted and ends as whole pixels: 612.4 becomes 612.
    ASSERT_TRUE(shell.set_size("popover", 366, 612.4));
    EXPECT_TRUE(pump_until([&] { return window_info(*id)->height == 612; }, 5s));
    // A height that is not a number must come back as a failed status.
    EXPECT_FALSE(shell.set_size("popover", 366, std::numeric_limits<double>::quiet_NaN()));
  });
}

TEST_F(Shell, MonitorsSizesAndPositionsAreInPhysicalPixelsAtScaleTwo) {
  harness.options.windows.front().height = 200;
  harness.run([&](platform::Shell& shell) {
    GdkDisplay* display = gdk_display_get_default();
    // From here one logical pixel is two physical ones: the 366 by 200 window measures 732 by 400,
    // while the monitor stays 1920 by 1080 and reports scale 2.
    gdk_x11_display_set_window_scale(display, 2);
    EXPECT_EQ(shell.primary_monitor(),
              (platform::Monitor{0, 0, 1920, 1080, 2.0, platform::ScreenRect{0, 0, 1920, 1080}}));
    EXPECT_EQ(shell.outer_size("popover"), (platform::PhysicalSize{732, 400}));
    // The real application code places the panel here, so its arithmetic is checked against the X
    // server and not just the shell's own figures.
    app::App app(shell);
    app::configure_popover_panel(app);
    app::show_panel(app);
    std::optional<WindowInfo> info;
    EXPECT_TRUE(pump_until(
        [&] {
          auto id = find_window_by_role("popover");
          info = id ? window_info(*id) : std::nullopt;
          return info && info->viewable;
        },
        10s));
    ASSERT_TRUE(info);
    // The right bound 1920 - 732 - 8 and 26 × 2 from the top, as the X server counts them.
    EXPECT_EQ(info->x, 1180);
    EXPECT_EQ(info->y, 52);
    EXPECT_EQ(info->width, 732);
    EXPECT_EQ(info->height, 400);
    // The window goes while the scale is still 2, and then the scale is put back because the
    // display serves later tests in this process as well. The harness destroys the same label
    // again after the body.
    shell.destroy("popover");
    gdk_x11_display_set_window_scale(display, 1);
  });
}

TEST_F(Shell, OrdinaryWindowsLeaveTheTaskBarInMenuBarOnlyMode) {
  platform::WindowSpec prefs;
  prefs.label = "preferences";
  prefs.url = "other.html";
  prefs.title = "Tarnwick Preferences";
  prefs.width = 400;
  prefs.height = 300;
  harness.run([&](platform::Shell& shell) {
    ASSERT_TRUE(shell.create_window(prefs));
    ASSERT_FALSE(shell.create_window(prefs)) << "one window per label";
    std::optional<std::uint64_t> id;
    // Reads the property anew at each call, and takes `id` by reference because it is set further
    // down. A window counts as in the task bar when the skip state is absent.
    const auto in_task_bar = [&] {
      std::string state = capture({"xprop", "-id", std::to_string(*id), "_NET_WM_STATE"});
      return state.find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos;
    };
    ASSERT_TRUE(
        pump_until([&] { return (id = find_window_by_role("preferences")) && window_info(*id)->viewable; }, 10s));
    shell.set_app_mode(platform::AppMode::MenuBarOnly);
    // The state is polled because the change reaches the X server some time after the call
    // returns.
    EXPECT_TRUE(pump_until([&] { return !in_task_bar(); }, 5s));
    shell.set_app_mode(platform::AppMode::Regular);
    EXPECT_TRUE(pump_until(in_task_bar, 5s));
    // The harness removes just the windows declared in its options, so one created in the body has
    // to be destroyed here.
    shell.destroy("preferences");
    EXPECT_FALSE(shell.has_window("preferences"));
  });
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// Every WebKit web process this test program started: the pages of its views.
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  for (const ProcessEntry& process : list_processes()) {
    // The kernel cuts process names to 15 characters, which turns the 16 of WebKitWebProcess into
    // this prefix. Zombies are skipped: they have ended but keep their entry until they are
    // reaped.
    if (process.parent == ::getpid() && process.command.starts_with("WebKitWebProces") && process.state != "Z") {
      found.push_back(process.pid);
    }
  }
  return found;
}

TEST_F(Shell, AViewWhoseWebProcessEndsIsLoggedAndLoadedAgain) {
  harness.options.windows.push_back(panel_spec("hud", "other.html", 360, 120, false));
  // Created before the run, so the warning logged during it can be found.
  LogTail log;
  harness.run([&](platform::Shell&) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    ASSERT_TRUE(harness.wait_for_page("hud"));
    // An assignment gives its value, so this both sets the marker and proves it was set. It lives
    // on the page's `window` object and is lost with that page.
    ASSERT_EQ(harness.ask("popover", "window.before = 'the crash'"), "the crash");
    auto processes = own_web_processes();
    ASSERT_FALSE(processes.empty());
    // This ends the processes of both windows, so each has to recover: the popover is checked by
    // its log line and its lost marker, the hud by its text.
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
    EXPECT_TRUE(pump_until(
        [&] { return log.has("WARN", "web process of the popover window crashed; reloading its page"); }, 20s));
    // A new page, not a blank window: it answers, and knows nothing of the page before it.
    EXPECT_TRUE(pump_until([&] { return harness.ask("popover", "typeof window.before", 1s) == "undefined"; }, 30s));
    EXPECT_TRUE(pump_until([&] { return harness.ask("hud", "document.body.textContent", 1s) == "other"; }, 30s));
  });
}

// The environment a process started with, one "NAME=value" entry per element.
std::vector<std::string> environment_of(pid_t pid) {
  // This holds the environment as it was when the process was started, so later changes inside
  // that process do not show. The entries are separated by NUL bytes, hence the delimiter below. A
  // file that cannot be opened gives an empty list.
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(file, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The web processes take their allocator and script-engine settings from the program's environment as they
// start; a value the user set must reach them unchanged.
TEST_F(Shell, WebProcessesStartWithTheMemorySettingsAndKeepTheUsersOwn) {
  const char* before = std::getenv("MALLOC_ARENA_MAX");
  // Copied into a string because the `setenv` that follows may invalidate the pointer from
  // `getenv`.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("MALLOC_ARENA_MAX", "3", 1);
  harness.run([&](platform::Shell&) {
    ASSERT_TRUE(harness.wait_for_page("popover"));
    auto processes = own_web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) {
      // The 3 plays the user's own value and must survive. This test does not set the other three,
      // and `IsSupersetOf` ignores whatever else the environment holds.
      EXPECT_THAT(environment_of(pid), ::testing::IsSupersetOf({"MALLOC_ARENA_MAX=3", "MALLOC_MMAP_THRESHOLD_=262144",
                                                                "JSC_largeHeapSize=4194304", "JSC_useDFGJIT=false"}))
          << "web process " << pid;
    }
  });
  // Puts the variable back as it was, and removes it if it was unset, since the environment is
  // shared by all tests in this process.
  if (saved) {
    ::setenv("MALLOC_ARENA_MAX", saved->c_str(), 1);
  } else {
    ::unsetenv("MALLOC_ARENA_MAX");
  }
}

}  // namespace
}  // namespace tarnwick::testing
