// Per-user folders from the environment: the XDG variables when they hold absolute paths, else the
// defaults under the home folder; the temporary folder's private fallback.
#include "base/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/loopback_sshd.hpp"

namespace tarnwick::folders {
namespace {

using tarnwick::testing::ScopedEnv;

TEST(Folders, XdgVariablesWhenAbsolute) {
  ScopedEnv home{"HOME", "/home/zoë"};
  ScopedEnv state{"XDG_STATE_HOME", "/var/state"};
  ScopedEnv config{"XDG_CONFIG_HOME", "/etc/cfg"};
  EXPECT_EQ(logs(), std::filesystem::path("/var/state/com.tarnwick.app/logs"));
  EXPECT_EQ(app_data(), std::filesystem::path("/etc/cfg/com.tarnwick.app"));
}

TEST(Folders, HomeDefaultsWhenUnsetEmptyOrRelative) {
  ScopedEnv home{"HOME", "/home/zoë"};
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/state"}}) {
    ScopedEnv state{"XDG_STATE_HOME", value};
    ScopedEnv config{"XDG_CONFIG_HOME", value};
    EXPECT_EQ(logs(), std::filesystem::path("/home/zoë/.local/state/com.tarnwick.app/logs"));
    EXPECT_EQ(app_data(), std::filesystem::path("/home/zoë/.config/com.tarnwick.app"));
  }
}

TEST(Folders, TemporaryFolderOrder) {
  {
    ScopedEnv tmpdir{"TMPDIR", "/scratch/tmp"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", "/run/user/1000"};
    EXPECT_EQ(temp(), std::filesystem::path("/scratch/tmp"));
  }
  {
    // Not the runtime folder: a small file system in memory that nothing cleans while the user is logged in.
    ScopedEnv tmpdir{"TMPDIR", ""};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", "/run/user/1000"};
    EXPECT_EQ(temp(), std::filesystem::path("/tmp/tarnwick-" + std::to_string(::getuid())));
  }
  {
    ScopedEnv tmpdir{"TMPDIR", std::nullopt};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
    const auto folder = temp();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, std::filesystem::path("/tmp/tarnwick-" + std::to_string(::getuid())));
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
  }
}

}  // namespace
}  // namespace tarnwick::folders
