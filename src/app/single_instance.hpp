// One running program per user and settings folder. A second start hands over to the running program, which
// shows its popover, and ends with status 0: two copies would mean two tray icons, two update watchers and a
// fight over the global shortcut and config.json.
//
// The running program listens on an abstract UNIX socket (no file to go stale after a crash, gone with the
// process) named after the user id and the application-data folder, so test runs with folders of their own
// and other users never meet. Both ends check the other's user id; a name held by a stranger is not trusted
// and the program then starts on its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick::app {

class SingleInstance {
 public:
  // Takes the name for this process, or hands over to the process that holds it. Blocks at most a few
  // seconds, while a program that is still starting gets ready to answer.
  static SingleInstance claim(const std::filesystem::path& app_data);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  // True when a running program took over this start: the caller ends with status 0.
  bool handed_over() const { return handed_over_; }

  // Starts answering later starts on the main loop; `show` runs on the main thread for each of them. Does
  // nothing when this process holds no name.
  void serve(std::function<void()> show);

  // The socket's name without its leading zero byte, for `app_data` and this user.
  static std::string socket_name(const std::filesystem::path& app_data);

 private:
  friend struct IncomingStarts;
  SingleInstance() = default;
  // Answers every start waiting on the listener; main thread.
  void answer_waiting_starts() noexcept;

  int listener_ = -1;
  unsigned watch_ = 0;
  bool handed_over_ = false;
  std::function<void()> show_;
};

}  // namespace tarnwick::app
