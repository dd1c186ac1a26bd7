// The X11 shortcut service in this test program, against a real X server: the press and the release of a
// registered shortcut, keys held down acting once, clearing, and grabs that another X client holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_shortcut.hpp"
#include "support/desktop_session.hpp"
#include "support/xvfb.hpp"

// Last, for their Xlib macros.
#include "recorded_key_presses.hpp"
#include "shortcut_key_holder.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Event {
  std::string accelerator;
  KeyState state;
  friend bool operator==(const Event&, const Event&) = default;
};

void PrintTo(const Event& e, std::ostream* out) {
  *out << e.accelerator << (e.state == KeyState::Pressed ? " pressed" : " released");
}

// Whether another X client may take these keys now: its passive grab of them is not refused.
bool refused_grab = false;
bool others_may_grab(KeySym keysym, unsigned modifiers) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  refused_grab = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) refused_grab = true;
    return 0;
  });
  XGrabKey(display, XKeysymToKeycode(display, keysym), modifiers, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return !refused_grab;
}

class ShortcutService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Xvfb::shared();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << Xvfb::shared().display();
  }

  ShortcutService() : service(platform::gtk::make_shortcuts()) {
    service->set_handler([this](std::string_view accelerator, KeyState state) {
      events.push_back(Event{std::string(accelerator), state});
    });
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    int status = -1;
    capture(args, &status);
    ASSERT_EQ(status, 0);
  }

  // Pumps until the handler has been told of `event`: every key event sent before it has been handled too.
  bool pump_until_seen(const Event& event) {
    return pump_until([&] { return std::ranges::find(events, event) != events.end(); }, 5s);
  }

  std::unique_ptr<platform::Shortcuts> service;
  std::vector<Event> events;
};

TEST_F(ShortcutService, APressAndItsReleaseReachTheHandlerWithTheAcceleratorAsRegistered) {
  ASSERT_TRUE(service->register_accelerator("Cmd+Alt+J"));
  xdotool({"key", "ctrl+alt+j"});
  pump_until([&] { return events.size() >= 2; }, 5s);
  EXPECT_THAT(events, ElementsAre(Event{"Cmd+Alt+J", KeyState::Pressed}, Event{"Cmd+Alt+J", KeyState::Released}));
}

TEST_F(ShortcutService, ShiftCombinationsFire) {
  ASSERT_TRUE(service->register_accelerator("CmdOrCtrl+Shift+7"));
  xdotool({"key", "ctrl+shift+7"});
  pump_until([&] { return events.size() >= 2; }, 5s);
  EXPECT_THAT(events, ElementsAre(Event{"CmdOrCtrl+Shift+7", KeyState::Pressed},
                                  Event{"CmdOrCtrl+Shift+7", KeyState::Released}));
}

TEST_F(ShortcutService, KeysHeldDownPressOnceAndReleaseOnce) {
  ASSERT_TRUE(service->register_accelerator("Ctrl+Shift+7"));
  ASSERT_TRUE(service->register_accelerator("Ctrl+Alt+U"));
  RecordedKeyPresses presses_of_7(XK_7);
  xdotool({"keydown", "ctrl+shift+7"});
  // Held until the server has repeated the key (after its auto-repeat delay, 660 ms by default).
  ASSERT_TRUE(pump_until([&] { return presses_of_7.count() >= 3; }, 10s)) << "the held key never repeated";
  xdotool({"keyup", "7"});
  xdotool({"keyup", "ctrl+shift"});
  // Another shortcut after the held one: once it has arrived, so has everything the held keys sent.
  xdotool({"key", "ctrl+alt+u"});
  ASSERT_TRUE(pump_until_seen(Event{"Ctrl+Alt+U", KeyState::Released}));
  EXPECT_THAT(events, ElementsAre(Event{"Ctrl+Shift+7", KeyState::Pressed}, Event{"Ctrl+Shift+7", KeyState::Released},
                                  Event{"Ctrl+Alt+U", KeyState::Pressed}, Event{"Ctrl+Alt+U", KeyState::Released}));

  events.clear();
  xdotool({"key", "ctrl+shift+7"});
  pump_until([&] { return events.size() >= 2; }, 5s);
  EXPECT_EQ(events.size(), 2u) << "the next press acts again";
}

TEST_F(ShortcutService, ClearedShortcutsNoLongerFire) {
  ASSERT_TRUE(service->register_accelerator("Ctrl+Alt+J"));
  ASSERT_TRUE(service->register_accelerator("Ctrl+Alt+U"));
  ASSERT_TRUE(service->unregister_all());
  ASSERT_TRUE(service->register_accelerator("Ctrl+Alt+U"));
  xdotool({"key", "ctrl+alt+j"});
  xdotool({"key", "ctrl+alt+u"});
  // The second press arrives after the first: once it is handled, a press of the cleared keys would be too.
  ASSERT_TRUE(pump_until_seen(Event{"Ctrl+Alt+U", KeyState::Released}));
  EXPECT_THAT(events, ElementsAre(Event{"Ctrl+Alt+U", KeyState::Pressed}, Event{"Ctrl+Alt+U", KeyState::Released}));
}

TEST_F(ShortcutService, KeysPressedBetweenTheClearingAndTheSameKeysRegisteredAgainStillFire) {
  ASSERT_TRUE(service->register_accelerator("CmdOrCtrl+Shift+7"));
  // set_hotkey's order, as every page that starts asks for it: clear, then register. The keys go down in
  // between (the X server has handled them when xdotool ends).
  ASSERT_TRUE(service->unregister_all());
  xdotool({"key", "ctrl+shift+7"});
  ASSERT_TRUE(service->register_accelerator("Cmd+Shift+7"));
  ASSERT_TRUE(pump_until_seen(Event{"Cmd+Shift+7", KeyState::Released})) << "the press went to another window";
  EXPECT_THAT(events, ElementsAre(Event{"Cmd+Shift+7", KeyState::Pressed}, Event{"Cmd+Shift+7", KeyState::Released}));

  // Cleared for good, the keys are given back once the clearing's turn of the main loop is over.
  ASSERT_TRUE(service->unregister_all());
  EXPECT_TRUE(pump_until([] { return others_may_grab(XK_7, ControlMask | ShiftMask); }, 5s));
}

TEST_F(ShortcutService, RefusesKeysAnotherClientHoldsAndTextsThatDoNotParse) {
  KeyHolder holder(XK_j, ControlMask | Mod1Mask);
  auto taken = service->register_accelerator("Ctrl+Alt+J");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the shortcut \"Ctrl+Alt+J\" is taken: another program holds these keys");

  auto unknown = service->register_accelerator("Ctrl+Hyper+J");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error(), HasSubstr("\"Hyper\""));

  ASSERT_TRUE(service->register_accelerator("Ctrl+Alt+U"));
  auto twice = service->register_accelerator("Control+Option+u");
  ASSERT_FALSE(twice) << "the same keys, written another way";
  EXPECT_THAT(twice.error(), HasSubstr("already registered"));
}

}  // namespace
}  // namespace tarnwick::testing
