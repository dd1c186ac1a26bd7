// The HUD and the popover as panels on a composited desktop, with the program's own pages and context: the
// HUD shows at the top centre without taking the focus, hides 1,600 ms after "done", a click on it opens
// the popover; and a screenshot of both, kept in the build folder's artifacts/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/commands.hpp"
#include "app/hud.hpp"
#include "app/panels.hpp"
#include "app/startup.hpp"
#include "context/context.hpp"
#include "context/page_server.hpp"
#include "shell_harness.hpp"
#include "support/log_capture.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

class HudOnTheDesktop : public ::testing::Test {
 protected:
  HudOnTheDesktop() : harness({}) {
    context::AppContext ctx = context::build();
    harness.options.pages = [table = ctx.pages, policy = std::string(ctx.release_policy)](std::string_view path)
        -> std::optional<platform::gtk::Page> {
      auto answer = pages::answer(*table, path, policy);
      if (!answer) return std::nullopt;
      return platform::gtk::Page{std::move(answer->body), std::string(answer->mime_type),
                                 std::move(answer->content_security_policy)};
    };
    for (const auto& window : ctx.windows) harness.options.windows.push_back(app::window_spec(window));
  }

  std::optional<WindowInfo> shown(std::string_view role) {
    auto id = find_window_by_role(role);
    auto info = id ? window_info(*id) : std::nullopt;
    return info && info->viewable ? info : std::nullopt;
  }

  DesktopSession desktop{{.compositor = true}};
  ScratchFolder scratch{"tarnwick-hud"};
  ShellHarness harness;
};

TEST_F(HudOnTheDesktop, ShowsAtTheTopCentreWithoutTheFocusAndHides1600MillisecondsAfterDone) {
  LogTail log;
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    ASSERT_EQ(harness.ask("hud", kHudUpdateSpy), true);
    auto other = open_other_window(scratch / "xmessage.log", 100, 400);
    std::uint64_t focus = focused_window();

    const std::string host = "dev@box \"q\" \\";
    std::thread([&] { app::hud_uploading(app, host); }).join();  // as the beam's worker does
    std::optional<WindowInfo> hud;
    ASSERT_TRUE(pump_until([&] { return (hud = shown("hud")).has_value(); }, 10s));
    EXPECT_EQ(hud->x, (1920 - 360) / 2);
    EXPECT_EQ(hud->y, 36);
    EXPECT_EQ(hud->width, 360);
    EXPECT_EQ(hud->height, 120);
    pump_for(300ms);
    EXPECT_EQ(focused_window(), focus) << "the HUD never takes the focus";

    auto done_at = std::chrono::steady_clock::now();
    std::thread([&] { app::hud_done(app, host); }).join();
    pump_for(1200ms);
    EXPECT_TRUE(shown("hud")) << "still showing the outcome";
    ASSERT_TRUE(pump_until([&] { return !shown("hud"); }, 3s));
    auto hidden_after = std::chrono::steady_clock::now() - done_at;
    EXPECT_GE(hidden_after, 1600ms);
    EXPECT_LT(hidden_after, 2800ms);

    nlohmann::json expected = nlohmann::json::array(
        {{{"error", nullptr}, {"host", host}, {"phase", "uploading"}}, {{"error", nullptr}, {"host", host}, {"phase", "done"}}});
    EXPECT_EQ(harness.ask("hud", "window.__updates"), expected);
  });
  EXPECT_FALSE(log.has("WARN", "hud update eval failed: "));
  for (const auto& line : log.lines()) EXPECT_THAT(line.message, ::testing::Not(::testing::HasSubstr("hud update eval")));
}

TEST_F(HudOnTheDesktop, AClickOnTheHudHidesItAndOpensThePopover) {
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    harness.set_commands([&](platform::Invocation& call) { return app::dispatch(app, call); });
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("hud"));
    app::hud_uploading(app, "box");
    app::hud_failed(app, "box", "auth");
    ASSERT_TRUE(pump_until([&] { return shown("hud").has_value(); }, 10s));
    // What the HUD page does on a click.
    EXPECT_EQ(harness.ask("hud", "window.__TARNWICK__.invoke('hud_open')"), nullptr);
    std::optional<WindowInfo> popover;
    EXPECT_TRUE(pump_until([&] { return !shown("hud") && (popover = shown("popover")); }, 5s));
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->x, 1920 - 366 - 8);
    EXPECT_EQ(popover->y, 26);
  });
}

TEST_F(HudOnTheDesktop, ScreenshotOfThePopoverAndTheHud) {
  std::filesystem::path artifact = std::filesystem::path(TARNWICK_ARTIFACTS_DIR) / "shell-popover-hud.png";
  std::filesystem::remove(artifact);
  harness.run([&](platform::Shell& shell) {
    app::App app(shell);
    app::configure_popover_panel(app);
    app::configure_hud_panel(app);
    ASSERT_TRUE(harness.wait_for_page("popover"));
    ASSERT_TRUE(harness.wait_for_page("hud"));
    app::show_panel(app);
    app::hud_uploading(app, "build-server");
    ASSERT_TRUE(pump_until([&] { return shown("popover") && shown("hud"); }, 10s));
    pump_for(1500ms);  // the first frames reach the X server a moment after the windows map
    screenshot(artifact);
  });
  ASSERT_TRUE(std::filesystem::exists(artifact));
  EXPECT_GT(std::filesystem::file_size(artifact), 1000u);
}

}  // namespace
}  // namespace tarnwick::testing
