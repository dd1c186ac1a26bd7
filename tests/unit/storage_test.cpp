// Storage use and clean-up without a server: the guards, the output rules, and the exact remote commands
// as a stand-in ssh on PATH receives them. The remote side itself is tested against sshd (integration).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "engine/beam/storage.hpp"
#include "engine/services/ssh.hpp"
#include "support/log_capture.hpp"
#include "support/recording_ssh.hpp"

namespace tarnwick::beam {
namespace {

using tarnwick::testing::kFixedSshOptions;
using tarnwick::testing::LogTail;
using ::testing::IsEmpty;

// Our commands print this line first; only what follows it is theirs.
const std::string kMark = "--tarnwick-output--\n";

// The error of output without the mark: the host's shell never ran the command as sent.
bool not_run(const Error& error) {
  const auto* ssh = error.get<errors::Ssh>();
  return ssh && ssh->cause == SshCause::NotRun;
}

class FakeSsh : public tarnwick::testing::RecordingSshTest {
 protected:
  FakeSsh() : RecordingSshTest("tarnwick-storage") {}
};

using Pair = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

struct ParseCase {
  std::string text;
  Pair expected;
};
void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseStorage : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStorage, FirstTwoWordsAsDecimalCounts) { EXPECT_EQ(parse_storage(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseStorage,
    ::testing::Values(ParseCase{"0 0", Pair{{0, 0}}}, ParseCase{"3 120\n", Pair{{3, 120}}},
                      ParseCase{"  +5\t\t7  ", Pair{{5, 7}}}, ParseCase{"1 2 3 and more", Pair{{1, 2}}},
                      ParseCase{"2\xC2\xA0"
                                "8",
                                Pair{{2, 8}}},  // any Unicode white space separates
                      ParseCase{"18446744073709551615 0", Pair{{UINT64_MAX, 0}}},
                      ParseCase{"18446744073709551616 1", std::nullopt},  // overflow
                      ParseCase{"5", std::nullopt}, ParseCase{"", std::nullopt}, ParseCase{"5 x", std::nullopt},
                      ParseCase{"-1 2", std::nullopt}, ParseCase{"+ 2", std::nullopt}, ParseCase{"++1 2", std::nullopt},
                      ParseCase{"1.0 2", std::nullopt}, ParseCase{"0x1 2", std::nullopt},
                      ParseCase{"\xD9\xA3 2", std::nullopt}));  // an Arabic-Indic digit is not ASCII

TEST_F(FakeSsh, RefusedTargetOrFolderStartsNothing) {
  LogTail tail;
  for (const std::string& target : std::vector<std::string>{"", "-oProxyCommand=x", "h:1", "a b"}) {
    EXPECT_EQ(host_storage_blocking(target, "/srv/shots").error(), Error(errors::InvalidAlias{})) << target;
    EXPECT_EQ(host_cleanup_blocking(target, "/srv/shots").error(), Error(errors::InvalidAlias{})) << target;
  }
  for (const std::string& folder : std::vector<std::string>{"/", "///", "", "shots", "/srv/it's", "/srv/a b"}) {
    EXPECT_EQ(host_storage_blocking("h1", folder).error(), Error(errors::InvalidFolder{})) << folder;
    EXPECT_EQ(host_cleanup_blocking("h1", folder).error(), Error(errors::InvalidFolder{})) << folder;
  }
  EXPECT_EQ(host_storage_blocking("h1", "/").error().code(), "invalid");
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_THAT(tail.lines(), IsEmpty());
}

TEST_F(FakeSsh, StorageSendsOneFindCommandAndReadsTwoCounts) {
  prints(kMark + "2 8\n");
  EXPECT_EQ(host_storage_blocking("me@10.0.0.7", "/srv/shots//"), (StorageInfo{2, 8}));
  // The command goes to sh on standard input, which every login shell runs alike.
  EXPECT_EQ(calls(), std::string(kFixedSshOptions) + " me@10.0.0.7 sh -s\n");
  EXPECT_THAT(scripts(),
              ::testing::HasSubstr("\nfind '/srv/shots' -maxdepth 1 -type f -name 'tarnwick-*.png' -exec du -k {} + "
                                   "2>/dev/null | awk '{n+=1; s+=$1} END {print n+0, s+0}'\n"));
}

TEST_F(FakeSsh, StorageOutputThatIsNotTwoCountsIsAnError) {
  prints(kMark + "\n  Welcome to the box\n5\n");
  const auto result = host_storage_blocking("h1", "/srv/shots");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error(errors::Ssh{"Welcome to the box", BeamErrorKind::Unknown}));
  EXPECT_EQ(result.error().code(), "timeout");
  // Without the mark the command never ran: nothing of what came back is an answer.
  prints("2 8\n");
  const auto unmarked = host_storage_blocking("h1", "/srv/shots");
  ASSERT_FALSE(unmarked.has_value());
  EXPECT_TRUE(not_run(unmarked.error())) << unmarked.error().text();
}

// A login shell that greets (a .bashrc that prints) writes before the command runs: its text is not ours.
TEST_F(FakeSsh, TextBeforeTheMarkIsNotRead) {
  prints("Welcome to the box\n7 11\n" + kMark + "2 8\n");
  EXPECT_EQ(host_storage_blocking("h1", "/srv/shots"), (StorageInfo{2, 8}));
  prints("Welcome to the box, 5 users online\n" + kMark + "      3\n");
  EXPECT_EQ(host_cleanup_blocking("h1", "/srv/shots"), 3u);
  prints("Welcome to the box\n4\n");
  EXPECT_TRUE(not_run(host_cleanup_blocking("h1", "/srv/shots").error()));
}

TEST_F(FakeSsh, CleanupSendsFindThatPrintsOnlyWhatItDeleted) {
  prints(kMark + "      2\n");  // wc pads its count on some systems
  LogTail tail;
  EXPECT_EQ(host_cleanup_blocking("h1", "/srv/shots/"), 2u);
  EXPECT_EQ(calls(), std::string(kFixedSshOptions) + " h1 sh -s\n");
  EXPECT_THAT(
      scripts(),
      ::testing::HasSubstr("\nfind '/srv/shots' -maxdepth 1 -type f -name 'tarnwick-*.png' -delete -print | wc -l\n"));
  EXPECT_TRUE(tail.has("INFO", "cleanup h1:/srv/shots removed 2")) << tail.lines().size();
}

TEST_F(FakeSsh, CleanupOutputThatIsNotOneCountIsAnErrorAfterTheLogLine) {
  for (const std::string& out : std::vector<std::string>{"2 files", "-1", "", "18446744073709551616"}) {
    prints(kMark + out);
    LogTail tail;
    const auto result = host_cleanup_blocking("h1", "/srv/shots");
    ASSERT_FALSE(result.has_value()) << out;
    EXPECT_EQ(result.error(), services::ssh::ssh_error(out)) << out;
    EXPECT_TRUE(tail.has("INFO", "cleanup h1:/srv/shots removed " + out)) << out;
  }
}

TEST(StorageJson, CountThenKb) {
  EXPECT_EQ(nlohmann::ordered_json(StorageInfo{2, 8}).dump(), R"({"count":2,"kb":8})");
  EXPECT_EQ(nlohmann::ordered_json(StorageInfo{UINT64_MAX, 0}).dump(), R"({"count":18446744073709551615,"kb":0})");
}

}  // namespace
}  // namespace tarnwick::beam
