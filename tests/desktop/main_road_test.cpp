// The main road of the real program: under Xvfb, with a private home whose ~/.ssh/config names the loopback
// sshd, a PNG put on the X clipboard by xclip, and every command called from inside the popover's page
// through the real bridge (WebKitWebDriver drives the program's own web views).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/image.hpp"
#include "support/desktop_session.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint32_t kWidth = 120;
constexpr std::uint32_t kHeight = 80;

// Opaque, and different in every row and column, so a shifted or scaled copy cannot pass for the original.
std::vector<std::uint8_t> test_pixels() {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(kWidth * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3),
                               static_cast<std::uint8_t>((x * y) % 251), 255});
    }
  }
  return rgba;
}

// The file's pixels as tightly packed RGBA rows; nothing when it does not load as an image with alpha.
std::optional<std::vector<std::uint8_t>> png_pixels(const fs::path& path, int& width, int& height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  width = gdk_pixbuf_get_width(pixbuf);
  height = gdk_pixbuf_get_height(pixbuf);
  std::optional<std::vector<std::uint8_t>> rgba;
  if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    rgba.emplace();
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) rgba->insert(rgba->end(), data + y * stride, data + y * stride + width * 4);
  }
  g_object_unref(pixbuf);
  return rgba;
}

json hud_update(const char* phase, std::string_view host, json error = nullptr) {
  return {{"error", std::move(error)}, {"host", std::string(host)}, {"phase", phase}};
}

class MainRoad : public ::testing::Test {
 protected:
  MainRoad() {
    // The program reads the hosts from ~/.ssh/config; the ssh and scp wrappers first on PATH use the same file.
    fs::path ssh_folder = home.root() / "home" / ".ssh";
    fs::create_directories(ssh_folder);
    fs::copy_file(sshd.ssh_config(), ssh_folder / "config");
    program = std::make_unique<DrivenProgram>(home);
    wait_for_bridge();
  }
  ~MainRoad() override {
    program.reset();
    if (xclip) xclip->stop();
  }

  void wait_for_bridge() {
    ASSERT_TRUE(eventually([&] { return program->execute("return !!window.__TARNWICK__;") == true; }, 20s))
        << program->driver_output();
  }

  // Puts a PNG file of the test picture on the CLIPBOARD selection, offered as image/png by xclip, which
  // serves it until another client takes the selection.
  void put_picture_on_the_clipboard() {
    fs::path png = home.root() / "picture.png";
    ASSERT_TRUE(services::image::encode_png_file(png, kWidth, kHeight, test_pixels()));
    xclip = std::make_unique<Process>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
        Environment{}, home.root() / "xclip.log");
    ASSERT_TRUE(eventually([] { return clipboard_offers("image/png"); }, 5s));
  }

  // The handle of the window whose page is `page` ("/hud.html").
  std::string window_of(std::string_view page) {
    for (const std::string& handle : program->window_handles()) {
      program->switch_to_window(handle);
      if (program->execute("return location.pathname;") == std::string(page)) return handle;
    }
    ADD_FAILURE() << "no window shows " << page;
    return {};
  }

  // Spies on the HUD page's updates; the popover's page is current again afterwards.
  void spy_on_the_hud() {
    popover_window = window_of("/index.html");
    hud_window = window_of("/hud.html");
    ASSERT_EQ(program->execute("return " + std::string(kHudUpdateSpy) + ";"), true);
    program->switch_to_window(popover_window);
  }
  json hud_updates() {
    program->switch_to_window(hud_window);
    json updates = program->execute("return window.__updates;");
    program->switch_to_window(popover_window);
    return updates;
  }

  static bool hud_shown() {
    auto id = find_window_by_role("hud");
    auto info = id ? window_info(*id) : std::nullopt;
    return info && info->viewable;
  }

  LoopbackSshd sshd;  // first: the program inherits the PATH with its wrappers
  DesktopSession desktop;
  PrivateHome home;
  std::unique_ptr<DrivenProgram> program;
  std::unique_ptr<Process> xclip;
  std::string popover_window;
  std::string hud_window;
};

