// The command table on the fake shell: arguments read by key and type in order, rejections that name the
// key and the command before anything runs, the asynchronous bodies with their codes, the empty values of
// failed jobs, and the HUD phases a beam posts before its reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/commands.hpp"
#include "app/hud.hpp"
#include "app/panels.hpp"
#include "app/updates/updates.hpp"
#include "engine/config.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Canned answers for every blocking function, a count of the calls, and a switch that makes every job throw.
struct Fakes {
  // Atomic because jobs raise it on the pool's threads while the test's thread reads it.
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  // The canned answers are Results, so a test can swap in an error with std::unexpected. The
  // lambdas read these fields when a job runs, so a change made between two calls applies to the
  // next one.
  Result<beam::BeamResult> beam = beam::BeamResult{
      "/srv/shots/tarnwick-1.png", "Use this screenshot: /srv/shots/tarnwick-1.png", "data:image/png;base64,AAAA"};
  Result<beam::StorageInfo> storage = beam::StorageInfo{3, 12};
  Result<std::uint64_t> cleanup = std::uint64_t{0};
  Result<void> pubkey{};
  Result<updates::UpdateStatus> update = updates::UpdateStatus{true, "0.1.6"};
  Result<void> install{};
  // A plain string suffices because the job writes it and the test reads it after join_jobs, which
  // puts the two accesses in order.
  std::string language;                    // what diagnose was given
  std::shared_future<void> diagnose_gate;  // when valid, diagnose waits for it

  // The count goes up before the throw, so a failing job is counted as well. The failure test
  // relies on this to show that each job ran once.
  void enter() {
    ++calls;
    if (fail) throw std::runtime_error("the job blew up");
  }

  // Every lambda captures this, so the Fakes object must stay in place and outlive the
  // BlockingWork and any job still running from it.
  BlockingWork work() {
    return BlockingWork{
        .beam =
            [this](platform::Clipboard&, const tray::Handle&, std::string_view, std::string_view) {
              enter();
              return beam;
            },
        .list_hosts =
            [this] {
              enter();
              return std::vector<beam::HostDto>{{"box", "box", "dev", "10.0.0.2", true}};
            },
        .clipboard_image =
            [this](platform::Clipboard&) {
              enter();
              return beam::ClipboardImage{true, 4, 2, "data:image/png;base64,BBBB"};
            },
        .clipboard_preview = [this](platform::Clipboard&) -> std::optional<std::string> {
          enter();
          return "data:image/png;base64,CCCC";
        },
        .diagnose =
            [this](std::string_view language_in, std::string_view, std::string_view) {
              // The wait comes before enter(), so a job held at the gate is not yet counted and
              // has not yet recorded its language. A default-constructed shared_future is not
              // valid, and then the job runs straight through.
              if (diagnose_gate.valid()) diagnose_gate.wait();
              enter();
              language = std::string(language_in);
              return std::vector<beam::DiagRow>{{"Reachable", "ok", "box"}};
            },
        .test_host =
            [this](std::string_view) {
              enter();
              return beam::TestResult{true, "Reachable"};
            },
        .host_storage =
            [this](std::string_view, std::string_view) {
              enter();
              return storage;
            },
        .host_cleanup =
            [this](std::string_view, std::string_view) {
              enter();
              return cleanup;
            },
        .install_pubkey =
            [this](std::string_view, std::string_view) {
              enter();
              return pubkey;
            },
        .update_check =
            [this](const updates::UpdateSettings&) {
              enter();
              return update;
            },
        .update_install =
            [this](const updates::UpdateSettings&) {
              enter();
              return install;
            },
    };
  }
};

// A private application-data folder for one test.
class ScratchConfig {
 public:
  // Members are initialised in declaration order, so folder_ has to stay declared above env_,
  // which takes its path. Destruction runs the other way: env_ goes first, while the folder object
  // still exists.
  ScratchConfig() : env_("XDG_CONFIG_HOME", folder_.path().string()) {}

 private:
  testing::ScratchFolder folder_{"tarnwick-commands"};
  testing::ScopedEnv env_;
};

// What a call's reply channel received; replies of asynchronous commands come from the pool's threads.
struct Replied {
  // Mutable so that the const reply() can lock it.
  mutable std::mutex mutex;
  int count = 0;
  bool ok = false;
  std::string json;
  // Taken inside the reply callback, because a count made after call() returns could not tell
  // tasks queued before the reply from tasks queued after it.
  std::size_t pending_at_reply = 0;  // main-loop tasks queued when the reply left
};

// The fixture for the whole command table: an App on a fake shell and clipboard, with canned work
// behind it. A test sends a command through call(), reads the answer with reply(), and then moves
// the main loop itself with run_ready() or advance() to see what was queued for the HUD.
class Commands : public ::testing::Test {
 protected:
  Commands() : app(shell) {
    shell.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    // The width of 366 comes back in the resize test, where the command changes the height alone.
    shell.add_window("popover").outer = platform::PhysicalSize{366, 540};
    shell.add_window("hud", false).outer = platform::PhysicalSize{360, 120};
    configure_popover_panel(app);
    configure_hud_panel(app);
    app.clipboard = &clipboard;
  }
  // Jobs use the reply record, the clipboard and the fakes. Joining in the destructor's body
  // finishes them before any member is destroyed; left to member destruction, replied and app
  // would already be gone when the shell's turn came.
  ~Commands() override { shell.join_jobs(); }

