// The engine's one error type, the class of a failed remote step, and the short codes pages receive.
// An Error owns all its data so it can move from the blocking pool to whoever awaits the work.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

enum class BeamErrorKind { Unreachable, Auth, Folder, Unknown };

// Why a remote step failed, as one reading of what OpenSSH and the remote command printed found it
// (services/ssh_failure.hpp). Finer than the kind: it picks the words the pages show.
enum class SshCause {
  Unknown,            // nothing said why
  NotInstalled,       // the OpenSSH client is not on PATH: a failure of this computer
  CannotStart,        // it is there but could not be started
  NameNotFound,       // the host name did not resolve
  Refused,            // nothing listens on the port
  NoRoute,            // no route to the host, or no network
  TimedOut,           // nothing answered within the connect time-out
  Closed,             // the host closed or reset the connection
  Unreachable,        // the connection failed in another way
  FirstContact,       // the host's key is not in known_hosts yet
  HostKeyChanged,     // the host's key differs from the one in known_hosts
  Auth,               // the key or the login was refused
  Folder,             // the remote folder or file: no permission, read-only, missing
  DiskFull,           // the host had no room for the file
  Stalled,            // no sign of progress within the time limit; the step was ended
  Abandoned,          // the program quit while the step ran
  ShellPrintsText,    // the login shell printed text into scp's data stream
  ConnectionDropped,  // the connection broke while scp was copying
  NotRun,             // the host's shell did not run the command as sent
};

// The variant's name as written: "Unreachable", "Auth", "Folder", "Unknown".
std::string_view to_string(BeamErrorKind kind);

namespace errors {
struct Io {
  std::string message;
};  // "{message} (os error {number})"
struct Clipboard {
  std::string message;
};
struct NoImage {};
struct InvalidPixelBuffer {};
struct Image {
  std::string message;
};
struct InvalidAlias {};
struct InvalidFolder {};
struct InvalidPubkey {};
struct Ssh {
  std::string message;
  BeamErrorKind kind;
  SshCause cause = SshCause::Unknown;
};
struct Update {
  std::string message;
};
struct BackgroundTask {};
}  // namespace errors

class Error {
 public:
  using Variant = std::variant<errors::Io, errors::Clipboard, errors::NoImage, errors::InvalidPixelBuffer,
                               errors::Image, errors::InvalidAlias, errors::InvalidFolder, errors::InvalidPubkey,
                               errors::Ssh, errors::Update, errors::BackgroundTask>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> Error(V&& v)
      : value_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose, `return errors::NoImage{}` reads well

  // An Io error from an errno value, in the "{message} (os error {number})" form.
  static Error from_errno(int number);
  // An Io error from a std::error_code (std::filesystem reports this way); same form for system errors.
  static Error from_error_code(const std::error_code& code);

  const Variant& value() const { return value_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

  // The text form ("io: …", "ssh Auth: …", …). Nothing shows or sends it; it exists for tests and debugging.
  std::string text() const;
  // The code a page receives: "invalid", "auth", "perm", "timeout", "update" or "local".
  std::string_view code() const;

  friend bool operator==(const Error&, const Error&);

 private:
  Variant value_;
};

template <class T>
using Result = std::expected<T, Error>;

// What a failing engine or update command hands a page: one code, sent as a bare JSON string ("auth"),
// never as an object. The command layer does the JSON quoting.
struct CommandError {
  std::string code;
  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// The one table from Error to code. "local" is a failure on this computer (the clipboard, the local PNG file, a
// job that threw): the host was never the problem, so pages must not report it as unreachable.
CommandError to_command_error(const Error& error);

// "{strerror} (os error {number})", the form every I/O failure takes in texts and log lines.
std::string os_error_text(int number);
// The same for a std::error_code of the system or generic category; other categories give their message.
std::string os_error_text(const std::error_code& code);

}  // namespace tarnwick