TEST_F(MainRoad, HostsClipboardAndABeamWithTheHudEndToEnd) {
  auto hosts = program->invoke("list_hosts");
  ASSERT_TRUE(hosts.ok) << hosts.value;
  // Every alias of the file, sorted; the login name of a host is whatever the discovery makes of the file.
  std::vector<std::string> ids;
  for (const json& host : hosts.value) {
    ids.push_back(host["id"].get<std::string>());
    EXPECT_EQ(host["name"], host["id"]);
    EXPECT_EQ(host["address"], "127.0.0.1");
    EXPECT_EQ(host["online"], true);
  }
  EXPECT_THAT(ids,
              ElementsAre("127.0.0.1", "tarnwick-changed", "tarnwick-chatty", "tarnwick-closed", "tarnwick-drop",
                          "tarnwick-flood", "tarnwick-flood-out", "tarnwick-full", "tarnwick-new", "tarnwick-refused",
                          "tarnwick-slow", "tarnwick-stall", "tarnwick-stuck", "tarnwick-test"));

  put_picture_on_the_clipboard();
  auto image = program->invoke("clipboard_image");
  ASSERT_TRUE(image.ok) << image.value;
  EXPECT_EQ(image.value["present"], true);
  EXPECT_EQ(image.value["width"], kWidth);
  EXPECT_EQ(image.value["height"], kHeight);
  EXPECT_THAT(image.value["thumb"].get<std::string>(), StartsWith("data:image/png;base64,"));

  spy_on_the_hud();
  ASSERT_FALSE(hud_shown());
  fs::path folder = sshd.make_folder("shots");
  auto beamed = program->invoke("beam", {{"alias", LoopbackSshd::kAlias}, {"folder", folder.string()}, {"hud", true}});
  auto replied_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(beamed.ok) << beamed.value << "\n" << sshd.sshd_log();
  EXPECT_TRUE(hud_shown()) << "shown from the start of the upload and still showing the outcome";

  // The reply: the remote file, the sentence on the clipboard, a preview.
  ASSERT_TRUE(beamed.value.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : beamed.value.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("path", "sentence", "preview"));
  std::string path = beamed.value["path"].get<std::string>();
  EXPECT_THAT(path, StartsWith(folder.string() + "/tarnwick-"));
  EXPECT_EQ(beamed.value["sentence"], "Use this screenshot: " + path);
  EXPECT_THAT(beamed.value["preview"].get<std::string>(), StartsWith("data:image/png;base64,"));

  // The remote side holds the same pixels.
  int width = 0, height = 0;
  auto landed = png_pixels(path, width, height);
  ASSERT_TRUE(landed) << path;
  EXPECT_EQ(width, static_cast<int>(kWidth));
  EXPECT_EQ(height, static_cast<int>(kHeight));
  EXPECT_TRUE(*landed == test_pixels()) << "the remote file's pixels differ from the clipboard's";

  // Another X client reads the sentence from the program's clipboard.
  EXPECT_EQ(clipboard_contents(), "Use this screenshot: " + path);

  // The HUD hides about 1,600 ms after "done", which was posted just before the reply.
  ASSERT_TRUE(eventually([] { return !hud_shown(); }, 6s));
  auto hidden_after = std::chrono::steady_clock::now() - replied_at;
  EXPECT_GT(hidden_after, 1000ms);
  EXPECT_LT(hidden_after, 3500ms);
  EXPECT_THAT(hud_updates(),
              ElementsAre(hud_update("uploading", LoopbackSshd::kAlias), hud_update("done", LoopbackSshd::kAlias)));
}

TEST_F(MainRoad, ABeamWithARefusedKeyRejectsWithAuthAndTheHudShowsFailed) {
  put_picture_on_the_clipboard();
  spy_on_the_hud();
  fs::path folder = sshd.make_folder("shots");
  auto beamed =
      program->invoke("beam", {{"alias", LoopbackSshd::kRefusedAlias}, {"folder", folder.string()}, {"hud", true}});
  EXPECT_FALSE(beamed.ok);
  EXPECT_EQ(beamed.value, "auth");
  // The reply can come before the HUD's first frame has reached the screen; it shows within the 4.5 s the
  // failure stays in view.
  EXPECT_TRUE(eventually([] { return hud_shown(); }, 4s)) << "the failure stays in view for 4.5 s";
  EXPECT_THAT(hud_updates(), ElementsAre(hud_update("uploading", LoopbackSshd::kRefusedAlias),
                                         hud_update("failed", LoopbackSshd::kRefusedAlias, "auth")));
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing was copied";

  // Bad arguments are refused by name before any work: no HUD phase for them.
  auto no_hud = program->invoke("beam", {{"alias", LoopbackSshd::kAlias}, {"folder", folder.string()}});
  EXPECT_FALSE(no_hud.ok);
  EXPECT_THAT(no_hud.value.get<std::string>(), ::testing::AllOf(HasSubstr("hud"), HasSubstr("beam")));
  EXPECT_EQ(hud_updates().size(), 2u);
}

