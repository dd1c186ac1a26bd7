// The shared file I/O: replacing a file atomically, reading a regular file up to a bound, and the JSON nesting
// limit, on real files in a scratch folder.
#include "base/io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_sshd.hpp"

namespace tarnwick::io {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScratchFolder;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(IoReplaceFile, ReplacesTheTargetWithTheModeAskedAndLeavesNothingBeside) {
  ScratchFolder scratch("io-replace");
  const fs::path target = scratch.write("program", "old");
  ::chmod(target.c_str(), 0644);
  EXPECT_EQ(replace_file(target, std::string_view("new"), 0750), std::nullopt);
  EXPECT_EQ(tarnwick::testing::read_file(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"program"});
}

TEST(IoReplaceFile, AFailedRenameRemovesTheNewFileAndKeepsTheTarget) {
  ScratchFolder scratch("io-replace");
  // A folder in the target's place: the new file is written whole, and only the rename fails.
  fs::create_directories(scratch / "config.json" / "inside");
  const auto failure = replace_file(scratch / "config.json", std::string_view("{}"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, "renaming");
  EXPECT_EQ(failure->temporary.parent_path(), scratch.path());
  EXPECT_TRUE(failure->temporary.filename().string().starts_with(".config.json."));
  EXPECT_EQ(failure->number, EISDIR);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(fs::is_directory(scratch / "config.json" / "inside"));
}

TEST(IoReplaceFile, AMissingFolderFailsAtCreating) {
  ScratchFolder scratch("io-replace");
  const auto failure = replace_file(scratch / "missing" / "file", std::string_view("x"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, "creating");
  EXPECT_TRUE(failure->temporary.empty());
  EXPECT_EQ(failure->number, ENOENT);
}

TEST(IoReadFile, ReadsRegularFilesWithinTheBoundAndNothingElse) {
  ScratchFolder scratch("io-read");
  const fs::path small = scratch.write("small", std::string(5000, 'a'));
  EXPECT_EQ(read_file(small, 5000), std::string(5000, 'a'));
  EXPECT_EQ(read_file(small, 4999), std::nullopt);
  EXPECT_EQ(read_file(scratch.write("empty", ""), 0), std::string());
  EXPECT_EQ(read_file(scratch / "missing", 100), std::nullopt);
  EXPECT_EQ(read_file(scratch.path(), 100), std::nullopt);
  // A FIFO with no writer would block a plain open and read forever.
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file(scratch / "fifo", 100), std::nullopt);
  // Files under /proc report a size of 0 and still have content.
  const auto status = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("Name:"));
}

TEST(IoNesting, ValueAndTextAgreeAtTheLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    int limit;
    bool within;
  };
  const std::vector<Case> cases{
      {"1", 0, true},
      {"[]", 0, false},
      {nested(3), 3, true},
      {nested(4), 3, false},
      {R"({"a":[{"b":"]]]]"}]})", 3, true},  // brackets inside strings do not count
      {R"({"a":[{"b":"[[[["}]})", 3, true},
      {R"(["\"[[[["])", 1, true},  // nor after an escaped quote
      {nested(129), kMaxJsonNesting, false},
      {nested(128), kMaxJsonNesting, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_nests_within(c.text, c.limit), c.within) << c.text;
    EXPECT_EQ(nests_within(nlohmann::json::parse(c.text), c.limit), c.within) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::io
