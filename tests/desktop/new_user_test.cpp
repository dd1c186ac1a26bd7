// A new user's first hour with the real program: a desktop with a window manager, a compositor and a tray,
// the loopback sshd as the user's one host in ~/.ssh/config, the real pages in the real web views (driven by
// WebKitWebDriver through the popover's page) and xdotool for the tray icon, its menu and the shortcut.
// Every step leaves a screenshot of the whole screen in the build folder's artifacts/new_user/, for a person to
// look at when a step fails; each is taken once the window it is about shows its content and holds still.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"
#include "support/screen_pixels.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<std::string> environment_value(const Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return value;
  }
  return std::nullopt;
}

fs::path artifacts() {
  fs::path folder = fs::path(TARNWICK_ARTIFACTS_DIR) / "new_user";
  fs::create_directories(folder);
  return folder;
}

// How an area of the screen looks: how many colours it holds, and all its pixels.
struct Look {
  std::size_t colours = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
};

// Read straight from the X server: a few milliseconds, where a grab through ImageMagick took most of a second
// on a loaded machine, and each step takes several.
Look look_at(const ScreenReader& screen, const WindowInfo& area) {
  Look look;
  // The part of the window on the screen: a popover opened from an icon at the screen's end has its
  // transparent margin past the edge.
  const int left = std::max(area.x, 0), top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, screen.width()),
            bottom = std::min(area.y + area.height, screen.height());
  for (const Rgb& pixel : screen.area(left, top, right - left, bottom - top)) {
    look.pixels.push_back(static_cast<std::uint32_t>(pixel.r << 16 | pixel.g << 8 | pixel.b));
  }
  look.colours = std::unordered_set<std::uint32_t>(look.pixels.begin(), look.pixels.end()).size();
  return look;
}

// True once `area` shows painted content: more than a handful of colours (a window that has not painted yet,
// or is still fully transparent, is one flat colour). Then, so that the picture is of a finished frame rather
// than one halfway through a fade or a transition (the pages' run up to 0.6 s), up to `settle` more for the
// same pixels over 0.4 s; content that keeps moving (a progress lane, an animated mark) is taken as it is
// after that.
bool shows_content(const WindowInfo& area, std::chrono::milliseconds limit, std::chrono::milliseconds settle = 1500ms) {
  constexpr std::size_t kFlat = 16;
  constexpr auto kStill = 400ms;
  const ScreenReader screen;
  Look first;
  if (!eventually([&] { return (first = look_at(screen, area)).colours > kFlat; }, limit)) return false;
  std::vector<std::uint32_t> previous = std::move(first.pixels);
  auto unchanged_since = std::chrono::steady_clock::now();
  eventually(
      [&] {
        Look look = look_at(screen, area);
        if (look.pixels != previous) {
          previous = std::move(look.pixels);
          unchanged_since = std::chrono::steady_clock::now();
          return false;
        }
        return std::chrono::steady_clock::now() - unchanged_since >= kStill;
      },
      settle);
  return true;
}

// A 64 × 48 picture in four coloured quarters, so that a landed file can be compared pixel for pixel.
fs::path make_picture(const fs::path& png) {
  int status = 0;
  capture({"convert", "-size", "32x24", "xc:#d0302a", "-size", "32x24", "xc:#2a8fd0", "+append", "(", "-size", "32x24",
           "xc:#30b050", "-size", "32x24", "xc:#f0c020", "+append", ")", "-append", "PNG32:" + png.string()},
          &status);
  if (status != 0) throw std::runtime_error("convert could not make the picture");
  return png;
}

// The pixels of a picture as ImageMagick sees them (one text line per pixel), to compare two files.
std::string pixels(const fs::path& png) { return capture({"convert", png.string(), "-alpha", "off", "txt:-"}); }