  // Dispatches one call and waits for every job it started. False when the name was declined.
  bool call(std::string name, json args) {
    // Built here so that the reply callback can record into this fixture. The callback may run on
    // a pool thread, hence the lock around the record.
    platform::Invocation invocation{std::move(name), std::move(args), "popover",
                                    platform::Reply([this](bool ok, std::string text) {
                                      std::lock_guard lock(replied.mutex);
                                      ++replied.count;
                                      replied.ok = ok;
                                      replied.json = std::move(text);
                                      // Queued tasks wait until the test runs them, so this number
                                      // still includes everything the command posted before it
                                      // replied.
                                      replied.pending_at_reply = shell.pending();
                                    })};
    bool taken = dispatch(app, invocation, work);
    // Without the join an asynchronous command could still be working when call() returns, and
    // reply() would show the previous answer.
    shell.join_jobs();
    return taken;
  }
  // The last reply as (ok, compact JSON).
  std::pair<bool, std::string> reply() const {
    std::lock_guard lock(replied.mutex);
    return {replied.ok, replied.json};
  }
  // Scripts show up here once their queued tasks have run, so a test calls run_ready() or
  // advance() before it looks. Scripts sent to other windows are filtered out.
  std::vector<std::string> hud_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& e : shell.evals) {
      if (e.label == "hud") scripts.push_back(e.script);
    }
    return scripts;
  }

  Fakes fakes;  // before the shell: running jobs call into it
  // Must follow fakes, whose address its lambdas hold. Tests replace one entry or the whole table
  // through this member, and dispatch receives it on each call.
  BlockingWork work = fakes.work();
  platform::FakeShell shell;
  platform::FakeClipboard clipboard;
  App app;
  Replied replied;
};

// ---- the table

TEST_F(Commands, EveryCommandOfTheTableIsTakenByItsExactName) {
  // Each is called without arguments: a command with arguments is then rejected, which is still an answer.
  // open_log_dir, send_feedback and clear_logs reach outside the test and are left out here.
  ScratchConfig config;
  for (const char* name : {"beam",
                           "list_hosts",
                           "clipboard_image",
                           "clipboard_preview",
                           "diagnose",
                           "test_host",
                           "host_storage",
                           "host_cleanup",
                           "install_pubkey",
                           "update_check",
                           "update_install",
                           "update_available",
                           "get_config",
                           "set_config",
                           "read_logs",
                           "log_dir",
                           "show_popover",
                           "hide_popover",
                           "resize_popover",
                           "hud_open",
                           "open_preferences",
                           "preferences_ready",
                           "refresh_tray_menu",
                           "set_hotkey",
                           "hotkey_status",
                           "open_terminal",
                           "open_url",
                           "quit_app",
                           "app_version",
                           "first_run_done",
                           "config_notice"}) {
    // Comparing with the earlier count catches a command that never answers as well as one that
    // answers twice, which a check on the last reply would miss.
    int before = replied.count;
    EXPECT_TRUE(call(name, json::object())) << name;
    EXPECT_EQ(replied.count, before + 1) << name << " answered exactly once";
  }
}

TEST_F(Commands, UnknownAndMisspeltNamesAreDeclinedAndNothingRuns) {
  // Each name is one slip away from a real one: case, a trailing space, a hyphen for an
  // underscore, camel case, or nothing at all. The arguments would satisfy beam, so a lenient
  // match would start a job and show up in the count.
  for (const char* name : {"Beam", "beam ", "list-hosts", "appVersion", ""}) {
    // Built by hand instead of through call(), because the test has to ask this invocation's reply
    // afterwards whether it was used.
    platform::Invocation invocation{name,
                                    {{"alias", "box"}, {"folder", "/tmp"}, {"hud", true}},
                                    "popover",
                                    platform::Reply([](bool, std::string) {})};
    EXPECT_FALSE(dispatch(app, invocation, work)) << name;
    EXPECT_FALSE(invocation.reply.sent()) << "the shell answers a declined call itself";
  }
  // Joined before counting, so that a job started by mistake has had time to raise the count.
  shell.join_jobs();
  EXPECT_EQ(fakes.calls, 0);
  EXPECT_EQ(shell.pending(), 0u);
}

