/*
 * Turns errors into the texts and short codes the rest of the program uses. System error numbers
 * come in through from_errno or from_error_code, which store the finished text in an errors::Io,
 * so the number survives only inside that text. text and code each visit the stored variant with a
 * set of lambdas, one result per alternative, and to_command_error wraps the code for a page.
 */
#include "base/error.hpp"

#include <cstring>

namespace tarnwick {

namespace {
// Merges several lambdas into one visitor for std::visit. The using declaration puts their call
// operators into a single overload set; without it, a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string_view to_string(BeamErrorKind kind) {
  switch (kind) {
    case BeamErrorKind::Unreachable:
      return "Unreachable";
    case BeamErrorKind::Auth:
      return "Auth";
    case BeamErrorKind::Folder:
      return "Folder";
    case BeamErrorKind::Unknown:
      return "Unknown";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "Unknown";
}

std::string os_error_text(int number) {
  // strerror() may share one buffer between threads; the GNU strerror_r returns a pointer that is ours.
  char buffer[256];
  // The GNU version may return a constant string and leave `buffer` untouched, so read the
  // returned pointer, not the buffer. Number 13 gives "Permission denied (os error 13)" in the C
  // locale.
  const char* message = ::strerror_r(number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(number) + ")";
}

std::string os_error_text(const std::error_code& code) {
  // Only these two categories carry errno values here; a number from another category would get an
  // unrelated strerror text.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

Error Error::from_errno(int number) { return errors::Io{os_error_text(number)}; }

Error Error::from_error_code(const std::error_code& code) { return errors::Io{os_error_text(code)}; }

// There is no catch-all lambda, so an alternative added to the variant does not compile until it
// gets a text here.
std::string Error::text() const {
  return std::visit(Overloaded{
                        [](const errors::Io& e) { return "io: " + e.message; },
                        [](const errors::Clipboard& e) { return "clipboard: " + e.message; },
                        [](const errors::NoImage&) { return std::string("no image on the clipboard"); },
                        [](const errors::InvalidPixelBuffer&) {
                          return std::string("the clipboard image had an invalid pixel buffer");
                        },
                        [](const errors::Image& e) { return "image: " + e.message; },
                        [](const errors::InvalidAlias&) { return std::string("invalid host alias"); },
                        [](const errors::InvalidFolder&) { return std::string("invalid remote folder"); },
                        [](const errors::InvalidPubkey&) { return std::string("invalid public key"); },
                        [](const errors::Ssh& e) { return "ssh " + std::string(to_string(e.kind)) + ": " + e.message; },
                        [](const errors::Update& e) { return "update check/install failed: " + e.message; },
                        [](const errors::BackgroundTask&) { return std::string("background task failed"); },
                    },
                    value_);
}

// The generic lambda at the end takes whatever has no exact match, so an alternative added to the
// variant becomes "local" unless it gets its own lambda. The views point at string literals and
// stay valid after the Error is gone.
std::string_view Error::code() const {
  return std::visit(Overloaded{
                        [](const errors::InvalidAlias&) { return std::string_view("invalid"); },
                        [](const errors::InvalidFolder&) { return std::string_view("invalid"); },
                        [](const errors::InvalidPubkey&) { return std::string_view("invalid"); },
                        [](const errors::Ssh& e) {
                          // ssh missing or broken here: the host was never asked.
                          if (e.cause == SshCause::NotInstalled || e.cause == SshCause::CannotStart) {
                            return std::string_view("local");
                          }
                          // The cause has been looked at before the kind, so an Unreachable error
                          // whose cause is NotInstalled has already left as "local" and does not
                          // become "timeout".
                          switch (e.kind) {
                            case BeamErrorKind::Auth:
                              return std::string_view("auth");
                            case BeamErrorKind::Folder:
                              return std::string_view("perm");
                            case BeamErrorKind::Unreachable:
                            case BeamErrorKind::Unknown:
                              break;
                          }
                          return std::string_view("timeout");
                        },
                        [](const errors::Update&) { return std::string_view("update"); },
                        // Io, Clipboard, NoImage, InvalidPixelBuffer, Image and BackgroundTask all happen here,
                        // before or after the host had its say.
                        [](const auto&) { return std::string_view("local"); },
                    },
                    value_);
}

CommandError to_command_error(const Error& error) { return CommandError{std::string(error.code())}; }

// The index comparison comes first, so texts are built only for errors of the same alternative. An
// Ssh error's cause is not part of its text and so does not count here.
bool operator==(const Error& a, const Error& b) { return a.value_.index() == b.value_.index() && a.text() == b.text(); }

}  // namespace tarnwick