// The visible trayer window with the largest width: it grows to take an embedded icon. The panel that holds
// the icons is named "panel" of class "trayer", so the search goes by class, not by name.
std::optional<WindowInfo> tray_area() {
  std::optional<WindowInfo> best;
  std::string ids = capture({"xdotool", "search", "--onlyvisible", "--class", "^trayer$"});
  std::size_t start = 0;
  while (start < ids.size()) {
    std::size_t end = ids.find('\n', start);
    if (end == std::string::npos) end = ids.size();
    std::string id = ids.substr(start, end - start);
    start = end + 1;
    if (id.empty()) continue;
    auto info = window_info(std::stoull(id));
    if (info && info->viewable && (!best || info->width > best->width)) best = info;
  }
  return best;
}

bool tray_icon_embedded() {
  auto area = tray_area();
  return area && area->width >= 16 && area->height >= 16;
}

// The open menu: GTK's popup menus are override-redirect windows of the program's class.
std::optional<WindowInfo> open_menu() {
  std::string ids = capture({"xdotool", "search", "--onlyvisible", "--class", "^tarnwick$"});
  std::optional<WindowInfo> menu;
  std::size_t start = 0;
  while (start < ids.size()) {
    std::size_t end = ids.find('\n', start);
    if (end == std::string::npos) end = ids.size();
    std::string id = ids.substr(start, end - start);
    start = end + 1;
    if (id.empty()) continue;
    std::string type = capture({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
    if (type.find("POPUP_MENU") == std::string::npos && type.find("DROPDOWN_MENU") == std::string::npos) continue;
    auto info = window_info(std::stoull(id));
    if (info && info->viewable) menu = info;
  }
  return menu;
}

class NewUser : public ::testing::Test {
 protected:
  NewUser() {
    // The user's own ~/.ssh/config names the test host; the PATH wrappers reach it.
    fs::path home_folder = *environment_value(home.environment(), "HOME");
    fs::create_directories(home_folder / ".ssh");
    fs::copy_file(sshd.ssh_config(), home_folder / ".ssh" / "config", fs::copy_options::overwrite_existing);
    beams = sshd.make_folder("beams");
    program = std::make_unique<DrivenProgram>(home);
  }

  ~NewUser() override {
    if (clipboard_owner) clipboard_owner->stop(1s);
  }

  // A screenshot of the screen once `subject` (the window the step is about) shows its content: a page
  // paints a moment after it reports itself loaded, and panels fade in.
  void snap(std::string_view step, const std::optional<WindowInfo>& subject) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path picture = artifacts() / (std::string(info->name()) + "-" + std::string(step) + ".png");
    if (!subject) {
      std::cerr << "[  WARNING ] " << step << ": the window to show is not on screen\n";
      screenshot(picture);
      return;
    }
    // A window that is mapped but never paints is a fault a user would see (the panels come on the screen
    // painted); the picture is taken all the same, so that it shows the blank.
    EXPECT_TRUE(shows_content(*subject, 5s)) << step << ": the window is on screen but never showed its content";
    screenshot(picture);
  }
  // The same for one of the program's windows, by role ("popover", "hud", "preferences").
  void snap(std::string_view step, std::string_view role) {
    auto id = visible(role);
    snap(step, id ? window_info(*id) : std::nullopt);
  }

  // True once `script` (an expression) is truthy in the popover's page.
  bool page_shows(const std::string& expression, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return program->execute("return !!(" + expression + ");") == true; }, limit);
  }

  // Clicks the first button whose text holds the translation of `key`; false when there is none.
  bool click_button(std::string_view key) {
    std::string script = R"js(
      const text = window.t(key);
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.includes(text));
      if (!button) return false;
      button.click();
      return true;)js";
    return eventually(
        [&] {
          auto value = program->execute("const key = " + nlohmann::json(key).dump() + ";" + script);
          return value == true;
        },
        10s);
  }

  // A screenshot of the HUD once its page shows `phase`; later scripts run in the popover's page again.
  void snap_hud(std::string_view step, std::string_view phase) {
    ASSERT_TRUE(switch_to_page("/hud.html"));
    EXPECT_TRUE(page_shows("document.querySelector('.hud[data-phase=" + std::string(phase) + "]')"))
        << "the HUD never showed " << phase << ": " << page_text();
    ASSERT_TRUE(switch_to_page("/index.html"));
    snap(step, "hud");
  }

  // Later scripts run in the page `path` ("/index.html" is the popover's); false when no window shows it.
  bool switch_to_page(std::string_view path) {
    for (const std::string& handle : program->window_handles()) {
      program->switch_to_window(handle);
      if (program->execute("return location.pathname;") == std::string(path)) return true;
    }
    return false;
  }

  std::string page_text() { return program->execute("return document.body.innerText;").get<std::string>(); }

  std::optional<std::uint64_t> visible(std::string_view role) {
    auto id = find_window_by_role(role);
    if (!id) return std::nullopt;
    auto info = window_info(*id);
    return info && info->viewable ? id : std::nullopt;
  }

  // The first run, as the user goes through it in the popover: welcome, the host from ~/.ssh/config, its
  // connection test, finish.
  void go_through_first_run() {
    ASSERT_TRUE(program->invoke("show_popover").ok);
    ASSERT_TRUE(eventually([&] { return visible("popover").has_value(); }, 10s));
    ASSERT_TRUE(page_shows("document.querySelector('.ob-welcome')")) << page_text();
    snap("1-welcome", "popover");
    ASSERT_TRUE(click_button("ob.getStarted"));

    // The host list offers the alias of ~/.ssh/config.
    std::string alias(LoopbackSshd::kAlias);
    ASSERT_TRUE(page_shows("document.body.innerText.includes('" + alias + "')")) << page_text();
    snap("2-choose-host", "popover");
    ASSERT_EQ(program->execute(R"js(
      const row = [...document.querySelectorAll("button, [role=option], li")]
          .find((e) => e.textContent.trim().startsWith(")js" +
                               alias + R"js(") && e.offsetParent);
      if (!row) return false;
      row.click();
      return true;)js"),
              true)
        << page_text();

    ASSERT_TRUE(page_shows("document.querySelector('.ob-testrow--idle')")) << page_text();
    ASSERT_TRUE(click_button("ob.test"));
    ASSERT_TRUE(page_shows("document.querySelector('.ob-testrow--ok')", 20s))
        << "the connection test did not pass: " << page_text();
    snap("3-connection-tested", "popover");
    ASSERT_TRUE(click_button("ob.startUsing"));

    // The finished set-up reaches config.json with the host added.
    fs::path config =
        fs::path(*environment_value(home.environment(), "XDG_CONFIG_HOME")) / "com.tarnwick.app" / "config.json";
    ASSERT_TRUE(eventually(
        [&] {
          if (!fs::exists(config)) return false;
          auto doc = nlohmann::json::parse(read_file(config), nullptr, false);
          return doc.is_object() &&
                 doc.value("addedIds", nlohmann::json::array()).dump().find(alias) != std::string::npos;
        },
        10s))
        << (fs::exists(config) ? read_file(config) : "no config.json");
    EXPECT_TRUE(page_shows("!document.querySelector('.ob-welcome') && !document.querySelector('.ob-testrow')"))
        << page_text();
    snap("4-finished", "popover");
  }

  // Points the host's folder at `folder`, as the host drawer in Preferences does: the document in the pages'
  // shared storage, its event for the open pages, and the native side's copy.
  void set_host_folder(const fs::path& folder) {
    nlohmann::json result = program->execute(
        R"js(
      const doc = JSON.parse(localStorage.getItem("tarnwick.config.v1"));
      doc.folders = { ...(doc.folders || {}), [")js" +
        std::string(LoopbackSshd::kAlias) + R"js("]: )js" + nlohmann::json(folder.string()).dump() + R"js( };
      localStorage.setItem("tarnwick.config.v1", JSON.stringify(doc));
      window.dispatchEvent(new CustomEvent("tw:config", { detail: doc }));
      window.__TARNWICK__.invoke("set_config", { value: doc });
      return true;)js");
    ASSERT_EQ(result, true);
  }

  // Serves `png` as the clipboard's image until the next owner takes it.
  void put_on_clipboard(const fs::path& png) {
    if (clipboard_owner) clipboard_owner->stop(1s);
    clipboard_owner = std::make_unique<Process>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
        Environment{}, home.root() / "xclip.log");
    ASSERT_TRUE(eventually([] { return clipboard_offers("image/png"); }, 5s));
  }

  void press_shortcut() {
    int status = -1;
    capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"}, &status);
    ASSERT_EQ(status, 0) << "xdotool could not press the shortcut";
  }

  // Where the keyboard's focus is, and the popover's state: what a failed press is read against.
  std::string keyboard_account() {
    return "focus: " + trim(capture({"xdotool", "getwindowfocus", "getwindowname"})) +
           "; popover viewable: " + (visible("popover") ? "yes" : "no");
  }

  // Clicks the tray icon with `button`; the icon is the trayer's only one.
  void click_tray(int button) {
    auto area = tray_area();
    ASSERT_TRUE(area && tray_icon_embedded()) << "no tray icon";
    capture({"xdotool", "mousemove", std::to_string(area->x + area->width / 2),
             std::to_string(area->y + area->height / 2), "click", std::to_string(button)});
  }

  // Opens the tray menu and picks its `index`-th item (1: open, 2: preferences, 3: restart onboarding).
  void pick_tray_item(int index, std::string_view step) {
    click_tray(3);
    ASSERT_TRUE(eventually([] { return open_menu().has_value(); }, 5s)) << "the tray menu did not open";
    snap(step, open_menu());
    for (int i = 0; i < index; ++i) capture({"xdotool", "key", "Down"});
    capture({"xdotool", "key", "Return"});
    ASSERT_TRUE(eventually([] { return !open_menu().has_value(); }, 5s));
  }

  DesktopSession desktop{{.compositor = true, .tray = true}};
  LoopbackSshd sshd;
  PrivateHome home;
  fs::path beams;
  std::unique_ptr<DrivenProgram> program;
  std::unique_ptr<Process> clipboard_owner;
};

