// What may reach an ssh/scp command line: the alias and folder guards, the fixed options, and the error
// made from a failed run's output.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/services/ssh.hpp"

namespace tarnwick::services::ssh {
namespace {

struct GuardCase {
  const char* name;
  std::string text;
  bool usable;
};
// Test names and failure messages show the case by its name.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

std::string guard_case_name(const ::testing::TestParamInfo<GuardCase>& p) { return p.param.name; }

class AliasGuard : public ::testing::TestWithParam<GuardCase> {};
TEST_P(AliasGuard, Decides) { EXPECT_EQ(valid_alias(GetParam().text), GetParam().usable) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Aliases, AliasGuard,
    ::testing::Values(GuardCase{"Plain", "h1", true}, GuardCase{"UserAtIpv4", "alice@192.168.1.20", true},
                      GuardCase{"NonAsciiLetters", "sérveur-東京", true}, GuardCase{"InnerDash", "web-1", true},
                      GuardCase{"Empty", "", false}, GuardCase{"LeadingDash", "-oProxyCommand=x", false},
                      GuardCase{"PortAfterColon", "h1:2222", false}, GuardCase{"Ipv6", "fe80::1", false},
                      GuardCase{"ColonAtEnd", "h1:", false}, GuardCase{"Blank", "my host", false},
                      GuardCase{"Tab", "my\thost", false}, GuardCase{"NoBreakSpace", "my\u00A0host", false},
                      GuardCase{"LineSeparator", "my\u2028host", false}, GuardCase{"NextLine", "h\u0085", false},
                      GuardCase{"VerticalTab", "h\v1", false}, GuardCase{"IdeographicSpace", "h\u30001", false},
                      GuardCase{"Nul", std::string("h1\0-oProxyCommand=x", 19), false}),
    guard_case_name);

class FolderGuard : public ::testing::TestWithParam<GuardCase> {};
TEST_P(FolderGuard, Decides) { EXPECT_EQ(valid_folder(GetParam().text), GetParam().usable) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderGuard,
    ::testing::Values(GuardCase{"Tmp", "/tmp/tarnwick", true}, GuardCase{"Root", "/", true},
                      GuardCase{"TrailingSlash", "/srv/shots/", true}, GuardCase{"NonAscii", "/home/zoë/Écrans", true},
                      GuardCase{"Dollar", "/tmp/$HOME", true}, GuardCase{"Empty", "", false},
                      GuardCase{"Relative", "tmp/shots", false}, GuardCase{"Blank", "/tmp/my shots", false},
                      GuardCase{"NoBreakSpace", "/tmp/a\u00A0b", false}, GuardCase{"SingleQuote", "/tmp/it's", false},
                      GuardCase{"DoubleQuote", "/tmp/\"x\"", false}, GuardCase{"Newline", "/tmp/x\nrm", false},
                      GuardCase{"Nul", std::string("/tmp/x\0y", 8), false},
                      // fish reads \' inside single quotes as a quote, so a folder ending in a backslash would end
                      // the quoting; csh expands "!" there.
                      GuardCase{"Backslash", "/tmp/x\\", false}, GuardCase{"BackslashInside", "/tmp/a\\b", false},
                      GuardCase{"Bang", "/tmp/!x", false}),
    guard_case_name);

TEST(SshArgs, FixedOptionsThenExtras) {
  // LogLevel=ERROR: no banner and no notice mixes with the words that say why a step failed.
  const std::vector<std::string> fixed{"-o", "BatchMode=yes",           "-o", "ConnectTimeout=5",
                                       "-o", "GSSAPIAuthentication=no", "-o", "LogLevel=ERROR"};
  EXPECT_EQ(ssh_args(), fixed);

  std::vector<std::string> with_two = fixed;
  with_two.insert(with_two.end(), {"h1", "mkdir -p -- '/tmp/x'"});
  EXPECT_EQ(ssh_args({"h1", "mkdir -p -- '/tmp/x'"}), with_two);
  const std::vector<std::string> extra{"h1", "mkdir -p -- '/tmp/x'"};
  EXPECT_EQ(ssh_args(extra), with_two);
}

struct SshErrorCase {
  const char* name;
  std::string output;
  std::string message;
  BeamErrorKind kind;
};
// Test names and failure messages show the case by its name.
void PrintTo(const SshErrorCase& c, std::ostream* out) { *out << c.name; }

class SshErrorFromOutput : public ::testing::TestWithParam<SshErrorCase> {};

TEST_P(SshErrorFromOutput, MessageAndKind) {
  const Error error = ssh_error(GetParam().output);
  const auto* ssh = error.get<errors::Ssh>();
  ASSERT_NE(ssh, nullptr);
  EXPECT_EQ(ssh->message, GetParam().message);
  EXPECT_EQ(ssh->kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SshErrorFromOutput,
    ::testing::Values(
        SshErrorCase{"Empty", "", "", BeamErrorKind::Unknown},
        SshErrorCase{"OnlyBlankLines", "\n  \r\n\t\n", "", BeamErrorKind::Unknown},
        SshErrorCase{"BlankLinesFirst", "\n   \r\n  Permission denied (publickey).  \r\n",
                     "Permission denied (publickey).", BeamErrorKind::Auth},
        // The kind comes from the whole text, the message from its first line.
        SshErrorCase{
            "WarningFirst",
            "Warning: Permanently added 'h1' to the list of known hosts.\r\nPermission denied (publickey).\r\n",
            "Warning: Permanently added 'h1' to the list of known hosts.", BeamErrorKind::Auth},
        SshErrorCase{"UnicodeBlanksTrimmed", "\u00A0\u3000mkdir: cannot create directory\u2029",
                     "mkdir: cannot create directory", BeamErrorKind::Folder},
        SshErrorCase{"MissingProgram", "ssh: No such file or directory (os error 2)",
                     "ssh: No such file or directory (os error 2)", BeamErrorKind::Folder}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::services::ssh
