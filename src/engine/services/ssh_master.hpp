// One SSH connection for all the remote steps of a beam: a private master connection, opened ahead of the
// steps (at the key press, or as the beam starts), that `mkdir` and `scp` then ride on instead of logging in
// twice. It is used only where the user's own configuration does not share connections for that host; when
// it cannot be opened in time, each step connects by itself, exactly as without it.
//
// A master is a child of ours in the process registry (quitting ends it), in a 0700 folder of ours that holds
// its socket. It ends with the beam that took it, or after a few seconds when no beam comes for it, and it is
// bound to the thread that watches it, so that it dies with the program even when the program is killed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::services::ssh {

namespace detail {
class Master;
}

// True when the resolved configuration (`ssh -G` output) shares connections by itself for the host: a
// ControlMaster other than "false", or any ControlPath (`ssh -G` leaves out a ControlPath of "none").
bool multiplexes_itself(std::string_view resolved_config);

// A beam's hold on its private master, or on none. Closing it (or its destructor) ends the master.
class SharedConnection {
 public:
  SharedConnection() = default;
  explicit SharedConnection(std::shared_ptr<detail::Master> master);
  SharedConnection(SharedConnection&&) noexcept = default;
  SharedConnection& operator=(SharedConnection&& other) noexcept;
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;
  ~SharedConnection();

  // The options that put one client step on the master ("-o", "ControlPath=…", "-o", "ControlMaster=no"),
  // once it has logged in; waits for the login at most `patience`. Nothing when the step must connect by
  // itself: no master, the user's own sharing, a master that failed or is still logging in.
  std::vector<std::string> client_options(std::chrono::milliseconds patience) const;

  // Ends the master and returns once it is gone and its folder removed.
  void close();

 private:
  std::shared_ptr<detail::Master> master_;
};

// At the key press: begins opening a master for `target` and keeps it for the beam that follows; nothing
// for a target that valid_alias refuses, or when one for it is already open. Returns at once.
void prepare_connection(std::string target);

// At start: removes the socket folders (tw-ssh-*) of this user that no running program holds, which a
// program killed while a master was open left behind.
void remove_stale_socket_folders();

// The connection a beam to `target` shares between its steps: the one prepared for it at the key press,
// else one begun now. `target` has passed valid_alias.
SharedConnection connection_for(std::string_view target);

}  // namespace tarnwick::services::ssh
