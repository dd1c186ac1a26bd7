// A private X server for desktop tests: `Xvfb :N -screen 0 1920x1080x24 -nolisten tcp` on a free display
// number, with DISPLAY pointing at it while the object lives.
//
//   tarnwick::testing::Xvfb x;   // started and accepting connections; DISPLAY=":N" from here on
//   run("xclip", ...);           // every X client started afterwards (and gtk_init) uses it through DISPLAY
//   // destruction: SIGTERM (SIGKILL after 5 s), reaped, DISPLAY restored to what it was
//
// GTK opens its display once per process and cannot move to another, so tests that use GTK share one server
// for the whole test program: call Xvfb::shared() (started on first use, stopped when the program exits)
// before gtk_init. A test that needs a server of its own (to see it die, say) constructs one.
//
// Parallel test programs each get their own server: Xvfb takes its display number with its own lock file
// (/tmp/.X<N>-lock), and when another server holds a number the next one is tried. Readiness comes from
// Xvfb's -displayfd, which it writes once it accepts connections, so no polling or sleeping is involved.
// When the server cannot be started the constructor throws std::runtime_error with Xvfb's own output, so the
// test fails rather than skips: the project's scripts install Xvfb.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The one server of this test program, for everything that goes through GTK.
  static Xvfb& shared();

  const std::string& display() const { return display_; }  // ":N"
  int number() const { return number_; }
  pid_t pid() const { return pid_; }

 private:
  // Starts the server on display `number`; false when that number is taken (the server exited at once).
  bool try_start(int number);

  int number_ = -1;
  std::string display_;
  pid_t pid_ = -1;
  std::filesystem::path log_;  // Xvfb's standard error, for the exception text when it fails
  std::optional<std::string> previous_display_;
};

}  // namespace tarnwick::testing
