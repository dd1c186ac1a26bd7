// Public-key installation against a real sshd on loopback: the key lands once in ~/.ssh/authorized_keys with
// the modes sshd expects, then logs in; a comment full of shell syntax is stored as text and never run.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "engine/beam/diagnostics.hpp"
#include "engine/beam/storage.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::LogTail;
using tarnwick::testing::LoopbackSshd;
using tarnwick::testing::read_file;
using ::testing::MatchesRegex;

const std::string kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIOyUzzlmkPQfS1XSgEh5k8nebU2y9dXIotjta7CpZCNS";

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class RemotePubkey : public tarnwick::testing::LoopbackSshdTest {
 protected:
  fs::path authorized_keys() { return sshd().home() / ".ssh" / "authorized_keys"; }
  // The key the refused alias offers; the server does not know it until it is installed.
  std::string refused_public_key() { return read_file(sshd().client_key().parent_path() / "refused_key.pub"); }
};

TEST_F(RemotePubkey, InstalledOnceWithModesAndThenLogsIn) {
  const std::string refused(LoopbackSshd::kRefusedAlias);
  ASSERT_FALSE(test_host_blocking(refused).ok);

  const std::string key = refused_public_key();  // ends in a line feed, as pasted
  ASSERT_TRUE(key.ends_with('\n'));
  const std::string line = key.substr(0, key.size() - 1);
  LogTail tail;
  const auto first = install_pubkey_blocking(alias(), key);
  ASSERT_TRUE(first.has_value()) << first.error().text() << "\n" << sshd().sshd_log();
  EXPECT_EQ(read_file(authorized_keys()), line + "\n");
  EXPECT_EQ(mode_of(sshd().home() / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(authorized_keys()), 0600u);
  EXPECT_THAT(tail.lines().at(0).message, MatchesRegex("install_pubkey ok in .*"));

  ASSERT_TRUE(install_pubkey_blocking(alias(), key).has_value());
  EXPECT_EQ(read_file(authorized_keys()), line + "\n");

  EXPECT_EQ(test_host_blocking(refused), (TestResult{true, "Reachable"})) << sshd().sshd_log();
}

TEST_F(RemotePubkey, KeepsOtherLinesAndFixesModes) {
  sshd().write_file(".ssh/authorized_keys", "ssh-ed25519 " + kBlob + " old@box\n");
  ASSERT_EQ(::chmod((sshd().home() / ".ssh").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(authorized_keys().c_str(), 0666), 0);

  const std::string key = "ssh-ed25519\t" + kBlob + "  new  laptop";
  ASSERT_TRUE(install_pubkey_blocking(sshd().user() + "@127.0.0.1", key).has_value());
  EXPECT_EQ(read_file(authorized_keys()), "ssh-ed25519 " + kBlob + " old@box\n" + key + "\n");
  EXPECT_EQ(mode_of(sshd().home() / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(authorized_keys()), 0600u);
}

TEST_F(RemotePubkey, CommentWithShellSyntaxIsStoredLiterallyAndNothingRuns) {
  // The remote command runs in the user's home folder, so any of these would leave a "pwned" file there.
  const std::string key = "ssh-ed25519 " + kBlob +
                          " $(touch${IFS}pwned1);touch${IFS}pwned2|touch${IFS}pwned3&&touch${IFS}pwned4>pwned5"
                          " ${HOME}$k%s\\n* #;exit${IFS}1";
  // The backslash is refused; without it the same text is accepted.
  ASSERT_EQ(install_pubkey_blocking(alias(), key).error(), Error(errors::InvalidPubkey{}));
  std::string accepted = key;
  accepted.erase(accepted.find('\\'), 1);

  const auto result = install_pubkey_blocking(alias(), accepted);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(read_file(authorized_keys()), accepted + "\n");
  for (const auto& entry : fs::directory_iterator(sshd().home())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path();
  }

  // A second install matches the line literally too ("*" and "$" are no patterns to grep -F).
  ASSERT_TRUE(install_pubkey_blocking(alias(), accepted).has_value());
  EXPECT_EQ(read_file(authorized_keys()), accepted + "\n");
}

struct LineEndCase {
  const char* name;
  std::string before;  // what authorized_keys holds before the old key's line
  std::string after;   // what follows the old key's line
};
void PrintTo(const LineEndCase& c, std::ostream* out) { *out << c.name; }

class KeyLineEnds : public RemotePubkey, public ::testing::WithParamInterface<LineEndCase> {};

// Whatever the file's line ends, the new key lands on a line of its own, every byte already there stays,
// and both the old key and the new one log in afterwards.
TEST_P(KeyLineEnds, NewKeyGetsItsOwnLineAndBothLogIn) {
  tarnwick::testing::ScratchFolder keys{"tarnwick-old-key"};
  const fs::path old_key = keys / "old";
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C old@box -f '" + old_key.string() + "'").c_str()), 0);
  std::string old_line = read_file(old_key.string() + ".pub");
  old_line.pop_back();  // its line feed
  const std::string original = GetParam().before + old_line + GetParam().after;
  sshd().write_file(".ssh/authorized_keys", original);

  ASSERT_TRUE(install_pubkey_blocking(alias(), refused_public_key()).has_value());
  const std::string now = read_file(authorized_keys());
  std::string new_line = refused_public_key();
  new_line.pop_back();
  const std::string separator = original.ends_with('\n') ? "" : "\n";
  EXPECT_EQ(now, original + separator + new_line + "\n");

  EXPECT_EQ(test_host_blocking(std::string(LoopbackSshd::kRefusedAlias)), (TestResult{true, "Reachable"}));
  const auto old_login = sshd().login_with(old_key);
  EXPECT_EQ(old_login.status, 0) << old_login.err << "\n" << sshd().sshd_log();

  // Installed again, the key is found, also in a file with carriage returns.
  ASSERT_TRUE(install_pubkey_blocking(alias(), refused_public_key()).has_value());
  EXPECT_EQ(read_file(authorized_keys()), now);
}

INSTANTIATE_TEST_SUITE_P(Files, KeyLineEnds,
                         ::testing::Values(LineEndCase{"NoFinalLineFeed", "", ""},
                                           LineEndCase{"CommentThenNoFinalLineFeed", "# keys\n", ""},
                                           LineEndCase{"CrLf", "# keys\r\n", "\r\n"},
                                           LineEndCase{"CrLfWithoutTheLastOne", "# keys\r\n", ""},
                                           LineEndCase{"TrailingCarriageReturnOnly", "", "\r"}),
                         [](const auto& p) { return std::string(p.param.name); });

// sshd splits a key line at blanks and tabs only: a key pasted with a no-break space would never log in,
// so it is refused and the file is not touched.
TEST_F(RemotePubkey, NoBreakSpaceBetweenTheWordsIsRefused) {
  LogTail tail;
  const auto result = install_pubkey_blocking(alias(), "ssh-ed25519\u00A0" + kBlob + " me@laptop");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error(errors::InvalidPubkey{}));
  EXPECT_FALSE(fs::exists(authorized_keys()));
  EXPECT_TRUE(
      tail.has("WARN", "install_pubkey rejected: its words are separated by a character other than a blank or a tab"));
}

TEST_F(RemotePubkey, RefusedLoginIsAnAuthError) {
  LogTail tail;
  const auto result = install_pubkey_blocking(std::string(LoopbackSshd::kRefusedAlias), "ssh-ed25519 " + kBlob);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "auth");
  EXPECT_FALSE(fs::exists(authorized_keys()));
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_THAT(lines[0].message,
              MatchesRegex("install_pubkey exit Some\\(255\\) in .*Permission denied \\(publickey\\)\\."));
}

}  // namespace
}  // namespace tarnwick::beam