TEST_F(NewUser, AtTheFirstStartThePopoverWelcomesTheUser) {
  ASSERT_TRUE(program->invoke("show_popover").ok);
  ASSERT_TRUE(eventually([&] { return visible("popover").has_value(); }, 10s));
  EXPECT_TRUE(page_shows("document.querySelector('.ob-welcome')")) << page_text();
  EXPECT_THAT(page_text(), HasSubstr("Get started"));
  snap("1-welcome", "popover");
}

TEST_F(NewUser, TheTrayIconIsEmbeddedAtStart) {
  EXPECT_TRUE(eventually(tray_icon_embedded, 15s)) << "the tray icon never showed";
}

TEST_F(NewUser, FirstRunChoosesTheHostFromTheSshConfigTestsItAndFinishes) {
  go_through_first_run();
  // Finished, the popover shows its normal view with the host.
  EXPECT_TRUE(page_shows("!document.querySelector('.ob-welcome') && !document.querySelector('.ob-testrow')"));
  EXPECT_THAT(page_text(), HasSubstr(std::string(LoopbackSshd::kAlias)));
}

TEST_F(NewUser, TheShortcutBeamsTheClipboardImageWithTheHudAndLeavesTheSentence) {
  ASSERT_NO_FATAL_FAILURE(go_through_first_run());
  ASSERT_NO_FATAL_FAILURE(set_host_folder(beams));
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  fs::path picture = make_picture(home.root() / "shot.png");
  ASSERT_NO_FATAL_FAILURE(put_on_clipboard(picture));

  ASSERT_NO_FATAL_FAILURE(press_shortcut());
  ASSERT_TRUE(eventually([&] { return visible("hud").has_value(); }, 10s))
      << "the HUD did not show (" << keyboard_account() << "); the program's log:" << home.log_text();
  // The upload to the loopback host is over in a moment and the panel hides 1.6 s after it: the picture is of
  // the HUD in whichever phase it shows first.
  snap("1-hud", "hud");
  // xclip answers every request with its picture and stalls for good when a reader gives up halfway, so the
  // clipboard is read only once the program has taken it over (xclip then quits by itself).
  ASSERT_TRUE(eventually([&] { return !clipboard_owner->running(); }, 20s)) << "the program never took the clipboard";
  ASSERT_TRUE(eventually([&] { return clipboard_contents().starts_with("Use this screenshot: "); }, 5s))
      << "clipboard: " << clipboard_contents();
  std::string sentence = trim(clipboard_contents());
  fs::path landed = sentence.substr(std::string_view("Use this screenshot: ").size());
  EXPECT_EQ(landed.parent_path(), beams);
  EXPECT_THAT(landed.filename().string(), StartsWith("tarnwick-"));
  ASSERT_TRUE(fs::exists(landed)) << sentence;
  EXPECT_EQ(pixels(landed), pixels(picture)) << "the remote file holds other pixels";
  // The HUD goes away by itself after the outcome.
  EXPECT_TRUE(eventually([&] { return !visible("hud").has_value(); }, 10s));

  // The popover, opened from the tray, lists the beam in its history.
  click_tray(1);
  ASSERT_TRUE(eventually([&] { return visible("popover").has_value(); }, 10s)) << "a left click did not open it";
  EXPECT_TRUE(page_shows("document.body.innerText.includes(" + nlohmann::json(landed.filename().string()).dump() + ")"))
      << page_text();
  snap("2-history", "popover");
}

