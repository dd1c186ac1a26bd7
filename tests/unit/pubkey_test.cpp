// Which public-key texts the installer accepts, and the one remote script it sends, with a stand-in ssh on
// PATH that records its arguments. What the script does on a host is tested against sshd (integration).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/beam/storage.hpp"
#include "support/log_capture.hpp"
#include "support/recording_ssh.hpp"

namespace tarnwick::beam {
namespace {

using tarnwick::testing::kFixedSshOptions;
using tarnwick::testing::LogTail;
using ::testing::IsEmpty;

// What a host's sh prints for a script that ran to its end.
const std::string kRanToItsEnd = "--tarnwick-output--\n--tarnwick-done--\n";
const std::string kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIOyUzzlmkPQfS1XSgEh5k8nebU2y9dXIotjta7CpZCNS";
const std::string kKey = "ssh-ed25519 " + kBlob;

class Pubkey : public tarnwick::testing::RecordingSshTest {
 protected:
  Pubkey() : RecordingSshTest("tarnwick-pubkey") { prints(kRanToItsEnd); }
};

struct KeyCase {
  const char* name;
  std::string key;
  bool accepted;
};
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyText : public Pubkey, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyText, AcceptedOrRefusedBeforeAnyProcess) {
  const auto result = install_pubkey_blocking("h1", GetParam().key);
  if (GetParam().accepted) {
    EXPECT_TRUE(result.has_value()) << result.error().text();
    EXPECT_FALSE(calls().empty());
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error(errors::InvalidPubkey{}));
    EXPECT_EQ(result.error().code(), "invalid");
    EXPECT_THAT(calls(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyText,
    ::testing::Values(KeyCase{"bare", kKey, true}, KeyCase{"trailing_line_feed", kKey + " me@laptop\n", true},
                      KeyCase{"blank_around", " \t" + kKey + " a b c \r\n", true},
                      KeyCase{"blob_of_60", "ssh-ed25519 " + std::string(60, 'A'), true},
                      KeyCase{"blob_of_59", "ssh-ed25519 " + std::string(59, 'A'), false},
                      KeyCase{"comment_of_shell_text", kKey + " $(touch${IFS}x);rm|&&${HOME}>y<z", true},
                      KeyCase{"tab_separated", "ssh-ed25519\t" + kBlob + "\tme", true},
                      // sshd splits at blanks and tabs only: other white space leaves words it would not read as a key.
                      KeyCase{"no_break_space_after_type", "ssh-ed25519\u00A0" + kBlob, false},
                      KeyCase{"ideographic_space_after_type", "ssh-ed25519\u3000" + kBlob, false},
                      KeyCase{"vertical_tab_after_type", "ssh-ed25519\v" + kBlob, false},
                      KeyCase{"no_break_space_before_comment", kKey + "\u00A0me", false}, KeyCase{"empty", "", false},
                      KeyCase{"type_only", "ssh-ed25519", false}, KeyCase{"other_type", "ssh-rsa " + kBlob, false},
                      KeyCase{"type_in_capitals", "SSH-ED25519 " + kBlob, false},
                      KeyCase{"certificate_type", "ssh-ed25519-cert-v01@openssh.com " + kBlob, false},
                      KeyCase{"options_first", "restrict " + kKey, false},
                      KeyCase{"blob_with_dash", "ssh-ed25519 " + kBlob + "-", false},
                      KeyCase{"blob_with_underscore", "ssh-ed25519 _" + kBlob, false},
                      KeyCase{"line_feed_inside", kKey + "\n" + kKey, false},
                      KeyCase{"carriage_return_inside", kKey + "\rx", false},
                      KeyCase{"single_quote", kKey + " it's", false}, KeyCase{"double_quote", kKey + " \"me\"", false},
                      KeyCase{"backslash", kKey + " a\\b", false}, KeyCase{"backtick", kKey + " `id`", false},
                      KeyCase{"non_ascii_comment", kKey + " café", false},
                      KeyCase{"control_character_comment",
                              kKey + " a\x01"
                                     "b",
                              false},
                      KeyCase{"delete_character_comment", kKey + " a\x7f", false},
                      KeyCase{"nul_in_comment", kKey + std::string(" a\0b", 4), false}));

TEST_F(Pubkey, SendsOneScriptWithTheKeyInSingleQuotesAsTrimmed) {
  ASSERT_TRUE(install_pubkey_blocking("me@10.0.0.7", "\n " + kKey + "\tmy  laptop \n").has_value());
  // The script goes to sh on standard input, so that a fish or tcsh login shell runs it as sh would.
  EXPECT_EQ(calls(), std::string(kFixedSshOptions) + " me@10.0.0.7 sh -s\n");
  EXPECT_THAT(scripts(),
              ::testing::HasSubstr(
                  "\n{ k='" + kKey +
                  "\tmy  laptop'; f=\"$HOME/.ssh/authorized_keys\"; mkdir -p ~/.ssh && chmod 700 ~/.ssh && "
                  "touch \"$f\" && chmod 600 \"$f\" && (grep -qxF -e \"$k\" -e \"$k$(printf '\\r')\" \"$f\" || { "
                  "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then printf '\\n' >> \"$f\"; fi && "
                  "printf '%s\\n' \"$k\" >> \"$f\"; })\n} && printf '%s\\n' '--tarnwick-done--'\n"));
}

// A login shell that did not run the script (fish reading POSIX syntax, say) may still answer success: without
// the script's own word that it ran to its end, the key is not said to be installed.
TEST_F(Pubkey, SuccessWithoutTheScriptsWordIsNoInstall) {
  for (const std::string& out :
       {std::string(), std::string("--tarnwick-output--\n"), std::string("fish: Unsupported use of '='.\n")}) {
    prints(out);
    LogTail tail;
    const auto result = install_pubkey_blocking("h1", kKey);
    ASSERT_FALSE(result.has_value()) << out;
    EXPECT_EQ(result.error().get<errors::Ssh>()->cause, SshCause::NotRun);
    EXPECT_FALSE(tail.has("INFO", "install_pubkey ok")) << out;
  }
}

TEST_F(Pubkey, RefusedTargetStartsNothingAndLogsNothing) {
  LogTail tail;
  for (const std::string& target : std::vector<std::string>{"", "-oProxyCommand=x", "h:1", "a b"}) {
    EXPECT_EQ(install_pubkey_blocking(target, kKey).error(), Error(errors::InvalidAlias{})) << target;
  }
  EXPECT_THAT(tail.lines(), IsEmpty());
  EXPECT_EQ(install_pubkey_blocking("h1", "nonsense").error(), Error(errors::InvalidPubkey{}));
  EXPECT_THAT(calls(), IsEmpty());
  // A refused key says why, for the user who reads the log.
  ASSERT_EQ(tail.lines().size(), 1u);
  EXPECT_EQ(tail.lines()[0].message, "install_pubkey rejected: it is not an ssh-ed25519 key");
}

}  // namespace
}  // namespace tarnwick::beam