// A page's render failure reaches the log on one line of its own: the page's line breaks cannot start lines that
// read as the program's, and a long account is cut whole characters short of a bound.
TEST_F(Commands, APagesRenderFailureIsOneErrorLine) {
  testing::LogTail log;
  // The bound (4000 bytes) falls inside the first "é".
  const std::string long_message = std::string(3999, 'x') + "\u00e9\u00e9";
  // The message carries a line break followed by text shaped like a log line. The break must turn
  // into a space, which leaves the imitation in the middle of the first line.
  ASSERT_TRUE(
      call("page_error", {{"page", "popover"}, {"message", "TypeError: bad\n2026-12-14 09:00:00.000 INFO  forged"}}));
  EXPECT_EQ(reply(), std::make_pair(true, std::string("null")));
  ASSERT_TRUE(call("page_error", {{"page", "hud"}, {"message", long_message}}));
  // Read before the refused call below, so anything that call might log does not disturb the count
  // of two.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_EQ(lines[0].message, "page popover could not be shown: TypeError: bad 2026-12-14 09:00:00.000 INFO  forged");
  // In UTF-8 "é" takes two bytes, here at offsets 3999 and 4000. Cutting at 4000 would keep half
  // of it, so the cut moves back to 3999 and leaves just the x's.
  EXPECT_EQ(lines[1].message, "page hud could not be shown: " + long_message.substr(0, 3999));
  ASSERT_TRUE(call("page_error", {{"page", "hud"}}));
  EXPECT_FALSE(reply().first) << "a call without its message is refused";
}

TEST_F(Commands, VersionComesFromTheIdentityAndExtraKeysAreIgnored) {
  ASSERT_TRUE(call("app_version", {{"unused", {1, 2, 3}}}));
  // The reply is JSON text, so the version carries its own quotation marks. A new version number
  // needs this literal changed too.
  EXPECT_EQ(reply(), std::pair(true, std::string("\"0.1.5\"")));
}

// ---- argument decoding

struct BadArguments {
  // Used as the suffix of the generated test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  std::string name;  // of the case
  std::string command;
  json args;
  std::string key;  // the one the rejection names
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures in
// place of a dump of the struct.
void PrintTo(const BadArguments& c, std::ostream* out) { *out << c.name; }

class RejectedArguments : public Commands, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(RejectedArguments, NameTheKeyAndTheCommandAndRunNothing) {
  const BadArguments& c = GetParam();
  // A rejected call still counts as taken: dispatch knows the command and answers it with an
  // error, unlike an unknown name.
  ASSERT_TRUE(call(c.command, c.args));
  auto [ok, text] = reply();
  EXPECT_FALSE(ok);
  // A rejection is a readable sentence sent as a JSON string, where a failed job sends a bare code
  // such as "local".
  json value = json::parse(text);
  ASSERT_TRUE(value.is_string()) << text;
  // The backticks are part of the search, so a short key such as hud has to appear as a quoted
  // name and cannot match inside another word.
  EXPECT_THAT(value.get<std::string>(), AllOf(HasSubstr("`" + c.key + "`"), HasSubstr("`" + c.command + "`")));
  EXPECT_EQ(fakes.calls, 0) << "no work started";
  // Runs whatever was queued first; without this, a HUD phase posted by mistake would still be
  // waiting and the check below would pass regardless.
  shell.run_ready();
  EXPECT_TRUE(hud_scripts().empty()) << "the HUD is not touched";
  EXPECT_FALSE(shell.is_visible("hud"));
}

// Builds arrays inside one another, so nested(3) is [[[]]]. Going through text avoids assembling
// the value level by level.
json nested(int depth) {
  std::string text(static_cast<std::size_t>(depth), '[');
  text.append(static_cast<std::size_t>(depth), ']');
  return json::parse(text);
}

// Required arguments are refused when missing, null or of another type, with no conversion: the
// text "true" and the number 1 are both rejected for hud. When several are wrong, the one read
// first is named, so alias 7 with hud "yes" reports alias. The 129 levels are one more than the
// deepest value that the configuration test stores.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedArguments,
    ::testing::Values(
        BadArguments{"beam_without_arguments", "beam", json::object(), "alias"},
        BadArguments{"beam_without_hud", "beam", {{"alias", "box"}, {"folder", "/tmp/x"}}, "hud"},
        BadArguments{"beam_hud_as_text", "beam", {{"alias", "box"}, {"folder", "/tmp/x"}, {"hud", "true"}}, "hud"},
        BadArguments{"beam_hud_as_number", "beam", {{"alias", "box"}, {"folder", "/tmp/x"}, {"hud", 1}}, "hud"},
        BadArguments{"beam_first_bad_key_wins", "beam", {{"alias", 7}, {"folder", "/tmp/x"}, {"hud", "yes"}}, "alias"},
        BadArguments{"beam_folder_null", "beam", {{"alias", "box"}, {"folder", nullptr}, {"hud", true}}, "folder"},
        BadArguments{"diagnose_without_folder", "diagnose", {{"alias", "box"}}, "folder"},
        BadArguments{"test_host_target_null", "test_host", {{"target", nullptr}}, "target"},
        BadArguments{
            "storage_folder_as_array", "host_storage", {{"target", "box"}, {"folder", json::array()}}, "folder"},
        BadArguments{"cleanup_without_target", "host_cleanup", {{"folder", "/tmp/x"}}, "target"},
        BadArguments{"pubkey_without_key", "install_pubkey", {{"target", "box"}}, "key"},
        BadArguments{"resize_height_as_text", "resize_popover", {{"height", "600"}}, "height"},
        BadArguments{"resize_height_null", "resize_popover", {{"height", nullptr}}, "height"},
        BadArguments{"preferences_tab_as_number", "open_preferences", {{"tab", 3}}, "tab"},
        BadArguments{"tray_locale_as_boolean", "refresh_tray_menu", {{"locale", false}}, "locale"},
        BadArguments{"hotkey_without_accelerator", "set_hotkey", json::object(), "accelerator"},
        BadArguments{"terminal_target_as_object", "open_terminal", {{"target", {{"alias", "box"}}}}, "target"},
        BadArguments{"url_as_number", "open_url", {{"url", 1}}, "url"},
        BadArguments{"config_without_value", "set_config", json::object(), "value"},
        BadArguments{"config_nested_129_levels", "set_config", {{"value", nested(129)}}, "value"},
        BadArguments{"first_run_without_value", "first_run_done", json::object(), "value"}),
    [](const ::testing::TestParamInfo<BadArguments>& param) { return param.param.name; });

