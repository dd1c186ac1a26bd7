// Starting at login: the XDG autostart entry follows the `launch` setting, as the pages store it and at start.
#include "app/autostart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/commands.hpp"
#include "engine/services/process.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the autostart code against a scratch XDG_CONFIG_HOME, so entries land in a temporary
// folder and not in the real login configuration. A settings document goes in either straight
// through autostart::follow or through the set_config command; the tests then look at the file
// entry() names and at the log. The rest check launch_setting and entry_text by their return
// values, and one hands the generated text to gio to see which program starts.
class Autostart : public ::testing::Test {
 protected:
  Autostart() : config_home("XDG_CONFIG_HOME", (scratch / "config").string()) {}

  fs::path entry() const { return scratch / "config/autostart/com.tarnwick.app.desktop"; }
  static json document(bool launch) { return {{"settings", {{"launch", launch}, {"sound", true}}}}; }

  // Must stay declared before config_home: members are built in this order, and the override takes
  // its value from this folder's path.
  testing::ScratchFolder scratch{"tarnwick-autostart"};
  testing::ScopedEnv config_home;
  testing::LogTail log;
  const fs::path program = "/opt/tarnwick/bin/tarnwick";
};

TEST_F(Autostart, TheEntryAppearsAndDisappearsWithTheSwitch) {
  autostart::follow(document(true), program);
  ASSERT_TRUE(fs::exists(entry()));
  std::string text = testing::read_file(entry());
  EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\nType=Application\nName=Tarnwick\n"));
  // The newlines on both sides make this match a whole line, so added quotes or an extra argument
  // would fail it.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=/opt/tarnwick/bin/tarnwick\n"));

  autostart::follow(document(false), program);
  EXPECT_FALSE(fs::exists(entry()));
  autostart::follow(document(false), program);
  EXPECT_FALSE(log.has("WARN", "")) << "an entry already gone is no failure";
}

// As the pages store the document: the switch in Preferences and the first run's finish send set_config.
TEST_F(Autostart, TheSwitchStoredByThePagesWritesAndRemovesTheEntry) {
  platform::FakeShell shell;
  App app(shell);
  // The set_config route takes no program argument, so the path expected in Exec has to be in
  // place before the first dispatch.
  app.updates.program = program;
  // Returns what the reply carried, while dispatch's own result is checked inside. `ok` starts
  // false, so a reply that never comes counts as a failure; it is a captured local, so the reply
  // has to arrive before the lambda returns.
  auto store = [&](const json& value) {
    bool ok = false;
    platform::Invocation call{"set_config",
                              {{"value", value}},
                              "preferences",
                              platform::Reply([&](bool replied_ok, std::string) { ok = replied_ok; })};
    EXPECT_TRUE(dispatch(app, call));
    return ok;
  };
  ASSERT_TRUE(store(document(true)));
  EXPECT_THAT(testing::read_file(entry()), ::testing::HasSubstr("\nExec=/opt/tarnwick/bin/tarnwick\n"));
  ASSERT_TRUE(store(document(false)));
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, LaunchIsOnUnlessTheDocumentTurnsItOff) {
  EXPECT_EQ(autostart::launch_setting(json{{"settings", {{"sound", false}}}}), true) << "the pages' default";
  EXPECT_EQ(autostart::launch_setting(json{{"settings", {{"launch", "no"}}}}), true);
  EXPECT_EQ(autostart::launch_setting(json::object()), true);
  EXPECT_EQ(autostart::launch_setting(document(false)), false);
  EXPECT_EQ(autostart::launch_setting(json(nullptr)), std::nullopt) << "no document: nothing to follow yet";
  // A null document must not fall back to the default of true, which would write an entry here.
  autostart::follow(json(nullptr), program);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, AProgramPathWithBlanksAndQuotesIsQuotedAsDesktopEntriesQuote) {
  std::string text = autostart::entry_text("/home/a b/it's \"100\" $HOME\\tarnwick");
  // Two layers of escaping add up. Quoting turns `"` into `\"` and `$` into `\$`; the string
  // escaping of the entry file then doubles each backslash. So `"` ends as two backslashes and a
  // quote, and the single backslash before tarnwick as four. The apostrophe stays as it is.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"/home/a b/it's \\\\\"100\\\\\" \\\\$HOME\\\\\\\\tarnwick\"\n"));
  EXPECT_THAT(autostart::entry_text("/usr/bin/tarnwick"), ::testing::HasSubstr("\nExec=/usr/bin/tarnwick\n"));
}

// What a GLib session does at login, for every kind of path the file system allows: `gio launch` on the entry
// starts the program at that path. A stand-in program records the path it was started as.
TEST_F(Autostart, GioLaunchStartsTheProgramAtAnyPath) {
  const fs::path record = scratch / "started";
  for (const std::string folder :
       {"plain", "a b", "100%", "it's \"quoted\" $HOME `x` \\ %f %%", "caf\xc3\xa9 \xff\xfe", "line\nbreak\n"}) {
    SCOPED_TRACE(folder);
    const fs::path started_program = scratch / "programs" / folder / "tarnwick";
    fs::create_directories(started_program.parent_path());
    {
      std::ofstream script(started_program);
      // Writes to a side file and renames it, so the record appears only with its full content and
      // the wait below cannot read half a path.
      script << "#!/bin/sh\nprintf '%s' \"$0\" > '" << record.string() << ".tmp' && mv '" << record.string()
             << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(started_program, fs::perms::owner_all);
    // Without this the previous round's record would end the wait at once.
    fs::remove(record);
    const fs::path entry_file = scratch / "entry.desktop";
    std::ofstream(entry_file, std::ios::trunc) << autostart::entry_text(started_program);
    std::vector<std::string> args{"launch", entry_file.string()};
    auto ran = services::process::run("gio", args);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit.code, 0) << ran->err;
    // The program may still be starting when gio returns, so this waits up to 500 times 10 ms, 5
    // seconds. If no record appears, the read below gives an empty string and the comparison
    // fails.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), started_program.string());
  }
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenIsAWarning) {
  // A regular file in the folder's place makes creating the folder fail, even for a user whom
  // permission bits would not stop.
  scratch.write("config/autostart", "a file where the folder should be");
  autostart::follow(document(true), program);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "WARN");
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("autostart entry failed: create " +
                                                      (scratch / "config/autostart").string() + ": "));
}

}  // namespace
}  // namespace tarnwick::app