TEST_F(NewUser, ABeamIntoABrokenFolderShowsTheErrorCardAndItsDiagnostics) {
  ASSERT_NO_FATAL_FAILURE(go_through_first_run());
  ASSERT_NO_FATAL_FAILURE(set_host_folder(sshd.make_read_only_folder("locked")));
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  ASSERT_TRUE(eventually([&] { return !visible("popover").has_value(); }, 5s));
  ASSERT_NO_FATAL_FAILURE(put_on_clipboard(make_picture(home.root() / "shot.png")));

  ASSERT_NO_FATAL_FAILURE(press_shortcut());
  ASSERT_TRUE(eventually([&] { return visible("hud").has_value(); }, 10s))
      << "the HUD did not show (" << keyboard_account() << "); the program's log:" << home.log_text();
  ASSERT_NO_FATAL_FAILURE(snap_hud("1-hud-failed", "failed"));
  // The failure opens the popover's error card; its diagnostics run the host's checks.
  program->invoke("show_popover");
  ASSERT_TRUE(page_shows("document.querySelector('.pv-error')", 20s)) << page_text();
  snap("2-error-card", "popover");
  EXPECT_FALSE(clipboard_contents().starts_with("Use this screenshot: ")) << "a failed beam leaves no sentence";
  ASSERT_TRUE(click_button("pop.runDiagnostics")) << page_text();
  EXPECT_TRUE(page_shows("document.querySelectorAll('.pv-diag__row').length >= 2", 30s)) << page_text();
  snap("3-diagnostics", "popover");
}

