// Storage use and clean-up against a real sshd on loopback: only "tarnwick-*.png" files directly in the
// folder count, a missing folder holds none, and a clean-up counts only the files it could really delete.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/beam/storage.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::LogTail;
using tarnwick::testing::LoopbackSshd;
using ::testing::MatchesRegex;

// A file owned by root, which the remote user cannot delete unless the folder lets it.
void write_root_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_TRUE(fs::exists(path));
}

// Disk use in KiB as du -k counts it: allocated 512-byte blocks, rounded up to whole KiB.
std::uint64_t du_kb(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return (static_cast<std::uint64_t>(info.st_blocks) + 1) / 2;
}

class RemoteStorage : public tarnwick::testing::LoopbackSshdTest {
 protected:
  // Two uploads beside things that must be left alone: another name, a screenshot one level down, and a
  // folder whose name matches the pattern.
  fs::path folder_with_two_shots() {
    const fs::path folder = sshd().make_folder("shots");
    sshd().write_file("shots/tarnwick-1767225600000.png", std::string(5000, 'a'));
    sshd().write_file("shots/tarnwick-1767225600001.png", std::string(12000, 'b'));
    sshd().write_file("shots/other.png", std::string(3000, 'c'));
    sshd().write_file("shots/tarnwick-notes.txt", "x");
    sshd().write_file("shots/sub/tarnwick-1767225600002.png", std::string(3000, 'd'));
    sshd().make_folder("shots/tarnwick-1767225600003.png");
    return folder;
  }
};

TEST_F(RemoteStorage, CountsAndSizesOnlyTheScreenshotsDirectlyInTheFolder) {
  const fs::path folder = folder_with_two_shots();
  const std::uint64_t kb = du_kb(folder / "tarnwick-1767225600000.png") + du_kb(folder / "tarnwick-1767225600001.png");
  ASSERT_GT(kb, 0u);
  EXPECT_EQ(host_storage_blocking(alias(), folder.string()), (StorageInfo{2, kb})) << sshd().sshd_log();
  EXPECT_EQ(host_storage_blocking(alias(), folder.string() + "///"), (StorageInfo{2, kb}));
}

TEST_F(RemoteStorage, MissingOrEmptyFolderHoldsNone) {
  const std::string missing = (sshd().home() / "never-made").string();
  EXPECT_EQ(host_storage_blocking(alias(), missing), (StorageInfo{0, 0}));
  EXPECT_EQ(host_cleanup_blocking(alias(), missing), 0u);
  EXPECT_FALSE(fs::exists(missing));

  const std::string empty = sshd().make_folder("empty").string();
  EXPECT_EQ(host_storage_blocking(alias(), empty), (StorageInfo{0, 0}));
  EXPECT_EQ(host_cleanup_blocking(alias(), empty + "/"), 0u);
}

TEST_F(RemoteStorage, CleanupRemovesTheScreenshotsAndNothingElse) {
  const fs::path folder = folder_with_two_shots();
  LogTail tail;
  EXPECT_EQ(host_cleanup_blocking(alias(), folder.string() + "/"), 2u);
  EXPECT_TRUE(tail.has("INFO", "cleanup " + alias() + ":" + folder.string() + " removed 2"));

  EXPECT_FALSE(fs::exists(folder / "tarnwick-1767225600000.png"));
  EXPECT_FALSE(fs::exists(folder / "tarnwick-1767225600001.png"));
  for (const char* kept :
       {"other.png", "tarnwick-notes.txt", "sub/tarnwick-1767225600002.png", "tarnwick-1767225600003.png"}) {
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  }
  EXPECT_EQ(host_storage_blocking(alias(), folder.string()), (StorageInfo{0, 0}));
}

TEST_F(RemoteStorage, CleanupCountsOnlyFilesItCouldDelete) {
  // A shared folder with the sticky bit: the user may delete its own files but not root's.
  const fs::path shared = sshd().make_folder("shared");
  sshd().write_file("shared/tarnwick-1.png", "mine");
  sshd().write_file("shared/tarnwick-2.png", "mine too");
  write_root_file(shared / "tarnwick-3.png", "root's");
  ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

  EXPECT_EQ(host_cleanup_blocking(alias(), shared.string()), 2u);
  EXPECT_FALSE(fs::exists(shared / "tarnwick-1.png"));
  EXPECT_FALSE(fs::exists(shared / "tarnwick-2.png"));
  EXPECT_TRUE(fs::exists(shared / "tarnwick-3.png"));
  EXPECT_EQ(host_storage_blocking(alias(), shared.string())->count, 1u);
}

TEST_F(RemoteStorage, CleanupOfAReadOnlyFolderRemovesNothingAndSaysSo) {
  const fs::path locked = sshd().make_read_only_folder("locked");
  write_root_file(locked / "tarnwick-1.png", "a");
  write_root_file(locked / "tarnwick-2.png", "b");

  LogTail tail;
  EXPECT_EQ(host_cleanup_blocking(alias(), locked.string()), 0u);
  EXPECT_TRUE(tail.has("INFO", "cleanup " + alias() + ":" + locked.string() + " removed 0"));
  EXPECT_TRUE(fs::exists(locked / "tarnwick-1.png"));
  EXPECT_TRUE(fs::exists(locked / "tarnwick-2.png"));
  EXPECT_EQ(host_storage_blocking(alias(), locked.string())->count, 2u);
}

TEST_F(RemoteStorage, FailedLoginsBecomeSshErrorsWithTheirCodes) {
  const std::string folder = sshd().make_folder("shots").string();
  LogTail tail;
  const auto refused = host_storage_blocking(std::string(LoopbackSshd::kRefusedAlias), folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "auth");
  EXPECT_EQ(refused.error().get<errors::Ssh>()->message, sshd().user() + "@127.0.0.1: Permission denied (publickey).");

  const auto closed = host_cleanup_blocking(std::string(LoopbackSshd::kClosedAlias), folder);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code(), "timeout");
  EXPECT_EQ(closed.error().get<errors::Ssh>()->kind, BeamErrorKind::Unreachable);

  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_THAT(lines[0].message, MatchesRegex("host_storage failed: .*Permission denied \\(publickey\\)\\."));
  EXPECT_EQ(lines[1].level, "ERROR");
  EXPECT_THAT(lines[1].message, MatchesRegex("host_cleanup failed: .*Connection refused"));
}

}  // namespace
}  // namespace tarnwick::beam
