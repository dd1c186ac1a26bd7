// The shell's own commands through the dispatcher, and the bridge's one-reply rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/panels.hpp"
#include "platform/fake/fake_shell.hpp"

namespace tarnwick::app {
namespace {

// What the page would have received: the last reply and how many came.
struct RecordedReply {
  // Empty until a reply arrives, so comparing it with false fails when no answer came at all, and
  // silence cannot pass for a rejection.
  std::optional<bool> ok;
  std::string json;
  int count = 0;
};

// The callback writes through a reference to the record, so the record must outlive the invocation
// and a reply moved out of it; the tests declare it first for that reason.
platform::Invocation call(std::string name, nlohmann::json args, RecordedReply& out) {
  return platform::Invocation{std::move(name), std::move(args), "popover",
                              platform::Reply([&out](bool ok, std::string text) {
                                out.ok = ok;
                                out.json = std::move(text);
                                ++out.count;
                              })};
}

class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() : app(shell) {
    shell.primary = platform::Monitor{0, 0, 1920, 1080, 1.0, {}};
    shell.add_window("popover").outer = platform::PhysicalSize{366, 540};
    configure_popover_panel(app);
  }
  platform::FakeShell shell;
  App app;
};

TEST_F(ShellCommands, UnknownNamesAreDeclinedWithoutAReply) {
  RecordedReply replied;
  {
    // The block keeps the invocation alive during the checks: a Reply destroyed unanswered rejects
    // by itself, as the last test here shows, and that would raise the count to one. Declining
    // therefore means that dispatch returns false and leaves the reply open for its caller.
    auto invocation = call("show_popover_", nlohmann::json::object(), replied);
    EXPECT_FALSE(dispatch(app, invocation));
    EXPECT_EQ(replied.count, 0);
    EXPECT_FALSE(invocation.reply.sent());
  }
  EXPECT_FALSE(shell.is_visible("popover"));
}

TEST_F(ShellCommands, ShowAndHideReplyNull) {
  RecordedReply replied;
  // The unexpected "extra" argument does not make the command fail.
  auto show = call("show_popover", {{"extra", 1}}, replied);
  ASSERT_TRUE(dispatch(app, show));
  EXPECT_EQ(replied.json, "null");
  EXPECT_TRUE(shell.is_visible("popover"));
  auto hide = call("hide_popover", nlohmann::json::object(), replied);
  ASSERT_TRUE(dispatch(app, hide));
  EXPECT_FALSE(shell.is_visible("popover"));
  EXPECT_EQ(replied.count, 2);
}

TEST_F(ShellCommands, ResizeNeedsANumericHeight) {
  RecordedReply replied;
  // Digits in a JSON string are not a number: "600" is refused just like a missing height, and
  // dispatch still returns true because the name was known and the call was answered.
  auto as_text = call("resize_popover", {{"height", "600"}}, replied);
  ASSERT_TRUE(dispatch(app, as_text));
  EXPECT_EQ(replied.ok, false);
  EXPECT_THAT(replied.json, ::testing::AllOf(::testing::HasSubstr("height"), ::testing::HasSubstr("resize_popover")));
  // The fake window's size is still empty, so the refusal came before any resize.
  EXPECT_FALSE(shell.window("popover")->size);

  auto missing = call("resize_popover", nlohmann::json::object(), replied);
  ASSERT_TRUE(dispatch(app, missing));
  EXPECT_EQ(replied.ok, false);
  EXPECT_THAT(replied.json, ::testing::HasSubstr("height"));

  auto number = call("resize_popover", {{"height", 612.5}}, replied);
  ASSERT_TRUE(dispatch(app, number));
  EXPECT_EQ(replied.ok, true);
  EXPECT_EQ(replied.json, "null");
  // Just the height comes from the page, with its fraction kept; the width stays at 366.
  EXPECT_EQ(shell.window("popover")->size, (std::pair<double, double>{366, 612.5}));
}

TEST_F(ShellCommands, VersionAndQuit) {
  RecordedReply replied;
  auto version = call("app_version", nlohmann::json::object(), replied);
  ASSERT_TRUE(dispatch(app, version));
  // The reply is JSON text, so the version string arrives with its own quotes.
  EXPECT_EQ(replied.json, "\"0.1.5\"");
  auto quit = call("quit_app", nlohmann::json::object(), replied);
  ASSERT_TRUE(dispatch(app, quit));
  EXPECT_EQ(shell.exit_status, 0);
  EXPECT_EQ(replied.json, "null");
}

TEST(Reply, SettlesExactlyOnceEvenWhenNobodyAnswers) {
  RecordedReply replied;
  {
    platform::Reply reply([&](bool ok, std::string text) {
      replied.ok = ok;
      replied.json = std::move(text);
      ++replied.count;
    });
    // Two Reply objects are destroyed at the end of this block, but the count must be one: moving
    // hands over the duty to answer, and the moved-from object stays silent.
    platform::Reply moved(std::move(reply));
  }
  EXPECT_EQ(replied.count, 1);
  EXPECT_EQ(replied.ok, false);

  RecordedReply twice;
  {
    // The rejection settles the reply; neither the later resolve nor the destructor may call the
    // callback again.
    platform::Reply reply([&](bool, std::string) { ++twice.count; });
    reply.reject("auth");
    reply.resolve(nullptr);
  }
  EXPECT_EQ(twice.count, 1);
}

}  // namespace
}  // namespace tarnwick::app