TEST_F(Commands, NullOrMissingOptionalArgumentsAreAbsent) {
  for (json args : {json::object(), json{{"tab", nullptr}}}) {
    ASSERT_TRUE(call("open_preferences", args));
    EXPECT_EQ(reply(), std::pair(true, std::string("null")));
    ASSERT_TRUE(shell.window("preferences"));
    EXPECT_EQ(shell.window("preferences")->spec.url, "preferences.html") << args;
    // Destroyed after each pass so that the next call has to create the window again, and the
    // address checked is the one that call produced.
    shell.destroy("preferences");
  }
  // With a tab given, its name becomes the fragment of the page's address.
  ASSERT_TRUE(call("open_preferences", {{"tab", "hosts"}}));
  EXPECT_EQ(shell.window("preferences")->spec.url, "preferences.html#hosts");

  for (json args : {json::object(), json{{"locale", nullptr}}, json{{"locale", "de"}}}) {
    ASSERT_TRUE(call("refresh_tray_menu", args));
    EXPECT_EQ(reply(), std::pair(true, std::string("null"))) << args;
  }
}

TEST_F(Commands, NumbersAreReadAsFloatsWhateverTheirJsonForm) {
  // The JSON library stores these as three different kinds: signed integer, floating point and
  // unsigned integer. All three have to arrive as 612.0.
  for (json height : {json(612), json(612.0), json(612u)}) {
    ASSERT_TRUE(call("resize_popover", {{"height", height}}));
    EXPECT_EQ(reply(), std::pair(true, std::string("null")));
    EXPECT_EQ(shell.window("popover")->size, (std::pair<double, double>{366, 612}));
  }
}

// ---- the engine's bodies

