// Prints what the pages' command module must agree with, as one JSON document on standard output (read by
// web/tests/contract): the command table (each name, whether it replies now or later, the arguments it reads
// and their kinds) and real replies, made by the table's own bodies to calls placed here on the fake desktop.
// Canned blocking work stands in for hosts and the clipboard, so every shape a body can answer with is
// produced, failed jobs included; the commands that reach outside the program (a browser, a terminal, the
// mail program, the file manager) are not called.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/panels.hpp"
#include "engine/beam/connection_failure.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// One way each blocking function can end; `throws` makes every job fail as a broken job does.
struct Canned {
  // While this is false a job hands back the matching field below. The defaults are all successful
  // answers, so a case changes only the field it is about.
  bool throws = false;
  Result<beam::BeamResult> beam = beam::BeamResult{
      "/srv/shots/tarnwick-1.png", "Use this screenshot: /srv/shots/tarnwick-1.png", "data:image/png;base64,AAAA"};
  std::vector<beam::HostDto> hosts{{"box", "box", "dev", "10.0.0.2", true}};
  beam::ClipboardImage image{true, 4, 2, "data:image/png;base64,BBBB"};
  std::optional<std::string> preview = "data:image/png;base64,CCCC";
  std::vector<beam::DiagRow> rows{{"SSH reachable", "ok", "dev@10.0.0.2"}, {"Authentication", "skip", "Skipped"}};
  beam::TestResult test{true, "Reachable"};
  Result<beam::StorageInfo> storage = beam::StorageInfo{3, 12};
  Result<std::uint64_t> cleanup = std::uint64_t{3};
  Result<updates::UpdateStatus> update = updates::UpdateStatus{true, "0.1.6"};

  // Each job calls this before touching its canned value, so with `throws` set the exception
  // leaves the job and no value is produced.
  void enter() const {
    if (throws) throw std::runtime_error("a broken job");
  }

  // The lambdas capture `this`, not copies of the fields, so the Canned must outlive the returned
  // BlockingWork and any job still running from it. Each job copies its field out, which lets one
  // Canned serve several calls.
  BlockingWork work() const {
    return BlockingWork{
        .beam =
            [this](platform::Clipboard&, const tray::Handle&, std::string_view, std::string_view) {
              enter();
              return beam;
            },
        .list_hosts =
            [this] {
              enter();
              return hosts;
            },
        .clipboard_image =
            [this](platform::Clipboard&) {
              enter();
              return image;
            },
        .clipboard_preview =
            [this](platform::Clipboard&) {
              enter();
              return preview;
            },
        .diagnose =
            [this](std::string_view, std::string_view, std::string_view) {
              enter();
              return rows;
            },
        .test_host =
            [this](std::string_view) {
              enter();
              return test;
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
        .install_pubkey = [this](std::string_view, std::string_view) -> Result<void> {
          // There is no canned value here: an empty Result<void> is success. `return {}` gives the
          // compiler nothing to deduce from, hence the return type spelled out on the lambda.
          enter();
          return {};
        },
        .update_check =
            [this](const updates::UpdateSettings&) {
              enter();
              return update;
            },
        .update_install = [this](const updates::UpdateSettings&) -> Result<void> {
          enter();
          return {};
        },
    };
  }
};

// Holds one app on the fake desktop and the list of replies it has given. State left by one call
// is there for the next, so the order of calls is part of what is recorded.
class Recorder {
 public:
  Recorder() : app_(shell_) {
    shell_.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    shell_.add_window("popover").outer = platform::PhysicalSize{366, 540};
    shell_.add_window("hud", false).outer = platform::PhysicalSize{360, 120};
    configure_popover_panel(app_);
    configure_hud_panel(app_);
    // The app gets the address of a member of this object, so a Recorder has to stay where it was
    // built.
    app_.clipboard = &clipboard_;
  }
  // Runs before any member is destroyed, so a job still going after call() threw early cannot
  // outlive the app and the clipboard.
  ~Recorder() { shell_.join_jobs(); }

  App& app() { return app_; }
  platform::FakeShell& shell() { return shell_; }

