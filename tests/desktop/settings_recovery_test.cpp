// Settings are never lost unseen, with the real program and its real pages (driven by WebKitWebDriver through
// the popover's page): an unreadable config.json is kept as a dated copy whether the user skips the first run
// or finishes it, and "Restart onboarding" keeps the old file, lets no page write the old document back, and
// ends with only the new choices stored and the new shortcut the one that works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::optional<std::string> environment_value(const Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The settings the user had made: three hosts added by hand, a history, a shortcut of their own.
const json kOldDocument = json::parse(R"({
  "addedIds": ["alpha", "beta", "gamma"], "defaultId": "beta",
  "manualHosts": [
    {"id": "alpha", "name": "alpha", "user": "dev", "address": "10.9.0.1", "online": true, "manual": true},
    {"id": "beta", "name": "beta", "user": "dev", "address": "10.9.0.2", "online": true, "manual": true},
    {"id": "gamma", "name": "gamma", "user": "dev", "address": "10.9.0.3", "online": true, "manual": true}],
  "folders": {}, "hotkey": ["ctrl", "opt", "b"],
  "recent": [{"id": "r1", "hostId": "beta", "hostName": "beta", "path": "/tmp/tarnwick/old.png", "at": 1, "thumb": null}],
  "settings": {"locale": "en", "immediate": true}, "setupComplete": true})");

class SettingsRecovery : public ::testing::Test {
 protected:
  fs::path settings_folder() const {
    return fs::path(*environment_value(home.environment(), "XDG_CONFIG_HOME")) / "com.tarnwick.app";
  }
  fs::path config_file() const { return settings_folder() / "config.json"; }
  std::vector<fs::path> copies(std::string_view tag) const {
    std::vector<fs::path> found;
    if (!fs::exists(settings_folder())) return found;
    for (const auto& entry : fs::directory_iterator(settings_folder())) {
      if (entry.path().filename().string().starts_with("config.json." + std::string(tag) + "-")) {
        found.push_back(entry.path());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::optional<json> stored() const {
    if (!fs::exists(config_file())) return std::nullopt;
    json doc = json::parse(bytes_of(config_file()), nullptr, false);
    return doc.is_discarded() ? std::nullopt : std::optional<json>(doc);
  }

  bool page_shows(const std::string& expression, std::chrono::milliseconds limit = 15s) {
    return eventually(
        [&] {
          try {
            return program->execute("return !!(" + expression + ");") == true;
          } catch (const std::runtime_error&) {
            return false;  // asked while the page was being replaced
          }
        },
        limit);
  }
  std::string page_text() { return program->execute("return document.body.innerText;").get<std::string>(); }

  // Clicks the first button whose text holds the translation of `key`.
  bool click_button(std::string_view key) {
    return eventually(
        [&] {
          return program->execute("const text = window.t(" + json(key).dump() + R"js();
            const button = [...document.querySelectorAll("button")].find((b) => b.textContent.includes(text));
            if (!button) return false;
            button.click();
            return true;)js") == true;
        },
        10s);
  }

  // Types into a kit field found by the translation of its label, as React sees typing.
  void type(std::string_view label_key, const std::string& value) {
    ASSERT_EQ(program->execute("const label = window.t(" + json(label_key).dump() +
                               "); const value = " + json(value).dump() + R"js(;
      const box = [...document.querySelectorAll(".tw-field")]
          .find((f) => f.querySelector(".tw-field__label")?.textContent === label);
      if (!box) return false;
      const input = box.querySelector("input");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;)js"),
              true)
        << page_text();
  }

  // Waits until the native side has handled every call the page made so far: one page's calls are handled in
  // the order it makes them, so the answer to one more means the saves before it are done.
  void settle() {
    ASSERT_TRUE(page_shows("!document.querySelector('.ob-card')")) << page_text();
    ASSERT_TRUE(program->invoke("app_version").ok);
  }

  // The welcome again, after the popover page has booted anew.
  void reload_popover() {
    program->execute("setTimeout(() => window.location.reload(), 0); return true;");
    ASSERT_TRUE(page_shows("document.querySelector('.ob-welcome') && document.readyState === 'complete'"))
        << page_text();
  }

  // Step 1 with no host in ~/.ssh/config is the form for a host entered by hand; step 2 finishes.
  void finish_with_host(const std::string& name) {
    ASSERT_TRUE(click_button("ob.getStarted"));
    ASSERT_TRUE(page_shows("document.querySelector('.tw-field')")) << page_text();
    type("field.name", name);
    type("field.user", "dev");
    type("field.address", "127.0.0.1");
    ASSERT_TRUE(click_button("ob.addHostBtn"));
    ASSERT_TRUE(page_shows("document.querySelector('.ob-changehost')")) << page_text();
  }

  DesktopSession desktop;
  PrivateHome home;
  std::unique_ptr<DrivenProgram> program;
};

std::string cut_off(const std::string& text) { return text.substr(0, text.size() / 2); }

TEST_F(SettingsRecovery, AnUnreadableFileIsKeptAndNamedWhetherTheFirstRunIsSkippedOrFinished) {
  const std::string old = kOldDocument.dump();
  const std::vector<std::pair<std::string, std::string>> forms{
      {"byte-order mark", "\xEF\xBB\xBF" + old},
      {"invalid UTF-8 byte", R"({"addedIds":["alpha"],"settings":{"sentence":")"
                             "\xFF"
                             R"("}})"},
      {"cut off", cut_off(old)},
      {"text after the document", old + "\n}"},
      {"nested deeper than 128",
       R"({"addedIds":["alpha"],"deep":)" + std::string(129, '[') + std::string(129, ']') + "}"},
  };
  put(config_file(), forms[0].second);
  program = std::make_unique<DrivenProgram>(home);
  ASSERT_TRUE(program->invoke("show_popover").ok);

