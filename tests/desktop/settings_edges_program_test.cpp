// The real program on the edges of what it is given: a settings document of the wrong shape still shows the
// popover's card; the autostart entry written for a program whose path holds "%", blanks and quotes starts it
// through `gio launch`, as a GLib session does at login; a link named like a day's log never reaches the
// export; and a desktop without a file manager makes "Open folder" answer with a reason. The popover on the
// hostile document is kept as a screenshot in the build folder's artifacts/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/screen_pixels.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path settings_file(const PrivateHome& home) { return home.root() / "config" / "com.tarnwick.app" / "config.json"; }

std::size_t start_lines(const PrivateHome& home) {
  std::size_t count = 0;
  for (const auto& line : home.log_lines()) {
    if (line.level == "INFO" && line.message.starts_with("Tarnwick 0.1.5 started")) ++count;
  }
  return count;
}

bool card_coloured(const Rgb& p) { return p.r > 225 && p.g > 225 && p.b > 225; }

// Every key of the wrong type, arrays of the wrong elements, and a shortcut whose key cannot become text: the
// popover page used to render nothing at all from this.
const json kHostileDocument = json::parse(R"({
  "addedIds": [null, [], {}, "box"], "defaultId": 7,
  "manualHosts": [null, "box", {"id": "box", "name": "box", "user": "dev", "address": "127.0.0.1", "online": true,
                  "manual": true}],
  "folders": [], "recent": [null, {"id": 5}], "reach": "yes",
  "settings": {"locale": {"toString": 0}, "folder": 5, "sentence": [], "immediate": "no"},
  "hotkey": [{"toString": 0, "valueOf": 0}], "setupComplete": true})");

TEST(SettingsEdges, AHostileDocumentStillShowsThePopoversCard) {
  DesktopSession desktop;
  PrivateHome home;
  put(settings_file(home), kHostileDocument.dump());
  Program first(home);
  ASSERT_TRUE(eventually([&] { return start_lines(home) == 1; }, 20s)) << first.output();

  // A second start shows the running program's popover, as a user starting it again would.
  Program second(home);
  ASSERT_EQ(second.process().wait(20s), 0) << second.output();
  ScreenReader screen;
  std::optional<WindowInfo> shown;
  // The card (the popover surface, white in the light theme) at its header, where an empty page shows nothing.
  const bool painted = eventually(
      [&] {
        auto id = find_window_by_role("popover");
        shown = id ? window_info(*id) : std::nullopt;
        return shown && shown->viewable && card_coloured(screen.at(shown->x + 33, shown->y + 13)) &&
               card_coloured(screen.at(shown->x + 183, shown->y + 13));
      },
      30s);
  fs::create_directories(TARNWICK_ARTIFACTS_DIR);
  screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / "hostile-document-popover.png");
  EXPECT_TRUE(painted) << "no card on the popover\n" << home.log_text();
  EXPECT_FALSE(home.log_has("ERROR", "page popover could not be shown"));
  EXPECT_TRUE(first.process().running());
}

TEST(SettingsEdges, GioLaunchStartsTheProgramFromTheEntryItWroteForAPathWithPercentBlanksAndQuotes) {
  DesktopSession desktop;
  PrivateHome home;
  const fs::path folder = home.root() / "apps" / "it's \"100%\" done $HOME";
  fs::create_directories(folder);
  const fs::path copy = folder / "tarnwick";
  fs::copy_file(program_path(), copy);
  // A stored document with the launch switch on: the program writes the entry at start.
  put(settings_file(home), R"({"addedIds": [], "settings": {"launch": true}})");
  const fs::path entry = home.root() / "config" / "autostart" / "com.tarnwick.app.desktop";

  {
    Process program({copy.string()}, home.environment(), home.root() / "first.log");
    ASSERT_TRUE(eventually([&] { return fs::exists(entry) && start_lines(home) == 1; }, 20s)) << program.output();
    program.stop();
  }

  Environment environment = home.environment();
  Process launcher({"gio", "launch", entry.string()}, environment, home.root() / "gio.log");
  ASSERT_EQ(launcher.wait(20s), 0) << launcher.output();
  EXPECT_TRUE(eventually([&] { return start_lines(home) == 2; }, 20s)) << launcher.output() << home.log_text();

  // The started program is no child of this test: find it by its file, and end it.
  for (const auto& process : list_processes()) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error) != copy) continue;
    ::kill(process.pid, SIGTERM);
    const bool gone = eventually([&] { return !fs::exists("/proc/" + std::to_string(process.pid)); }, 10s);
    if (!gone) ::kill(process.pid, SIGKILL);
  }
}

TEST(SettingsEdges, TheLogsSheetsCommandsReadNoLinkAndSayWhyNoFolderOpened) {
  DesktopSession desktop;
  PrivateHome home;
  // A link named like a day's log, to a file the export must never show.
  put(home.root() / "secret", "root:$y$not-for-the-logs-sheet:19000:0:99999:7:::\n");
  fs::create_directories(home.log_folder());
  fs::create_symlink(home.root() / "secret", home.log_folder() / "tarnwick-2026-12-01.log");
  // A desktop with no file manager: xdg-open finds no method, says so on standard error and ends with status 3.
  const fs::path bin = home.root() / "bin";
  put(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  DrivenProgram program(home, {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});

  auto logs = program.invoke("read_logs");
  ASSERT_TRUE(logs.ok) << logs.value.dump();
  EXPECT_THAT(logs.value.get<std::string>(), ::testing::HasSubstr("Tarnwick 0.1.5 started"));
  EXPECT_THAT(logs.value.get<std::string>(), ::testing::Not(::testing::HasSubstr("not-for-the-logs-sheet")));

  auto opened = program.invoke("open_log_dir");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.value, "noFileManager");
  EXPECT_TRUE(home.log_has("WARN", "reveal log dir failed: xdg-open ended with status 3"));
}

}  // namespace
}  // namespace tarnwick::testing
