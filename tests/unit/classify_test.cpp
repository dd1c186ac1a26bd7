// The class of a failed remote step from what the OpenSSH client printed: fixed substring groups, tried
// in order, over the ASCII lower-case of the whole text; and the line of an error output that tells why.
#include "engine/ssh_config/classify.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <ostream>
#include <string>

namespace tarnwick::ssh_config {
namespace {

// Checks classify_beam_error and failure_line against tables of client output, each row running as
// a test of its own. The first table maps a whole text to the kind of failure, the second maps it
// to the one line worth showing, or to none. Between them a separate test repeats some
// classifications under a Turkish locale, which it sets for the whole process and puts back. The
// last test fixes the printed names of the kinds.
struct ClassifyCase {
  const char* name;
  // Owns its text with a length, which lets a row carry a NUL byte or bytes that are not valid
  // UTF-8.
  std::string text;
  BeamErrorKind kind;
};
// Test names and failure messages show the case by its name.
void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, Kind) { EXPECT_EQ(classify_beam_error(GetParam().text), GetParam().kind) << GetParam().text; }

// The order of the groups shows in several rows. "Permission denied (publickey)" contains the bare
// "Permission denied" that means Folder, so the login refusal has to be tried before it. In
// FirstGroupWins the closed connection beats the failed authentication. AfterNul passes its
// length, 5 for "noise", 1 for the NUL and 12 for the rest, because a plain literal would end at
// the NUL and lose the part that matches.
INSTANTIATE_TEST_SUITE_P(
    OpenSshTexts, Classify,
    ::testing::Values(
        ClassifyCase{"Empty", "", BeamErrorKind::Unknown},
        ClassifyCase{"Unmatched", "something else went wrong", BeamErrorKind::Unknown},
        ClassifyCase{"RefusedKey", "user@h1: Permission denied (publickey).", BeamErrorKind::Auth},
        ClassifyCase{"RefusedLoginList", "Permission denied (publickey,password).", BeamErrorKind::Auth},
        ClassifyCase{"WarningThenRefusal",
                     "Warning: Permanently added 'h1' (ED25519) to the list of known hosts.\r\n"
                     "user@h1: Permission denied (publickey).\r\n",
                     BeamErrorKind::Auth},
        ClassifyCase{"MkdirRefused", "mkdir: cannot create directory '/srv/x': Permission denied",
                     BeamErrorKind::Folder},
        ClassifyCase{"BarePermissionDenied", "scp: dest open \"/srv/x.png\": Permission denied", BeamErrorKind::Folder},
        ClassifyCase{"ConnectionRefused", "ssh: connect to host h1 port 22: Connection refused",
                     BeamErrorKind::Unreachable},
        ClassifyCase{"NoResolve", "ssh: Could not resolve hostname h1: nodename nor servname provided, or not known",
                     BeamErrorKind::Unreachable},
        ClassifyCase{"NameUnknown", "ssh: Could not resolve hostname h1: Name or service not known",
                     BeamErrorKind::Unreachable},
        ClassifyCase{"TimedOut", "ssh: connect to host 10.0.0.9 port 22: Connection timed out",
                     BeamErrorKind::Unreachable},
        ClassifyCase{"NoRoute", "No route to host", BeamErrorKind::Unreachable},
        ClassifyCase{"UpperCase", "READ-ONLY FILE SYSTEM", BeamErrorKind::Folder},
        ClassifyCase{"NotWritable", "target folder is Not Writable", BeamErrorKind::Folder},
        ClassifyCase{"FirstGroupWins", "Connection closed by remote host; authentication failed",
                     BeamErrorKind::Unreachable},
        ClassifyCase{"MissingProgram", "ssh: No such file or directory (os error 2)", BeamErrorKind::Folder},
        // ASCII folding only: a look-alike letter is no match (a Unicode lower-casing would turn the Kelvin
        // sign into "k"), and the result cannot change with the language's case rules.
        ClassifyCase{"KelvinSign", "PUBLIC\u212AEY", BeamErrorKind::Unknown},
        ClassifyCase{"CapitalI", "PERMISSION DENIED (PUBLICKEY)", BeamErrorKind::Auth},
        ClassifyCase{"NonAsciiAround", "Ошибка: Connection Refused — повторите", BeamErrorKind::Unreachable},
        ClassifyCase{"InvalidUtf8", std::string("\xff\xfe Permission denied (publickey)"), BeamErrorKind::Auth},
        ClassifyCase{"AfterNul", std::string("noise\0MKDIR failed", 18), BeamErrorKind::Folder}),
    [](const auto& p) { return std::string(p.param.name); });

// Under Turkish case rules "I" lower-cases to a dotless "ı"; the classification must not notice.
TEST(ClassifyLocale, TurkishCaseRulesChangeNothing) {
  // Copied into a string because the next setlocale call may overwrite the buffer this pointer
  // refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Where this locale is not installed, setlocale returns null and changes nothing; the
  // expectations below are the same either way.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(classify_beam_error("PERMISSION DENIED (PUBLICKEY)."), BeamErrorKind::Auth);
  EXPECT_EQ(classify_beam_error("CONNECTION TIMED OUT"), BeamErrorKind::Unreachable);
  EXPECT_EQ(classify_beam_error("MKDIR: CANNOT CREATE DIRECTORY"), BeamErrorKind::Folder);
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECT and not ASSERT, so a failed one still reaches this line.
  std::setlocale(LC_ALL, saved.c_str());
}

struct FailureLineCase {
  const char* name;
  std::string text;
  // No value means that nothing in the output explains the failure, as with blank lines or a lone
  // warning.
  std::optional<std::string> line;
};
// GoogleTest finds this through the argument's type, so it has to stay in the same namespace as
// the struct.
void PrintTo(const FailureLineCase& c, std::ostream* out) { *out << c.name; }

class FailureLine : public ::testing::TestWithParam<FailureLineCase> {};

TEST_P(FailureLine, IsTheLastLineThatSaysWhy) { EXPECT_EQ(failure_line(GetParam().text), GetParam().line); }

// A line that classifies wins over later ones that do not: "Connection refused" is chosen although
// "bye" follows. When none classifies, the last line is taken, so "first", "second" gives
// "second". Blank lines and the known-hosts warning do not count. The chosen line loses its
// surrounding blanks and carriage return, and an invalid byte becomes U+FFFD, so the result is
// valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Outputs, FailureLine,
    ::testing::Values(
        FailureLineCase{"Empty", "", std::nullopt}, FailureLineCase{"OnlyBlankLines", "\n \r\n", std::nullopt},
        FailureLineCase{"WarningThenRefusal",
                        "Warning: Permanently added 'h1' (ED25519) to the list of known hosts.\r\n"
                        "user@h1: Permission denied (publickey).\r\n",
                        "user@h1: Permission denied (publickey)."},
        FailureLineCase{"BannerThenRefusal", "Welcome to h1\nauthorized use only\nPermission denied (publickey).\n",
                        "Permission denied (publickey)."},
        FailureLineCase{"OnlyAWarning", "Warning: Permanently added 'h1' to the list of known hosts.\n", std::nullopt},
        FailureLineCase{"NothingClassified", "first\nsecond\n", "second"},
        FailureLineCase{"ClassifiedBeforeNoise", "  ssh: connect to host h1 port 22: Connection refused  \nbye\n",
                        "ssh: connect to host h1 port 22: Connection refused"},
        FailureLineCase{"NotUtf8", "bad \xff Permission denied\n", "bad \uFFFD Permission denied"}),
    [](const auto& p) { return std::string(p.param.name); });

// Compares the exact spelling, capitals included, so a change to these names cannot go unnoticed.
TEST(ClassifyKindName, VariantNames) {
  EXPECT_EQ(to_string(BeamErrorKind::Unreachable), "Unreachable");
  EXPECT_EQ(to_string(BeamErrorKind::Auth), "Auth");
  EXPECT_EQ(to_string(BeamErrorKind::Folder), "Folder");
  EXPECT_EQ(to_string(BeamErrorKind::Unknown), "Unknown");
}

}  // namespace
}  // namespace tarnwick::ssh_config
