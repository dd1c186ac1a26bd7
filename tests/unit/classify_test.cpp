// The class of a failed remote step from what the OpenSSH client printed: fixed substring groups, tried
// in order, over the Unicode lower-case of the whole text.
#include "engine/ssh_config/classify.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarnwick::ssh_config {
namespace {

struct ClassifyCase {
  const char* name;
  std::string text;
  BeamErrorKind kind;
};
// Test names and failure messages show the case by its name.
void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, Kind) { EXPECT_EQ(classify_beam_error(GetParam().text), GetParam().kind) << GetParam().text; }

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
        ClassifyCase{"BarePermissionDenied", "scp: dest open \"/srv/x.png\": Permission denied",
                     BeamErrorKind::Folder},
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
        // Full Unicode lower-casing: the Kelvin sign lower-cases to "k", the dotted capital I to "i̇".
        ClassifyCase{"KelvinSign", "PUBLIC\u212AEY", BeamErrorKind::Auth},
        ClassifyCase{"NonAsciiAround", "Ошибка: Connection Refused — повторите", BeamErrorKind::Unreachable},
        ClassifyCase{"InvalidUtf8", std::string("\xff\xfe Permission denied (publickey)"), BeamErrorKind::Auth},
        ClassifyCase{"AfterNul", std::string("noise\0MKDIR failed", 18), BeamErrorKind::Folder}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ClassifyKindName, VariantNames) {
  EXPECT_EQ(to_string(BeamErrorKind::Unreachable), "Unreachable");
  EXPECT_EQ(to_string(BeamErrorKind::Auth), "Auth");
  EXPECT_EQ(to_string(BeamErrorKind::Folder), "Folder");
  EXPECT_EQ(to_string(BeamErrorKind::Unknown), "Unknown");
}

}  // namespace
}  // namespace tarnwick::ssh_config
