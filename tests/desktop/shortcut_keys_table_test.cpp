// The shared table of key presses (tests/fixtures/shortcut_keys.json) from the accelerator text on: the page
// tests follow each press to the text that set_hotkey sends; here that text becomes the keybinder grab the
// table names, and the rows with xdotool keys are grabbed for real under Xvfb, with their keyboard layout
// (a German one among them), and pressed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_accelerator.hpp"
#include "platform/gtk/gtk_shortcut.hpp"
#include "support/desktop_session.hpp"
#include "support/xvfb.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

struct Row {
  std::string name;
  std::string accelerator;
  std::string grab;
  std::string xdotool;  // empty: not pressed under Xvfb
  std::string layout;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << " (" << row.accelerator << ")"; }

std::vector<Row> table_rows() {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/shortcut_keys.json");
  nlohmann::json table = nlohmann::json::parse(in);
  std::vector<Row> rows;
  for (const auto& row : table.at("rows")) {
    if (!row.contains("accelerator")) continue;  // refused or passed over by the recorder
    rows.push_back(
        Row{row.at("name"), row.at("accelerator"), row.at("grab"), row.value("xdotool", ""), row.value("layout", "")});
  }
  return rows;
}

std::string test_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (char c : info.param.accelerator) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);
}

class TableAccelerators : public ::testing::TestWithParam<Row> {};

TEST_P(TableAccelerators, BecomeTheGrabTheTableNames) {
  auto keystring = platform::gtk::keybinder_accelerator(GetParam().accelerator);
  ASSERT_TRUE(keystring) << keystring.error();
  EXPECT_EQ(*keystring, GetParam().grab);
}

INSTANTIATE_TEST_SUITE_P(Table, TableAccelerators, ::testing::ValuesIn(table_rows()), test_name);

std::vector<Row> pressed_rows() {
  std::vector<Row> rows;
  for (auto& row : table_rows()) {
    if (!row.xdotool.empty()) rows.push_back(row);
  }
  return rows;
}

class TableGrabs : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    Xvfb::shared();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << Xvfb::shared().display();
  }

  // The next test of this program may need the other layout; every test leaves the US one behind.
  void TearDown() override { use_layout("us"); }

  void use_layout(const std::string& layout) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    bool changed = false;
    gulong handler =
        g_signal_connect(keymap, "keys-changed",
                         G_CALLBACK(+[](GdkKeymap*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &changed);
    int status = -1;
    capture({"setxkbmap", "-display", Xvfb::shared().display(), layout}, &status);
    ASSERT_EQ(status, 0) << "setxkbmap " << layout;
    // GDK (and the Xlib map that keybinder reads) learn of the new layout from the server's notice.
    pump_until([&] { return changed; }, 2s);
    g_signal_handler_disconnect(keymap, handler);
  }
};

TEST_P(TableGrabs, FireWhenTheirKeysArePressed) {
  const Row& row = GetParam();
  use_layout(row.layout);
  auto service = platform::gtk::make_shortcuts();
  std::vector<std::string> pressed;
  service->set_handler([&](std::string_view accelerator, platform::KeyState state) {
    if (state == platform::KeyState::Pressed) pressed.emplace_back(accelerator);
  });
  auto registered = service->register_accelerator(row.accelerator);
  ASSERT_TRUE(registered) << registered.error();
  int status = -1;
  capture({"xdotool", "key", "--clearmodifiers", row.xdotool}, &status);
  ASSERT_EQ(status, 0);
  pump_until([&] { return !pressed.empty(); }, 5s);
  EXPECT_THAT(pressed, ::testing::ElementsAre(row.accelerator))
      << "xdotool key " << row.xdotool << " on " << row.layout;
}

INSTANTIATE_TEST_SUITE_P(Table, TableGrabs, ::testing::ValuesIn(pressed_rows()), test_name);

}  // namespace
}  // namespace tarnwick::testing
