// The popover of the real program, driven through its own bridge by WebKitWebDriver under Xvfb and openbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class DrivenPopover : public ::testing::Test {
 protected:
  bool viewable(std::uint64_t id) {
    auto info = window_info(id);
    return info && info->viewable;
  }

  DesktopSession desktop;
  PrivateHome home;
  DrivenProgram program{home};
};

TEST_F(DrivenPopover, ShowsAtTheTopRightWithTheFocusAndHidesWhenAnotherWindowTakesIt) {
  auto shown = program.invoke("show_popover");
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(shown.value, nullptr);

  std::optional<std::uint64_t> popover;
  ASSERT_TRUE(eventually([&] { return (popover = find_window_by_role("popover")) && viewable(*popover); }, 10s));
  auto info = window_info(*popover);
  ASSERT_TRUE(info);
  // 1920 wide primary monitor: right bound 1920 - 366 - 8; 26 pixels from the top.
  EXPECT_EQ(info->x, 1546);
  EXPECT_EQ(info->y, 26);
  EXPECT_EQ(info->width, 366);  // the height follows the page's content
  EXPECT_TRUE(eventually([&] { return focused_window() == *popover; }, 5s));

  auto other = open_other_window(home.root() / "xmessage.log", 100, 300);
  EXPECT_TRUE(eventually([&] { return !viewable(*popover); }, 5s)) << "the popover hides when it loses the focus";

  // Shown again from the page, it comes back in the same place.
  ASSERT_TRUE(program.invoke("show_popover").ok);
  EXPECT_TRUE(eventually([&] { return viewable(*popover); }, 5s));
  ASSERT_TRUE(program.invoke("hide_popover").ok);
  EXPECT_TRUE(eventually([&] { return !viewable(*popover); }, 5s));
}

TEST_F(DrivenPopover, TheBridgeAnswersWithValuesAndBareErrors) {
  auto version = program.invoke("app_version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.value, "0.1.5");

  auto unknown = program.invoke("beam_all_the_things");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "command beam_all_the_things not found");

  auto bad = program.invoke("resize_popover", {{"height", "tall"}});
  EXPECT_FALSE(bad.ok);
  ASSERT_TRUE(bad.value.is_string()) << bad.value;
  EXPECT_THAT(bad.value.get<std::string>(), ::testing::AllOf(HasSubstr("height"), HasSubstr("resize_popover")));
}

TEST_F(DrivenPopover, QuitEndsTheProgramAfterLoggingIt) {
  ASSERT_TRUE(program.program_pid());
  // Asked a moment later, so that this script's own answer is not lost with the program.
  program.execute("setTimeout(() => window.__TARNWICK__.invoke('quit_app'), 100); return true;");
  EXPECT_TRUE(program.program_ended(10s));
  EXPECT_TRUE(home.log_has("INFO", "quit requested from the popover"));
}

}  // namespace
}  // namespace tarnwick::testing