  int round = 0;
  for (const auto& [form, bytes] : forms) {
    for (const bool finish : {false, true}) {
      SCOPED_TRACE(form + (finish ? ", finished" : ", skipped"));
      if (round++ > 0) {
        put(config_file(), bytes);
        ASSERT_NO_FATAL_FAILURE(reload_popover());
      }
      // The first run says where the old settings are, and they are there byte for byte.
      ASSERT_TRUE(page_shows("document.querySelector('.ob-notice')")) << page_text();
      const std::string notice = program->execute("return document.querySelector('.ob-notice').textContent;");
      std::vector<fs::path> kept = copies("unreadable");
      ASSERT_EQ(kept.size(), static_cast<std::size_t>(round));
      const fs::path copy = kept.back();
      EXPECT_EQ(bytes_of(copy), bytes);
      EXPECT_THAT(notice, HasSubstr("Your previous settings could not be read"));
      EXPECT_THAT(notice, HasSubstr(copy.string()));
      EXPECT_TRUE(home.log_has("WARN", "config.json could not be read; kept it as " + copy.string()));

      if (finish) {
        ASSERT_NO_FATAL_FAILURE(finish_with_host("box " + std::to_string(round)));
        ASSERT_TRUE(click_button("ob.startUsing"));
        // The popover view then tries the new host once and saves the outcome; the next round's file must not
        // meet that save, so it is waited for (the address refuses at once).
        const std::string id = "box-" + std::to_string(round);
        ASSERT_TRUE(eventually(
            [&] {
              auto doc = stored();
              return doc && doc->contains("reach") && (*doc)["reach"].contains(id);
            },
            20s))
            << bytes_of(config_file());
      } else {
        ASSERT_TRUE(click_button("ob.skipSetup"));
      }
      ASSERT_NO_FATAL_FAILURE(settle());
      ASSERT_TRUE(stored()) << bytes_of(config_file());
      json doc = *stored();
      EXPECT_EQ(doc.value("setupComplete", false), true) << doc.dump();
      EXPECT_EQ(doc["addedIds"].size(), finish ? 1u : 0u) << doc.dump();
      // Every copy made so far still holds what it held.
      EXPECT_EQ(bytes_of(copy), bytes);
    }
  }
  std::vector<fs::path> kept = copies("unreadable");
  ASSERT_EQ(kept.size(), forms.size() * 2);
}

