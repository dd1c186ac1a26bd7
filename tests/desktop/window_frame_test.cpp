// The frame and window controls GTK draws around the Preferences page, in the real program under Xvfb and
// openbox: light or dark with the page, whether the user picks the appearance or leaves it to the desktop
// (a settings portal on the session bus that prefers dark, then changes its mind).
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/desktop_session.hpp"
#include "support/screen_pixels.hpp"
#include "support/tray_session.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Values of the portal's color-scheme key as the desktop portal standard defines them: 1 asks for
// dark, 2 for light. The standard's 0, no preference, plays no part in these tests.
constexpr std::uint32_t kPrefersDark = 1;
constexpr std::uint32_t kPrefersLight = 2;
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// The desktop's settings portal, as far as the colour scheme goes, on a session bus of the test's: its own
// connection and main loop on a thread of its own.
class FakeSettingsPortal {
 public:
  // Blocks until serve() has reported back, so a program started after construction finds the
  // object already exported on the bus.
  FakeSettingsPortal(const std::string& address, std::uint32_t scheme)
      : scheme_(scheme), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      // GDBus dispatches calls to a registered object in the context that was the thread's default
      // at registration. Pushed after serve(), Read calls would go to the global default context,
      // which this class does not run.
      g_main_context_push_thread_default(context_);
      ready.set_value(serve(address));
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    // The thread enters its loop even when serve() failed, and a constructor that throws gets no
    // destructor call. So stop() must quit and join here; destroying a joinable std::thread would
    // end the test process.
    if (std::string failure = started.get(); !failure.empty()) {
      stop();
      throw std::runtime_error("the settings portal did not start: " + failure);
    }
  }
  ~FakeSettingsPortal() { stop(); }
  // The thread and the registered object keep a pointer to this instance, so it must stay at one
  // address.
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  // The desktop switches its colour scheme, and the portal says so.
  void change(std::uint32_t scheme) {
    // Stored before the signal is queued, so a Read prompted by the signal already gets the new
    // value. The emission runs on the portal's thread, and change() may return before it has
    // happened.
    scheme_ = scheme;
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<FakeSettingsPortal*>(data);
          g_dbus_connection_emit_signal(
              self->bus_, nullptr, kPortalPath, kPortalSettings, "SettingChanged",
              g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(self->scheme_)),
              nullptr);
          // Removes the source after one run; continuing it would emit the signal again and again.
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // Connects, exports the object and takes the portal's name; the failure's text, or nothing.
  std::string serve(const std::string& address) {
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello and receive a unique name, which the RequestName
    // call below depends on. From here on bus_ is released by stop(), also when a later step
    // fails.
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
    if (!bus_) return take(error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, &error);
    if (!node) return take(error);
    static const GDBusInterfaceVTable vtable{read_setting, nullptr, nullptr, {}};
    guint object =
        g_dbus_connection_register_object(bus_, kPortalPath, node->interfaces[0], &vtable, this, nullptr, &error);
    // The registration holds its own reference to the interface description, so the node can go
    // before the result is checked, which frees it on both outcomes.
    g_dbus_node_info_unref(node);
    if (!object) return take(error);
    // The name is requested after the object is exported, so a client that finds the name does not
    // meet an empty path.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return take(error);
    g_variant_unref(reply);
    return {};
  }

  static void read_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // The & in the format borrows both strings from parameters: they must not be freed, nor used
    // once the call is answered.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (std::string_view(space) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
      return;
    }
    // As the portal's first version answers: the value inside one variant more.
    std::uint32_t scheme = static_cast<FakeSettingsPortal*>(data)->scheme_;
    // For dark the reply is (<<uint32 1>>), whereas SettingChanged carries the number in a single
    // variant, <uint32 1>.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
  }

  // Consumes the error. A null one still yields text, because the constructor reads an empty
  // string as success.
  static std::string take(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
  }

  // Runs once per object, either from the failing constructor or from the destructor: the loop and
  // context are unreferenced unconditionally, so a second run would release them twice.
  void stop() {
    if (thread_.joinable()) {
      // Queued on the context rather than called directly: a quit that came before
      // g_main_loop_run() had begun would be lost, and the join would wait forever.
      g_main_context_invoke(
          context_,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Atomic because change() writes it on the test's thread while the portal's thread reads it. The
  // order of these members matters: loop_ is built from context_.
  std::atomic<std::uint32_t> scheme_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// Plain integer mean from 0 to 255, the scale of the thresholds in look(): {30, 32, 40} gives 34.
int brightness(const Rgb& p) { return (p.r + p.g + p.b) / 3; }

// Tests call start(), then open_preferences(), and only then look() or page_dark(), which need
// window_ and the driver's current page. program_ is declared after the desktop, bus and home it
// uses, so it is destroyed before them.
class WindowFrame : public ::testing::Test {
 protected:
  // The program, with `appearance` as the stored setting of a user who has finished the first run.
  void start(std::string_view appearance) {
    fs::path folder = fs::path(*value_of("XDG_CONFIG_HOME")) / "com.tarnwick.app";
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts. The appearance is pasted in unescaped and must be a plain word.
    std::ofstream(folder / "config.json")
        << R"({"addedIds":[],"setupComplete":true,"settings":{"appearance":")" << appearance << R"("}})";
    program_ = std::make_unique<DrivenProgram>(home, bus.environment());
  }

  // Opens Preferences and makes its page the one later scripts run in.
  void open_preferences() {
    ASSERT_TRUE(program_->invoke("open_preferences").ok);
    std::optional<WindowInfo> shown;
    ASSERT_TRUE(eventually(
        [&] {
          auto id = find_window_by_role("preferences");
          return id && (shown = window_info(*id)) && shown->viewable;
        },
        10s));
    // A snapshot of the position: look() samples the screen from it, so the window must not move
    // afterwards.
    window_ = *shown;
    bool found = false;
    for (const std::string& handle : program_->window_handles()) {
      program_->switch_to_window(handle);
      if (program_->execute("return location.pathname;") == "/preferences.html") {
        found = true;
        break;
      }
    }
    ASSERT_TRUE(found) << "no window shows Preferences";
    // Waits for the page's controls to be rendered, since a test may click one straight away.
    ASSERT_TRUE(
        eventually([&] { return program_->execute("return !!document.querySelector('.pf-seg');") == true; }, 10s));
  }

  // GTK's frame around the page (its left and top edges) and the close control over the page's top right
  // corner, as they are on the screen.
  struct Look {
    bool frame_dark = false;
    bool frame_light = false;
    bool close_glyph_light = false;  // the brightest pixel of the control
    bool close_glyph_dark = false;   // the darkest one
  };
  Look look() const {
    ScreenReader screen;
    Look seen;
    // For an 800 × 600 window at (100, 50) the samples are (101, 350) and (500, 51), and the
    // square searched below runs from (865, 69) to (880, 84).
    Rgb left = screen.at(window_.x + 1, window_.y + window_.height / 2);
    Rgb top = screen.at(window_.x + window_.width / 2, window_.y + 1);
    // Both edges must agree. Values from 90 to 180 count as neither dark nor light, so a
    // half-changed frame fails both and the caller's eventually() looks again.
    seen.frame_dark = brightness(left) < 90 && brightness(top) < 90;
    seen.frame_light = brightness(left) > 180 && brightness(top) > 180;
    int lightest = 0, darkest = 255;
    for (const Rgb& p : screen.area(window_.x + window_.width - 35, window_.y + 19, 16, 16)) {
      lightest = std::max(lightest, brightness(p));
      darkest = std::min(darkest, brightness(p));
    }
    // Contrast alone cannot tell the two glyphs apart: a darkest of 30 and a lightest of 240 pass
    // both tests. The dark glyph therefore also needs a light left edge, and shows_dark() pairs
    // the light glyph with a dark frame.
    seen.close_glyph_light = lightest > 200 && darkest < 60;
    seen.close_glyph_dark = darkest < 80 && lightest > 200 && brightness(left) > 180;
    return seen;
  }
  bool shows_dark() const {
    Look seen = look();
    return seen.frame_dark && seen.close_glyph_light;
  }
  bool shows_light() const {
    Look seen = look();
    return seen.frame_light && seen.close_glyph_dark;
  }
  bool page_dark() {
    return program_->execute("return document.documentElement.classList.contains('theme-dark');") == true;
  }

  std::optional<std::string> value_of(std::string_view name) const {
    for (const auto& [key, value] : home.environment()) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  DesktopSession desktop;
  StatusNotifierSession bus;
  PrivateHome home;
  std::unique_ptr<DrivenProgram> program_;
  WindowInfo window_;
};

TEST_F(WindowFrame, FollowsTheAppearanceTheUserPicksInPreferences) {
  start("light");
  open_preferences();
  EXPECT_TRUE(eventually([&] { return shows_light(); }, 5s)) << "a light page in a light frame";
  EXPECT_FALSE(page_dark());

  // Dark comes first because the program started light, so both clicks bring a real change.
  for (std::string_view choice : {"Dark", "Light"}) {
    program_->execute(std::string("[...document.querySelectorAll('.pf-seg__opt')].find((b) => b.textContent === '") +
                      std::string(choice) + "').click(); return true;");
    bool dark = choice == "Dark";
    EXPECT_TRUE(eventually([&] { return dark ? shows_dark() : shows_light(); }, 5s))
        << "the frame and its close control turn " << choice << " with the page";
    // Read once without waiting, as the frame has already been seen to turn.
    EXPECT_EQ(page_dark(), dark);
  }
  screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / "preferences-frame-light.png");
}

TEST_F(WindowFrame, SystemFollowsTheDesktopsPreferenceAndItsChanges) {
  // Up before the program starts, so the first lookup finds dark. As a local it is also destroyed
  // before the fixture's bus.
  FakeSettingsPortal portal(bus.address(), kPrefersDark);
  start("system");
  open_preferences();
  EXPECT_TRUE(eventually([&] { return shows_dark(); }, 5s)) << "the desktop prefers dark";
  EXPECT_TRUE(eventually([&] { return page_dark(); }, 5s)) << "the page, following the system, agrees";
  screenshot(fs::path(TARNWICK_ARTIFACTS_DIR) / "preferences-frame-dark.png");

  portal.change(kPrefersLight);
  EXPECT_TRUE(eventually([&] { return shows_light(); }, 5s)) << "the desktop switched to light";
  EXPECT_TRUE(eventually([&] { return !page_dark(); }, 5s));
}

}  // namespace
}  // namespace tarnwick::testing
