// The error type's text forms and the one table from error to the code a page receives.
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace tarnwick {
namespace {

// An error with its two outward forms: the full text, and the short code that a page receives.
struct ErrorCase {
  const char* name;
  Error error;
  std::string text;
  std::string code;
};
// Test names and failure messages show the case by its name.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// No fixture state is needed, as each case carries its own error and expectations.
class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// The code is checked twice, on the error and through to_command_error(), so that the two ways to
// it cannot drift apart.
TEST_P(ErrorTable, TextAndCode) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(c.error.text(), c.text);
  EXPECT_EQ(c.error.code(), c.code);
  // The command error is compared as built from the code alone, so the detailed text has no place
  // in it.
  EXPECT_EQ(to_command_error(c.error), CommandError{c.code});
}

// Several errors share a code. For ssh errors the kind decides and not the message: Auth gives
// "auth", Folder gives "perm", and both Unreachable and Unknown give "timeout". An empty message
// still leaves the prefix, so SshUnknown ends in a colon and a space. A new variant or kind needs
// a case here. GoogleTest requires the case names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, ErrorTable,
    ::testing::Values(
        ErrorCase{"Io", errors::Io{"No such file or directory (os error 2)"},
                  "io: No such file or directory (os error 2)", "local"},
        ErrorCase{"Clipboard", errors::Clipboard{"no owner"}, "clipboard: no owner", "local"},
        ErrorCase{"NoImage", errors::NoImage{}, "no image on the clipboard", "local"},
        ErrorCase{"InvalidPixelBuffer", errors::InvalidPixelBuffer{}, "the clipboard image had an invalid pixel buffer",
                  "local"},
        ErrorCase{"Image", errors::Image{"zero width"}, "image: zero width", "local"},
        ErrorCase{"InvalidAlias", errors::InvalidAlias{}, "invalid host alias", "invalid"},
        ErrorCase{"InvalidFolder", errors::InvalidFolder{}, "invalid remote folder", "invalid"},
        ErrorCase{"InvalidPubkey", errors::InvalidPubkey{}, "invalid public key", "invalid"},
        ErrorCase{"SshUnreachable",
                  errors::Ssh{"ssh: connect to host h1 port 22: Connection refused", BeamErrorKind::Unreachable},
                  "ssh Unreachable: ssh: connect to host h1 port 22: Connection refused", "timeout"},
        ErrorCase{"SshAuth", errors::Ssh{"Permission denied (publickey).", BeamErrorKind::Auth},
                  "ssh Auth: Permission denied (publickey).", "auth"},
        ErrorCase{"SshFolder", errors::Ssh{"mkdir: cannot create directory", BeamErrorKind::Folder},
                  "ssh Folder: mkdir: cannot create directory", "perm"},
        ErrorCase{"SshUnknown", errors::Ssh{"", BeamErrorKind::Unknown}, "ssh Unknown: ", "timeout"},
        ErrorCase{"Update", errors::Update{"bad signature"}, "update check/install failed: bad signature", "update"},
        ErrorCase{"BackgroundTask", errors::BackgroundTask{}, "background task failed", "local"}),
    [](const auto& p) { return std::string(p.param.name); });

// The wording comes from the system and the number is the errno value, so these expectations hold
// for Linux numbering and English messages. A plain errno and a std::error_code must give the same
// form.
TEST(OsErrorText, MessageThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
  // from_errno() wraps that same text in the Io variant.
  EXPECT_EQ(Error::from_errno(EACCES), Error(errors::Io{"Permission denied (os error 13)"}));
}

// The last two checks change one thing at a time: first the kind under the same message, then the
// variant around the same "x".
TEST(ErrorEquality, SameVariantAndPayload) {
  EXPECT_EQ(Error(errors::NoImage{}), Error(errors::NoImage{}));
  EXPECT_NE(Error(errors::Ssh{"x", BeamErrorKind::Auth}), Error(errors::Ssh{"x", BeamErrorKind::Folder}));
  EXPECT_NE(Error(errors::Io{"x"}), Error(errors::Clipboard{"x"}));
}

}  // namespace
}  // namespace tarnwick
