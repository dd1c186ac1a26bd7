// Runs the GTK shell inside the test process, on this test program's Xvfb: the test body runs as the shell's
// ready step and drives the main loop itself (pump_until), so it can wait for pages, X and timers in line.
// Pages answer "report" with a value through the real bridge; `ask` evaluates an expression in a window and
// waits for that report.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::testing {

class ShellHarness {
 public:
  // Serves `pages` (path → HTML, JavaScript …) on our scheme; HTML pages get `policy` as their header.
  ShellHarness(std::map<std::string, std::string> pages, std::string policy = {}) {
    options.program_name = "tarnwick";
    options.scheme = "tarnwick";
    options.data_dir = data_.path();
    options.pages = [pages = std::move(pages),
                     policy = std::move(policy)](std::string_view path) -> std::optional<platform::gtk::Page> {
      auto it = pages.find(std::string(path));
      if (it == pages.end()) return std::nullopt;
      platform::gtk::Page page;
      page.body.assign(it->second.begin(), it->second.end());
      bool html = path.ends_with(".html");
      page.mime_type = html ? "text/html" : path.ends_with(".js") ? "text/javascript" : "text/plain";
      if (html && !policy.empty()) page.content_security_policy = policy;
      return page;
    };
    options.grant = [](std::string_view, std::string_view) { return true; };
  }

  // Commands other than "report" go to `handler` (declined when it is empty).
  void set_commands(std::function<bool(platform::Invocation&)> handler) { commands_ = std::move(handler); }

  // Builds the shell with `options` and runs `body` as its ready step; the windows go again afterwards.
  void run(const std::function<void(platform::Shell&)>& body) {
    options.commands = [this](platform::Invocation& call) {
      if (call.name == "report") {
        reports_.push_back(call.args);
        call.reply.resolve(nullptr);
        return true;
      }
      return commands_ && commands_(call);
    };
    std::vector<std::string> labels;
    for (const auto& window : options.windows) labels.push_back(window.label);
    options.ready = [&](platform::Shell& shell) -> platform::Status {
      shell_ = &shell;
      body(shell);
      // The shell outlives the run, and its key grabs with it: a page that registered the global shortcut
      // would keep it from the programs that later tests start on this X server.
      (void)shell.shortcuts().unregister_all();
      for (const auto& label : labels) shell.destroy(label);
      pump_for(std::chrono::milliseconds(100));
      shell.exit(0);
      return {};
    };
    auto status = platform::gtk::run(std::move(options));
    ASSERT_TRUE(status) << status.error();
  }

  // Evaluates `expression` (it may give a promise) in the window and waits for its value; nothing when the
  // page did not answer within `limit` (not loaded yet, or the expression threw).
  std::optional<nlohmann::json> ask(std::string_view label, std::string_view expression,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int id = next_id_++;
    std::string script = "Promise.resolve().then(() => (" + std::string(expression) +
                         ")).then((v) => window.__TARNWICK__.invoke('report', {id: " + std::to_string(id) +
                         ", value: v === undefined ? null : v}));";
    shell_->eval(label, script, [](platform::Status) {});
    std::optional<nlohmann::json> answer;
    pump_until(
        [&] {
          for (const auto& report : reports_) {
            if (report.value("id", -1) == id) {
              answer = report["value"];
              return true;
            }
          }
          return false;
        },
        limit);
    return answer;
  }

  // Waits until the window's page has loaded from our scheme.
  bool wait_for_page(std::string_view label, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = ask(label, "location.protocol + document.readyState", std::chrono::milliseconds(500));
      if (state && *state == "tarnwick:complete") return true;
    }
    return false;
  }

  platform::gtk::Options options;

 private:
  ScratchFolder data_{"tarnwick-webdata"};
  std::function<bool(platform::Invocation&)> commands_;
  std::vector<nlohmann::json> reports_;
  platform::Shell* shell_ = nullptr;
  int next_id_ = 1;
};

// A window of the declared kind: hidden, undecorated, transparent, on top, outside the task bar.
inline platform::WindowSpec panel_spec(std::string label, std::string url, double width, double height,
                                       bool focus = true) {
  platform::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  spec.title = "Tarnwick";
  spec.width = width;
  spec.height = height;
  spec.visible = false;
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.focus = focus;
  return spec;
}

}  // namespace tarnwick::testing