TEST_F(Commands, SuccessRepliesAreTheRecordsInTheirKeyOrder) {
  struct Case {
    const char* command;
    json args;
    const char* reply;
  };
  // The expected texts are compared whole, so key order, nulls and spacing all count. The values
  // are the canned ones from Fakes; host_cleanup replies with a bare number, and a command without
  // a result replies null.
  const Case cases[] = {
      {"list_hosts", json::object(), R"([{"id":"box","name":"box","user":"dev","address":"10.0.0.2","online":true}])"},
      {"clipboard_image", json::object(),
       R"({"present":true,"width":4,"height":2,"thumb":"data:image/png;base64,BBBB"})"},
      {"clipboard_preview", json::object(), R"("data:image/png;base64,CCCC")"},
      {"diagnose", {{"alias", "box"}, {"folder", "/tmp/x"}}, R"([{"label":"Reachable","status":"ok","detail":"box"}])"},
      {"test_host", {{"target", "box"}}, R"({"ok":true,"detail":"Reachable","reason":null})"},
      {"host_storage", {{"target", "box"}, {"folder", "/tmp/x"}}, R"({"count":3,"kb":12})"},
      {"host_cleanup", {{"target", "box"}, {"folder", "/tmp/x"}}, "0"},
      {"install_pubkey", {{"target", "box"}, {"key", "ssh-ed25519 AAAA"}}, "null"},
      {"update_check", json::object(), R"({"available":true,"version":"0.1.6"})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(call(c.command, c.args));
    EXPECT_EQ(reply(), std::pair(true, std::string(c.reply))) << c.command;
  }
}

TEST_F(Commands, FailedJobsReplyLocalOrTheEmptyValueOfTheirReply) {
  // Set once for the whole table, so every job below throws from enter().
  fakes.fail = true;
  struct Case {
    const char* command;
    json args;
    bool ok;
    const char* reply;
  };
  // The first six commands report failure with the code "local". The other five have an empty form
  // the page can show, so they reply as successful with an empty list, a null, a record without an
  // image, or a test result that says it failed.
  const Case cases[] = {
      {"beam", {{"alias", "box"}, {"folder", "/tmp/x"}, {"hud", false}}, false, R"("local")"},
      {"host_storage", {{"target", "box"}, {"folder", "/tmp/x"}}, false, R"("local")"},
      {"host_cleanup", {{"target", "box"}, {"folder", "/tmp/x"}}, false, R"("local")"},
      {"install_pubkey", {{"target", "box"}, {"key", "ssh-ed25519 AAAA"}}, false, R"("local")"},
      {"update_check", json::object(), false, R"("local")"},
      {"update_install", json::object(), false, R"("local")"},
      {"list_hosts", json::object(), true, "[]"},
      {"diagnose", {{"alias", "box"}, {"folder", "/tmp/x"}}, true, "[]"},
      {"test_host", {{"target", "box"}}, true, R"({"ok":false,"detail":"internal error","reason":"local"})"},
      {"clipboard_image", json::object(), true, R"({"present":false,"width":0,"height":0,"thumb":null})"},
      {"clipboard_preview", json::object(), true, "null"},
  };
  for (const Case& c : cases) {
    // The counter runs on across the cases, so each one is measured against its own starting
    // value.
    int before = fakes.calls;
    ASSERT_TRUE(call(c.command, c.args));
    EXPECT_EQ(fakes.calls, before + 1) << c.command << " ran its job once";
    EXPECT_EQ(reply(), std::pair(c.ok, std::string(c.reply))) << c.command;
  }
}

TEST_F(Commands, EngineErrorsReachThePageAsTheirBareCode) {
  struct Case {
    const char* command;
    json args;
    Error error;
    const char* code;
  };
  // The HUD is off here because these cases are about the reply alone.
  const json beam_args = {{"alias", "box"}, {"folder", "/tmp/x"}, {"hud", false}};
  const json storage_args = {{"target", "box"}, {"folder", "/tmp/x"}};
  // Several causes share a code: an invalid alias, folder or public key all become "invalid". For
  // ssh failures the kind decides, not the message, so Folder gives "perm" and Unreachable gives
  // "timeout". The message text never reaches the page.
  const Case cases[] = {
      {"beam", beam_args, errors::Ssh{"Permission denied (publickey).", BeamErrorKind::Auth}, "auth"},
      {"beam", beam_args, errors::InvalidFolder{}, "invalid"},
      {"beam", beam_args, errors::NoImage{}, "local"},
      {"beam", beam_args, errors::Ssh{"scp: /srv: Read-only file system", BeamErrorKind::Folder}, "perm"},
      {"host_storage", storage_args, errors::Ssh{"ssh: connect to host box", BeamErrorKind::Unreachable}, "timeout"},
      {"host_cleanup", storage_args, errors::InvalidAlias{}, "invalid"},
      {"install_pubkey", {{"target", "box"}, {"key", "nope"}}, errors::InvalidPubkey{}, "invalid"},
      {"update_check", json::object(), errors::Update{"the endpoint answered 404"}, "update"},
      {"update_install", json::object(), errors::Update{"no update available"}, "update"},
  };
  for (const Case& c : cases) {
    // All six results get the error on every pass, which saves choosing the field that belongs to
    // the command; the others are not read.
    fakes.beam = std::unexpected(c.error);
    fakes.storage = std::unexpected(c.error);
    fakes.cleanup = std::unexpected(c.error);
    fakes.pubkey = std::unexpected(c.error);
    fakes.update = std::unexpected(c.error);
    fakes.install = std::unexpected(c.error);
    ASSERT_TRUE(call(c.command, c.args));
    // The code is wrapped in quotation marks because the reply is a JSON string.
    EXPECT_EQ(reply(), std::pair(false, "\"" + std::string(c.code) + "\"")) << c.command << " " << c.error.text();
  }
}

// ---- the beam and the HUD

TEST_F(Commands, ABeamWithTheHudPostsUploadingAndDoneBeforeItsReplyThenHidesAfter1600Milliseconds) {
  ASSERT_TRUE(call("beam", {{"alias", "box"}, {"folder", "/srv/shots"}, {"hud", true}}));
  EXPECT_EQ(reply(), std::pair(true, std::string(R"({"path":"/srv/shots/tarnwick-1.png",)"
                                                 R"("sentence":"Use this screenshot: /srv/shots/tarnwick-1.png",)"
                                                 R"("preview":"data:image/png;base64,AAAA"})")));
  EXPECT_EQ(replied.pending_at_reply, 3u) << "uploading, done and the delayed hide were queued before the reply";
  // Runs the two phases that are due now. The hide stays queued until the shell's clock has moved
  // on by 1600 milliseconds.
  shell.run_ready();
  EXPECT_THAT(hud_scripts(),
              ElementsAre(hud_script("uploading", "box", std::nullopt), hud_script("done", "box", std::nullopt)));
  EXPECT_TRUE(shell.is_visible("hud"));
  // The clock is moved by hand, so the limit can be checked exactly: still visible at 1599, hidden
  // one millisecond later.
  shell.advance(1599ms);
  EXPECT_TRUE(shell.is_visible("hud"));
  shell.advance(1ms);
  EXPECT_FALSE(shell.is_visible("hud"));
}

TEST_F(Commands, ABeamWithoutTheHudNeverTouchesIt) {
  ASSERT_TRUE(call("beam", {{"alias", "box"}, {"folder", "/srv/shots"}, {"hud", false}}));
  EXPECT_TRUE(reply().first);
  // The same call is repeated with a failing beam, since success and failure post different HUD
  // phases and both have to stay silent.
  fakes.beam = std::unexpected(Error(errors::Ssh{"Permission denied (publickey).", BeamErrorKind::Auth}));
  ASSERT_TRUE(call("beam", {{"alias", "box"}, {"folder", "/srv/shots"}, {"hud", false}}));
  EXPECT_EQ(reply(), std::pair(false, std::string(R"("auth")")));
  EXPECT_EQ(replied.pending_at_reply, 0u);
  // Five seconds is longer than both hide delays, 1600 and 4500 milliseconds, so any delayed task
  // would have run by now.
  shell.advance(5s);
  EXPECT_TRUE(hud_scripts().empty());
  // A count of shows catches a HUD that appeared and was hidden again, which a look at its present
  // visibility would not.
  EXPECT_EQ(shell.window("hud")->panel_shows, 0);
}

TEST_F(Commands, ARefusedKeyShowsFailedWithAuthAndHidesAfter4500Milliseconds) {
  fakes.beam = std::unexpected(Error(errors::Ssh{"Permission denied (publickey).", BeamErrorKind::Auth}));
  // This target is a user and an address instead of a host name; the HUD scripts must carry it
  // unchanged.
  ASSERT_TRUE(call("beam", {{"alias", "dev@10.0.0.2"}, {"folder", "/srv/shots"}, {"hud", true}}));
  EXPECT_EQ(reply(), std::pair(false, std::string(R"("auth")")));
  EXPECT_EQ(replied.pending_at_reply, 3u);
  shell.run_ready();
  EXPECT_THAT(hud_scripts(), ElementsAre(hud_script("uploading", "dev@10.0.0.2", std::nullopt),
                                         hud_script("failed", "dev@10.0.0.2", "auth")));
  // A failure stays up for 4500 milliseconds, against 1600 for a success. The same one-millisecond
  // step checks the limit.
  shell.advance(4499ms);
  EXPECT_TRUE(shell.is_visible("hud"));
  shell.advance(1ms);
  EXPECT_FALSE(shell.is_visible("hud"));
}

TEST_F(Commands, ABeamWhoseJobThrowsShowsFailedAsLocal) {
  // The beam throws here instead of returning an error. The HUD must still leave its uploading
  // phase, and it shows the same code as the reply.
  fakes.fail = true;
  ASSERT_TRUE(call("beam", {{"alias", "box"}, {"folder", "/srv/shots"}, {"hud", true}}));
  EXPECT_EQ(reply(), std::pair(false, std::string(R"("local")")));
  shell.run_ready();
  EXPECT_THAT(hud_scripts(),
              ElementsAre(hud_script("uploading", "box", std::nullopt), hud_script("failed", "box", "local")));
  shell.advance(4500ms);
  EXPECT_FALSE(shell.is_visible("hud"));
}

TEST_F(Commands, TheRealBeamRefusesAnAliasThatCouldBeAnOptionWithInvalid) {
  // Replaces the canned work with the program's own, so the refusal comes from the real beam. The
  // clipboard stays the fake one.
  work = real_work();
  // ssh takes an argument with a leading dash as an option, and this option names a command to
  // run.
  const std::string alias = "-oProxyCommand=touch x";
  ASSERT_TRUE(call("beam", {{"alias", alias}, {"folder", "/tmp/x"}, {"hud", true}}));
  EXPECT_EQ(reply(), std::pair(false, std::string(R"("invalid")")));
  // The fake clipboard is empty, so a beam that got as far as reading it would have no image to
  // send. The count of zero and the code "invalid" together show that the alias was checked first.
  EXPECT_EQ(clipboard.reads(), 0) << "refused before the clipboard was read";
  shell.run_ready();
  // Uploading is posted even for a refused alias, so the HUD phase comes before the beam's own
  // checks and a failed phase has to follow.
  EXPECT_THAT(hud_scripts(),
              ElementsAre(hud_script("uploading", alias, std::nullopt), hud_script("failed", alias, "invalid")));
}

// ---- the real clipboard work on the fake clipboard

TEST_F(Commands, TheClipboardCommandsReadTheApplicationsClipboard) {
  work = real_work();
  // Parses the reply, so these checks compare values and leave key order to the tests that compare
  // text.
  auto ask = [&](const char* name) {
    EXPECT_TRUE(call(name, json::object()));
    return json::parse(reply().second);
  };
  EXPECT_EQ(ask("clipboard_image"), json::parse(R"({"present":false,"width":0,"height":0,"thumb":null})"));
  EXPECT_EQ(ask("clipboard_preview"), nullptr);

  // 3 by 2 pixels at 4 bytes each is 24 bytes, which matches the stated size, so a picture can be
  // made from it.
  clipboard.set_image(platform::RgbaImage{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0x7f)});
  json image = ask("clipboard_image");
  EXPECT_EQ(image["present"], true);
  EXPECT_EQ(image["width"], 3);
  EXPECT_EQ(image["height"], 2);
  EXPECT_THAT(image["thumb"].get<std::string>(), StartsWith("data:image/png;base64,"));
  EXPECT_THAT(ask("clipboard_preview").get<std::string>(), StartsWith("data:image/png;base64,"));
}