TEST_F(MainRoad, HostToolsAnswerFromTheRealHost) {
  const std::string alias(LoopbackSshd::kAlias);

  // Diagnostics: reached, key accepted, folder made and writable, a latency row.
  fs::path diag_folder = sshd.home() / "diag" / "made";
  auto rows = program->invoke("diagnose", {{"alias", alias}, {"folder", diag_folder.string() + "/"}});
  ASSERT_TRUE(rows.ok) << rows.value;
  ASSERT_EQ(rows.value.size(), 4u) << rows.value;
  EXPECT_EQ(rows.value[0], (json{{"label", "SSH reachable"}, {"status", "ok"}, {"detail", alias}}));
  EXPECT_EQ(rows.value[1], (json{{"label", "Authentication"}, {"status", "ok"}, {"detail", "key accepted"}}));
  EXPECT_EQ(rows.value[2],
            (json{{"label", "Remote folder writable"}, {"status", "ok"}, {"detail", diag_folder.string()}}));
  EXPECT_EQ(rows.value[3]["label"], "Round-trip latency");
  EXPECT_THAT(rows.value[3]["detail"].get<std::string>(), ::testing::EndsWith(" ms"));
  EXPECT_TRUE(fs::is_directory(diag_folder));
  auto refused = program->invoke("diagnose", {{"alias", LoopbackSshd::kRefusedAlias}, {"folder", "/tmp"}});
  ASSERT_TRUE(refused.ok);
  ASSERT_EQ(refused.value.size(), 4u);
  EXPECT_EQ(refused.value[1]["status"], "fail");
  EXPECT_THAT(refused.value[1]["detail"].get<std::string>(), HasSubstr("Permission denied"));

  // Connection test: a verdict, never an error.
  EXPECT_EQ(program->invoke("test_host", {{"target", alias}}).value,
            (json{{"ok", true}, {"detail", "Reachable"}, {"reason", nullptr}}));
  auto closed = program->invoke("test_host", {{"target", LoopbackSshd::kClosedAlias}});
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.value["ok"], false);

  // Storage use and clean-up of the screenshots in a folder.
  fs::path shots = sshd.make_folder("store");
  sshd.write_file("store/tarnwick-1.png", std::string(5000, 'x'));
  sshd.write_file("store/tarnwick-2.png", std::string(3000, 'y'));
  sshd.write_file("store/notes.txt", "kept");
  auto storage = program->invoke("host_storage", {{"target", alias}, {"folder", shots.string()}});
  ASSERT_TRUE(storage.ok) << storage.value;
  EXPECT_EQ(storage.value["count"], 2);
  EXPECT_GE(storage.value["kb"].get<std::uint64_t>(), 8u);
  EXPECT_EQ(storage.value.begin().key(), "count");
  auto cleaned = program->invoke("host_cleanup", {{"target", alias}, {"folder", shots.string()}});
  ASSERT_TRUE(cleaned.ok) << cleaned.value;
  EXPECT_EQ(cleaned.value, 2);
  EXPECT_EQ(program->invoke("host_cleanup", {{"target", alias}, {"folder", shots.string()}}).value, 0);
  EXPECT_TRUE(fs::exists(shots / "notes.txt"));
  EXPECT_EQ(
      program->invoke("host_storage", {{"target", LoopbackSshd::kRefusedAlias}, {"folder", shots.string()}}).value,
      "auth");
  EXPECT_EQ(program->invoke("host_storage", {{"target", alias}, {"folder", "/tmp/it's"}}).value, "invalid");

  // Key installation: null, then the key stands once in authorized_keys; a malformed key is "invalid".
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOyUzzlmkPQfS1XSgEh5k8nebU2y9dXIotjta7CpZCNS phone";
  auto installed = program->invoke("install_pubkey", {{"target", alias}, {"key", key}});
  EXPECT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed.value, nullptr);
  EXPECT_EQ(read_file(sshd.home() / ".ssh" / "authorized_keys"), key + "\n");
  auto malformed = program->invoke("install_pubkey", {{"target", alias}, {"key", "ssh-rsa AAAA"}});
  EXPECT_FALSE(malformed.ok);
  EXPECT_EQ(malformed.value, "invalid");
}

TEST_F(MainRoad, ArgumentsNestedTooDeeplyAreRefusedAndTheProgramCarriesOn) {
  // Straight onto the message channel, as the bridge itself posts: JSON text that nests 200,000 levels deep.
  json answer = program->execute(R"js(
    const deep = "[".repeat(200000) + "]".repeat(200000);
    return window.webkit.messageHandlers.tarnwick.postMessage(
        '{"command":"set_config","args":{"value":' + deep + '}}').then((envelope) => JSON.parse(envelope));
  )js");
  EXPECT_EQ(answer["ok"], false) << answer;
  EXPECT_THAT(answer["value"].get<std::string>(), ::testing::AllOf(HasSubstr("`value`"), HasSubstr("`set_config`")));
  EXPECT_FALSE(fs::exists(home.root() / "config" / "com.tarnwick.app" / "config.json"));
  EXPECT_EQ(program->invoke("app_version").value, "0.1.5");
}

}  // namespace
}  // namespace tarnwick::testing