  // Calls `name` as a page would and keeps what came back, resolved or rejected.
  void call(const std::string& name, json args) { call(name, std::move(args), usual_); }
  // Turns a reply given through a callback into a plain sequence: dispatch, let the jobs finish,
  // run what is ready, then record. A call that is declined or stays silent throws, which ends the
  // whole run instead of leaving a gap in the document.
  void call(const std::string& name, json args, const Canned& canned) {
    bool ok = false;
    std::string text;
    bool replied = false;
    // The reply callback writes to this function's locals by reference, so it must fire before the
    // function returns.
    platform::Invocation invocation{name, std::move(args), "popover",
                                    platform::Reply([&](bool resolved, std::string value) {
                                      ok = resolved;
                                      text = std::move(value);
                                      replied = true;
                                    })};
    BlockingWork work = canned.work();
    if (!dispatch(app_, invocation, work)) throw std::logic_error("the table declined " + name);
    // Jobs are waited for before the ready work is run, so whatever a job queues as it ends is
    // already there for run_ready(). A command that replies at once passes through both steps
    // unharmed.
    shell_.join_jobs();
    shell_.run_ready();
    if (!replied) throw std::logic_error(name + " did not reply");
    // The text must itself be JSON, for rejections as well; anything else makes parse throw. The
    // ordered type keeps the keys in the order the body wrote them.
    replies_.push_back(ordered_json{{"command", name}, {"ok", ok}, {"value", ordered_json::parse(text)}});
  }

  const ordered_json& replies() const { return replies_; }