// ---- synchronous commands on the configuration file

TEST_F(Commands, ConfigurationIsNullUntilStoredAndComesBackInKeyOrder) {
  // Must come before any command that touches the configuration, since it is what points the store
  // at a folder of its own.
  ScratchConfig config;
  ASSERT_TRUE(call("get_config", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string("null")));

  // The settings are given first but come back after addedIds, because this JSON type keeps its
  // object keys sorted.
  ASSERT_TRUE(call("set_config", {{"value", {{"settings", {{"locale", "fr"}}}, {"addedIds", {"box"}}}}}));
  EXPECT_EQ(reply(), std::pair(true, std::string("null")));
  ASSERT_TRUE(call("get_config", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string(R"({"addedIds":["box"],"settings":{"locale":"fr"}})")));

  // The deepest value still stored whole; a far deeper one is refused without harm.
  ASSERT_TRUE(call("set_config", {{"value", nested(128)}}));
  EXPECT_TRUE(reply().first);
  // Filled by assignment and then moved into the call. Copying a json value copies its nested
  // arrays recursively, and 200000 levels could exhaust the stack.
  json deep = json::object();
  deep["value"] = nested(200000);
  ASSERT_TRUE(call("set_config", std::move(deep)));
  EXPECT_FALSE(reply().first);
  // The refused value must leave the stored one alone, so the document with 128 levels is still
  // there.
  ASSERT_TRUE(call("get_config", json::object()));
  EXPECT_EQ(json::parse(reply().second), nested(128));
}