TEST_F(NewUser, PreferencesFromTheTrayMenuAndFrenchForTheMenuAndThePages) {
  ASSERT_NO_FATAL_FAILURE(go_through_first_run());
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  ASSERT_TRUE(eventually([&] { return !visible("popover").has_value(); }, 5s));

  // The English menu, measured to compare with the French one.
  click_tray(3);
  std::optional<WindowInfo> english;
  ASSERT_TRUE(eventually([&] { return (english = open_menu()).has_value(); }, 5s)) << "the tray menu did not open";
  snap("1-menu-english", english);
  capture({"xdotool", "key", "Escape"});
  ASSERT_TRUE(eventually([] { return !open_menu().has_value(); }, 5s));

  ASSERT_NO_FATAL_FAILURE(pick_tray_item(2, "2-menu-preferences"));
  ASSERT_TRUE(eventually([&] { return visible("preferences").has_value(); }, 10s))
      << "Preferences did not open from the tray menu";
  snap("3-preferences", "preferences");

  // The language, set as the General tab sets it: the shared document, then the tray menu's refresh.
  ASSERT_EQ(program->execute(R"js(
      const doc = JSON.parse(localStorage.getItem("tarnwick.config.v1"));
      doc.settings.locale = "fr";
      localStorage.setItem("tarnwick.config.v1", JSON.stringify(doc));
      window.dispatchEvent(new CustomEvent("tw:config", { detail: doc }));
      window.__TARNWICK__.invoke("set_config", { value: doc })
          .then(() => window.__TARNWICK__.invoke("refresh_tray_menu", { locale: "fr" }));
      return true;)js"),
            true);
  EXPECT_TRUE(page_shows("window.t('ob.skipSetup') === 'Passer la configuration'"))
      << "the popover's page did not follow the language";
  ASSERT_TRUE(switch_to_page("/preferences.html"));
  EXPECT_TRUE(page_shows("document.documentElement.lang === 'fr'")) << "Preferences did not follow the language";
  ASSERT_TRUE(switch_to_page("/index.html"));
  snap("4-preferences-french", "preferences");

  click_tray(3);
  std::optional<WindowInfo> french;
  ASSERT_TRUE(eventually([&] { return (french = open_menu()).has_value(); }, 5s));
  snap("5-menu-french", french);
  // "Recommencer la configuration" is wider than "Restart onboarding": the menu was rebuilt in French.
  EXPECT_GT(french->width, english->width);
  capture({"xdotool", "key", "Escape"});
}

