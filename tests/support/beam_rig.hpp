// What a beam against the loopback sshd needs on this side: a private temporary and configuration folder for
// the program, a fake clipboard, shell and tray icon. Tests that beam for real derive their fixture from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/tray.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/fake/fake_tray.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::testing {

// A picture of noise: it barely compresses, so its PNG file is about as large as its pixels.
inline platform::RgbaImage noisy_screenshot(std::uint32_t width, std::uint32_t height) {
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : image.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return image;
}

class BeamRigTest : public LoopbackSshdTest {
 protected:
  void SetUp() override {
    LoopbackSshdTest::SetUp();
    tmpdir_.emplace("TMPDIR", temp.path().string());
    config_home_.emplace("XDG_CONFIG_HOME", config.path().string());
  }
  void TearDown() override {
    config_home_.reset();
    tmpdir_.reset();
    LoopbackSshdTest::TearDown();
  }

  // The log's private folder is made under the temporary folder on first use: fix it before TMPDIR moves.
  LogTail log_ready;
  ScratchFolder temp{"tarnwick-beam-tmp"};
  ScratchFolder config{"tarnwick-beam-config"};
  platform::FakeClipboard clipboard;
  platform::FakeShell shell;
  platform::FakeTrayIcons icons;
  platform::FakeTrayIcon& icon = icons.add("main");
  tray::Handle tray{shell, icons};

 private:
  std::optional<ScopedEnv> tmpdir_;
  std::optional<ScopedEnv> config_home_;
};

}  // namespace tarnwick::testing