TEST_F(Commands, TheWindowsAppearanceFollowsEveryDocumentThePagesSend) {
  ScratchConfig config;
  using platform::Appearance;
  struct Case {
    json settings;
    Appearance expected;
  };
  const Case cases[] = {
      {{{"appearance", "dark"}}, Appearance::Dark},
      {{{"appearance", "light"}}, Appearance::Light},
      {{{"appearance", "system"}}, Appearance::System},
      {{{"appearance", "sepia"}}, Appearance::System},  // unknown values count as the default
      {{{"appearance", 1}}, Appearance::System},
      {json::object(), Appearance::System},
      {"not settings", Appearance::System},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the check demands exactly one report per document. System is
    // expected several times in a row, which shows that a setting is passed on even when it equals
    // the last one.
    shell.appearances.clear();
    ASSERT_TRUE(call("set_config", {{"value", {{"settings", c.settings}}}}));
    EXPECT_THAT(shell.appearances, ElementsAre(c.expected)) << c.settings.dump();
  }
  // The end of the first run too; a value that is no document changes nothing.
  shell.appearances.clear();
  // Two calls but one expected entry: the first-run document sets Dark, and the array that follows
  // is accepted without touching the appearance.
  ASSERT_TRUE(call("first_run_done", {{"value", {{"settings", {{"appearance", "dark"}}}, {"setupComplete", true}}}}));
  ASSERT_TRUE(call("set_config", {{"value", json::array()}}));
  EXPECT_THAT(shell.appearances, ElementsAre(Appearance::Dark));
}