TEST_F(SettingsRecovery, RestartOnboardingKeepsTheOldSetupAndEndsWithOnlyTheNewChoices) {
  StatusNotifierSession bus;
  put(config_file(), kOldDocument.dump(2));
  const std::string old_text = bytes_of(config_file());
  program = std::make_unique<DrivenProgram>(home, bus.environment());
  // The popover booted with the user's shortcut and hosts, and Preferences holds the same document.
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "global shortcut set to 'Ctrl+Alt+B'"); }, 20s));
  ASSERT_TRUE(page_shows("document.body.innerText.includes('beta')")) << page_text();
  std::string popover_handle;
  for (const std::string& handle : program->window_handles()) {
    program->switch_to_window(handle);
    if (program->execute("return window.location.pathname.endsWith(\"index.html\");") == true) popover_handle = handle;
  }
  ASSERT_FALSE(popover_handle.empty());
  program->switch_to_window(popover_handle);
  const std::size_t pages = program->window_handles().size();
  ASSERT_TRUE(program->invoke("open_preferences").ok);
  ASSERT_TRUE(eventually([&] { return program->window_handles().size() == pages + 1; }, 15s));

  // The tray menu's "Restart onboarding", over the StatusNotifier menu.
  const auto pid = program->program_pid();
  ASSERT_TRUE(pid);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(*pid) + "-1";
  ASSERT_TRUE(eventually([&] { return bus.registered_items().find(item) != std::string::npos; }, 15s));
  std::string layout = bus.call(item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(layout, match, std::regex(R"(\((\d+), \{[^}]*'label': <'Restart onboarding'>)")))
      << layout;
  bus.call(item, "/MenuBar", "com.canonical.dbusmenu.Event", {match[1].str(), "clicked", "<0>", "0"});

  // The old file is kept; the welcome is back; the default shortcut is the one in force, and the one shown.
  ASSERT_TRUE(eventually([&] { return copies("before-onboarding").size() == 1; }, 10s));
  EXPECT_EQ(bytes_of(copies("before-onboarding")[0]), old_text);
  ASSERT_TRUE(page_shows("document.querySelector('.ob-welcome')")) << page_text();
  EXPECT_TRUE(home.log_has("INFO", "global shortcut set to 'CmdOrCtrl+Shift+7'"));

  // A page that still sends the old document is not stored: nothing is, until the first run ends.
  DrivenProgram::Outcome stale = program->invoke("set_config", {{"value", kOldDocument}});
  EXPECT_FALSE(stale.ok);
  EXPECT_FALSE(fs::exists(config_file()));
  // Preferences was reloaded too: it shows none of the old hosts, and local storage holds none of them.
  for (const std::string& handle : program->window_handles()) {
    program->switch_to_window(handle);
    EXPECT_TRUE(page_shows("document.readyState === 'complete' && !document.body.innerText.includes('gamma')"))
        << page_text();
    EXPECT_EQ(program->execute("return (localStorage.getItem('tarnwick.config.v1') || '').includes('gamma');"), false);
  }
  program->switch_to_window(popover_handle);
  ASSERT_TRUE(page_shows("document.querySelector('.ob-welcome')")) << page_text();

  // The first run, with a new host and a new shortcut recorded in step 2.
  ASSERT_NO_FATAL_FAILURE(finish_with_host("fresh box"));
  ASSERT_TRUE(click_button("hotkey.record"));
  program->execute(R"js(window.dispatchEvent(new KeyboardEvent("keydown",
      { key: "k", code: "KeyK", ctrlKey: true, altKey: true, bubbles: true })); return true;)js");
  ASSERT_TRUE(eventually([&] { return home.log_has("INFO", "global shortcut set to 'Cmd+Alt+K'"); }, 10s));
  EXPECT_FALSE(fs::exists(config_file())) << "stored before the first run ended";
  ASSERT_TRUE(click_button("ob.startUsing"));

  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_TRUE(stored());
  json doc = *stored();
  EXPECT_EQ(doc.value("setupComplete", false), true);
  EXPECT_EQ(doc["addedIds"], json::array({"fresh-box"})) << doc.dump(2);
  EXPECT_EQ(doc["defaultId"], "fresh-box");
  ASSERT_EQ(doc["manualHosts"].size(), 1u) << doc.dump(2);
  EXPECT_EQ(doc["manualHosts"][0]["name"], "fresh box");
  EXPECT_EQ(doc["recent"], json::array());
  EXPECT_EQ(doc["hotkey"], json::array({"cmd", "opt", "K"}));
  EXPECT_EQ(doc.dump().find("gamma"), std::string::npos) << doc.dump(2);

  // The new shortcut is the one that works. The old ones are pressed first: key events are handled in order, so
  // once the new one's line is there, theirs would be too.
  ASSERT_TRUE(program->invoke("hide_popover").ok);
  auto presses = [&] {
    std::size_t count = 0;
    for (const auto& line : home.log_lines()) count += line.message.starts_with("shortcut pressed") ? 1 : 0;
    return count;
  };
  const std::size_t before = presses();
  capture({"xdotool", "key", "--clearmodifiers", "ctrl+shift+7"});
  capture({"xdotool", "key", "--clearmodifiers", "ctrl+alt+b"});
  capture({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"});
  ASSERT_TRUE(eventually([&] { return presses() > before; }, 10s));
  EXPECT_EQ(presses(), before + 1);
}

}  // namespace
}  // namespace tarnwick::testing