 private:
  // Members are built in this order and destroyed in reverse: app_ is constructed from shell_ and
  // points at clipboard_, so both must come before it.
  platform::FakeShell shell_;
  platform::FakeClipboard clipboard_;
  App app_;
  Canned usual_;
  ordered_json replies_ = ordered_json::array();
};

ordered_json table() {
  ordered_json commands = ordered_json::array();
  for (const CommandInfo& command : command_table()) {
    ordered_json arguments = ordered_json::array();
    for (const args::Declared& argument : command.arguments) {
      // A braced list whose items are all pairs led by a string becomes a JSON object, so this
      // appends one object with "key" and "kind", not nested arrays.
      arguments.push_back({{"key", argument.key}, {"kind", args::kind_name(argument.kind)}});
    }
    commands.push_back(
        {{"name", command.name}, {"replies", command.when == When::Now ? "now" : "later"}, {"arguments", arguments}});
  }
  return commands;
}

// A single Recorder serves the whole list, so later calls see what earlier ones changed. Moving or
// inserting a call can alter the replies that follow it.
ordered_json replies() {
  Recorder r;
  const json beam_args = {{"alias", "box"}, {"folder", "/srv/shots"}, {"hud", false}};
  const json host_args = {{"target", "box"}, {"folder", "/srv/shots"}};
  Canned broken;
  broken.throws = true;

  r.call("beam", beam_args);
  Canned no_preview;
  // The third field, the preview, is absent here, which gives the shape of a successful beam
  // without a picture.
  no_preview.beam = beam::BeamResult{"/srv/shots/a.png", "/srv/shots/a.png", std::nullopt};
  r.call("beam", beam_args, no_preview);
  r.call("beam", beam_args, broken);

  r.call("list_hosts", json::object());
  r.call("list_hosts", json::object(), broken);

  r.call("clipboard_image", json::object());
  r.call("clipboard_image", json::object(), broken);
  r.call("clipboard_preview", json::object());
  r.call("clipboard_preview", json::object(), broken);

  r.call("diagnose", {{"alias", "box"}, {"folder", "/srv/shots"}});
  r.call("diagnose", {{"alias", "box"}, {"folder", "/srv/shots"}}, broken);

  // One failed test per cause the reply can name, and a broken job ("local").
  r.call("test_host", {{"target", "box"}});
  // The causes are listed by hand: one added to the enum is not recorded until it is added here
  // too.
  for (const beam::ConnectionFailure reason :
       {beam::ConnectionFailure::Name, beam::ConnectionFailure::Refused, beam::ConnectionFailure::Route,
        beam::ConnectionFailure::Timeout, beam::ConnectionFailure::Auth, beam::ConnectionFailure::FirstContact,
        beam::ConnectionFailure::HostKey, beam::ConnectionFailure::Closed, beam::ConnectionFailure::Stalled,
        beam::ConnectionFailure::Unsupported, beam::ConnectionFailure::NotInstalled, beam::ConnectionFailure::Local,
        beam::ConnectionFailure::Unknown}) {
    Canned failing;
    // The job ends normally and reports failure in its value, unlike `broken`, whose job throws.
    failing.test = beam::TestResult{false, "what the client said", reason};
    r.call("test_host", {{"target", "box"}}, failing);
  }
  r.call("test_host", {{"target", "box"}}, broken);

  r.call("host_storage", host_args);
  r.call("host_storage", host_args, broken);
  r.call("host_cleanup", host_args);
  r.call("host_cleanup", host_args, broken);
  r.call("install_pubkey", {{"target", "box"}, {"key", "ssh-ed25519 AAAAC3Nza phone"}});
  r.call("install_pubkey", {{"target", "box"}, {"key", "ssh-ed25519 AAAAC3Nza phone"}}, broken);

  r.call("update_check", json::object());
  Canned current;
  current.update = updates::UpdateStatus{false, std::nullopt};
  r.call("update_check", json::object(), current);
  r.call("update_check", json::object(), broken);
  r.call("update_install", json::object());
  r.call("update_install", json::object(), broken);
  r.call("update_available", json::object());

  r.call("get_config", json::object());
  // The braces build {"value": {"hotkey": ["ctrl", "shift", "7"], "addedIds": ["box"]}}.
  // get_config is called on either side, to record the settings before and after the change.
  r.call("set_config", {{"value", {{"hotkey", {"ctrl", "shift", "7"}}, {"addedIds", {"box"}}}}});
  r.call("get_config", json::object());
  r.call("first_run_done", {{"value", {{"setupComplete", true}}}});
  r.call("config_notice", json::object());
  // Set directly on the app's settings between two config_notice calls, so the command is recorded
  // both without and with a copy to report.
  r.app().settings.unreadable_copy = "/home/dev/.config/com.tarnwick.app/config.json.unreadable";
  r.call("config_notice", json::object());

  r.call("read_logs", json::object());
  r.call("log_dir", json::object());
  r.call("clear_logs", json::object());

  r.call("show_popover", json::object());
  r.call("resize_popover", {{"height", 420}});
  r.call("hide_popover", json::object());
  r.call("hud_open", json::object());
  r.call("refresh_tray_menu", {{"locale", "de"}});

  r.call("set_hotkey", {{"accelerator", "<Ctrl><Shift>7"}});
  r.call("hotkey_status", json::object());
  // The refusal is keyed by the exact accelerator text and must be in place before the next
  // set_hotkey. "<Ctrl><Shift>7" above has no entry; "<Ctrl>F12" does.
  r.shell().shortcut_keys.refusals["<Ctrl>F12"] = "already taken";
  r.call("set_hotkey", {{"accelerator", "<Ctrl>F12"}});
  r.call("hotkey_status", json::object());

  r.call("app_version", json::object());
  // A refused argument, the same for every command.
  r.call("open_terminal", json::object());
  // r.replies() is a reference into r, so the return by value copies the list before r is
  // destroyed.
  return r.replies();
}

}  // namespace
}  // namespace tarnwick::app

int main() {
  using namespace tarnwick;
  try {
    // Settings and logs go to a folder of this run's own.
    tarnwick::testing::ScratchFolder folder{"tarnwick-command-table"};
    // These are set before any app exists, and are declared after the folder so that they are
    // destroyed before it.
    tarnwick::testing::ScopedEnv home("HOME", folder.path().string());
    tarnwick::testing::ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").string());
    tarnwick::testing::ScopedEnv state("XDG_STATE_HOME", (folder / "state").string());
    // Braced initialisers run left to right, so the table is read first and the calls are made
    // after it.
    nlohmann::ordered_json out{{"commands", app::table()}, {"replies", app::replies()}};
    // dump() builds the full text before anything is written, so a failure up to this point leaves
    // standard output empty.
    std::cout << out.dump(2) << '\n';
    return 0;
  } catch (const std::exception& e) {
    // Errors go to standard error with exit status 1, keeping standard output for the JSON alone.
    std::cerr << "command_table: " << e.what() << '\n';
    return 1;
  }
}