TEST_F(Commands, AnUnreadableFileIsKeptAndReportedOnceToTheFirstRun) {
  ScratchConfig config;
  // The store's folder is asked for after ScratchConfig has set the environment, so the file lands
  // in the scratch folder.
  const fs::path file = config::store_dir().value() / "config.json";
  // The JSON itself is well formed, but a UTF-8 byte order mark stands in front of it, and that is
  // enough for the file to count as unreadable. Binary mode keeps the bytes exactly as written.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF{\"addedIds\":[\"prod\"]}";
  // The bad file already exists, yet there is no notice: it arises when the configuration is read,
  // which get_config does next.
  ASSERT_TRUE(call("config_notice", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string("null")));

  // An unreadable file reads as null, just like a missing one. The same read sets the copy aside
  // and leaves the notice behind.
  ASSERT_TRUE(call("get_config", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string("null")));
  ASSERT_TRUE(call("config_notice", json::object()));
  json notice = json::parse(reply().second);
  const fs::path copy = notice.at("unreadableCopy").get<std::string>();
  EXPECT_EQ(copy.parent_path(), file.parent_path());
  EXPECT_TRUE(copy.filename().string().starts_with("config.json.unreadable-")) << copy;
  std::ifstream kept(copy, std::ios::binary);
  // The copy must match byte for byte, including the mark in front, so that nothing the user had
  // is lost.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "\xEF\xBB\xBF{\"addedIds\":[\"prod\"]}");
  // Said once.
  ASSERT_TRUE(call("config_notice", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string("null")));

  // Finishing the first run stores the new document beside the copy.
  ASSERT_TRUE(call("first_run_done", {{"value", {{"addedIds", json::array()}, {"setupComplete", true}}}}));
  EXPECT_EQ(reply(), std::pair(true, std::string("null")));
  ASSERT_TRUE(call("get_config", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string(R"({"addedIds":[],"setupComplete":true})")));
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(Commands, DiagnoseUsesTheLanguageInForceWhenTheCallArrives) {
  ScratchConfig config;
  ASSERT_TRUE(config::set_config({{"settings", {{"locale", "fr"}}}}));
  std::promise<void> gate;
  // Holds the job inside diagnose until the gate opens, which leaves time to change the language
  // while the call is under way.
  fakes.diagnose_gate = gate.get_future().share();
  platform::Invocation invocation{
      "diagnose", {{"alias", "box"}, {"folder", "/tmp/x"}}, "popover", platform::Reply([](bool, std::string) {})};
  // Sent with dispatch directly, because call() joins the jobs and would wait forever for a gate
  // that opens further down.
  ASSERT_TRUE(dispatch(app, invocation, work));
  // The job is still waiting at this point. If the language were read inside the job, it would
  // pick up "de"; the expected "fr" shows it was read when the call was dispatched.
  ASSERT_TRUE(config::set_config({{"settings", {{"locale", "de"}}}}));
  gate.set_value();
  // Joined before the language is read, since the job writes it from another thread.
  shell.join_jobs();
  EXPECT_EQ(fakes.language, "fr");
}

// The popover tests its host at every focus: while a test of that host runs, later calls join it instead
// of starting another ssh, and every caller gets its answer.
TEST_F(Commands, ConnectionTestsOfOneHostJoinTheOneRunning) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> probes{0};
  // Replaces this one entry of the work. Waiting for the gate keeps the first test of a host
  // running while the later calls arrive; otherwise it might finish early and a second call would
  // rightly start its own.
  work.test_host = [&](std::string_view target) {
    opened.wait();
    ++probes;
    return beam::TestResult{false, "no answer from " + std::string(target)};
  };
  // Replies may arrive on several pool threads at once, so the list needs a lock of its own.
  std::mutex mutex;
  std::vector<std::string> answers;
  const auto ask = [&](std::string target) {
    platform::Invocation invocation{
        "test_host", {{"target", target}}, "popover", platform::Reply([&](bool ok, std::string text) {
          std::lock_guard lock(mutex);
          // The prefix tells whether the call succeeded, which differs from the ok inside the
          // record: a host that does not answer is still a successful call.
          answers.push_back((ok ? "ok " : "failed ") + text);
        })};
    ASSERT_TRUE(dispatch(app, invocation, work));
  };
  // Four calls for one host and one for another make five answers from two probes, so joining goes
  // by target and does not hold up other hosts.
  for (int focus = 0; focus < 4; ++focus) ask("box");
  ask("other");
  gate.set_value();
  // The callbacks refer to this test's local variables, so the jobs must end before those are read
  // or go out of scope.
  shell.join_jobs();

  EXPECT_EQ(probes.load(), 2);
  // The order in which jobs finish is not fixed, so the answers are sorted before they are
  // compared.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::string>{R"(ok {"ok":false,"detail":"no answer from box","reason":"unknown"})",
                                      R"(ok {"ok":false,"detail":"no answer from box","reason":"unknown"})",
                                      R"(ok {"ok":false,"detail":"no answer from box","reason":"unknown"})",
                                      R"(ok {"ok":false,"detail":"no answer from box","reason":"unknown"})",
                                      R"(ok {"ok":false,"detail":"no answer from other","reason":"unknown"})"}));

  // Once it has ended, the next call starts a new test.
  ask("box");
  // The gate is already open, so this test runs straight through and adds the third probe. A
  // finished result is not kept for later calls.
  shell.join_jobs();
  EXPECT_EQ(probes.load(), 3);
}

TEST_F(Commands, UpdateAvailableRepliesTheCachedStatusOrNone) {
  // The cache is shared by the whole process, so its content is put aside here and restored at the
  // end. Using a lambda ends the lock with it, before the command runs.
  auto saved = [] {
    std::lock_guard lock(updates::UPDATE_CACHE.mutex);
    return std::exchange(updates::UPDATE_CACHE.status, std::nullopt);
  }();
  ASSERT_TRUE(call("update_available", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string(R"({"available":false,"version":null})")));
  {
    // The inner block releases the mutex before the next call; a command that takes the same mutex
    // would otherwise block.
    std::lock_guard lock(updates::UPDATE_CACHE.mutex);
    updates::UPDATE_CACHE.status = updates::UpdateStatus{true, "0.1.6"};
  }
  ASSERT_TRUE(call("update_available", json::object()));
  EXPECT_EQ(reply(), std::pair(true, std::string(R"({"available":true,"version":"0.1.6"})")));
  std::lock_guard lock(updates::UPDATE_CACHE.mutex);
  updates::UPDATE_CACHE.status = saved;
}

}  // namespace
}  // namespace tarnwick::app