TEST_F(NewUser, StorageUseAndCleanUpOfTheTestHost) {
  ASSERT_NO_FATAL_FAILURE(go_through_first_run());
  ASSERT_NO_FATAL_FAILURE(set_host_folder(beams));
  sshd.write_file("beams/tarnwick-1.png", std::string(3000, 'x'));
  sshd.write_file("beams/tarnwick-2.png", std::string(3000, 'y'));
  std::string target(LoopbackSshd::kAlias);

  auto storage = program->invoke("host_storage", {{"target", target}, {"folder", beams.string()}});
  ASSERT_TRUE(storage.ok) << storage.value;
  EXPECT_EQ(storage.value.value("count", -1), 2) << storage.value;
  EXPECT_GT(storage.value.value("kb", 0), 0) << storage.value;

  auto cleaned = program->invoke("host_cleanup", {{"target", target}, {"folder", beams.string()}});
  ASSERT_TRUE(cleaned.ok) << cleaned.value;
  EXPECT_EQ(cleaned.value, 2);
  EXPECT_TRUE(fs::is_empty(beams));
  auto after = program->invoke("host_storage", {{"target", target}, {"folder", beams.string()}});
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(after.value.value("count", -1), 0) << after.value;
}

TEST_F(NewUser, RestartOnboardingFromTheTrayMenuStartsTheFirstRunAgain) {
  ASSERT_NO_FATAL_FAILURE(go_through_first_run());
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  fs::path config =
      fs::path(*environment_value(home.environment(), "XDG_CONFIG_HOME")) / "com.tarnwick.app" / "config.json";
  ASSERT_TRUE(fs::exists(config));

  ASSERT_NO_FATAL_FAILURE(pick_tray_item(3, "1-menu-restart"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(config); }, 10s)) << "config.json is still there";
  // The popover shows as its page starts over: its card on the screen, which the page's reload right after the
  // show must not hold back.
  const ScreenReader screen;
  EXPECT_TRUE(eventually(
      [&] {
        auto id = visible("popover");
        auto info = id ? window_info(*id) : std::nullopt;
        return info && card_ground(screen.at(info->x + 33, info->y + 13));
      },
      10s))
      << home.log_text();
  EXPECT_TRUE(page_shows("document.querySelector('.ob-welcome')", 15s)) << page_text();
  snap("2-welcome-again", "popover");
}

}  // namespace
}  // namespace tarnwick::testing
