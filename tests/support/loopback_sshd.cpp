/*
 * Builds a disposable SSH host on the local machine and tears it down again. The constructor goes
 * from user to keys, server and client files, since later steps read what earlier ones left in the
 * scratch folder or in members such as port_. The misbehaving hosts come from one table that feeds
 * the key files, the forced commands and the client aliases. Tests then reach the server through
 * wrapper scripts put first on PATH, while the file helpers work on the user's home directly as
 * root. Teardown checks what exists, so it also serves a construction that failed halfway.
 */
#include "support/loopback_sshd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/services/process.hpp"
#include "support/child_processes.hpp"

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// create_user() puts the process id right after this prefix and remove_stale_users() reads it back
// from there, so both depend on the same name layout.
constexpr std::string_view kUserPrefix = "twsshd-";
constexpr const char* kSshd = "/usr/sbin/sshd";

// Tells apart several servers made by one process; the process id in the user name tells apart
// processes.
std::atomic<int> g_instances{0};

// The misbehaving hosts: alias, and the word the forced command is given.
struct Misbehaving {
  std::string_view alias;
  // Also names the key file, as in "flood_key", and must match a case label in the script below.
  std::string_view mode;
};
// A new row gets its key, authorized_keys line and client alias from the loops over this table,
// but needs its own branch in the script: a mode without one ends with exit code 97.
constexpr Misbehaving kMisbehaving[] = {
    {LoopbackSshd::kFloodAlias, "flood"}, {LoopbackSshd::kFloodOutAlias, "flood-out"},
    {LoopbackSshd::kStallAlias, "stall"}, {LoopbackSshd::kChattyAlias, "chatty"},
    {LoopbackSshd::kFullAlias, "full"},   {LoopbackSshd::kDropAlias, "drop"},
    {LoopbackSshd::kSlowAlias, "slow"},   {LoopbackSshd::kStuckAlias, "stuck"},
};

// The forced command of every misbehaving key, run by the user's /bin/sh with the mode as $1.
constexpr std::string_view kMisbehave = R"(#!/bin/sh
sftp_requested() {
  case "$SSH_ORIGINAL_COMMAND" in internal-sftp|*sftp-server*) return 0 ;; esac
  return 1
}
# What the client asked for; a copy gets the external sftp-server, which a forced command can wrap.
run() {
  if sftp_requested; then exec /usr/lib/openssh/sftp-server; fi
  exec /bin/sh -c "$SSH_ORIGINAL_COMMAND"
}
# Passes standard input on as it comes, at most 4 KiB every 100 ms (about 40 KiB/s): a slow link. Given a
# byte count, it stops reading once that many have passed and holds the pipe open: a link that hangs
# mid-copy. Unbuffered reads and writes, so a request never waits in the throttle for more bytes behind it.
throttle() {
  perl -e '
    my $stop_after = $ARGV[0] // 0;
    my $passed = 0;
    while (my $n = sysread(STDIN, my $piece, 4096)) {
      for (my $done = 0; $done < $n;) {
        my $wrote = syswrite(STDOUT, $piece, $n - $done, $done);
        exit 1 unless defined $wrote;
        $done += $wrote;
      }
      $passed += $n;
      sleep 600 if $stop_after && $passed >= $stop_after;
      select(undef, undef, undef, 0.1);
    }' "$@"
}
case "$1" in
  flood) exec yes 'flood: this host keeps writing to standard error and never stops' >&2 ;;
  flood-out) exec yes 'flood: this host keeps writing to standard output and never stops' ;;
  stall) exec sleep 3600 ;;
  chatty) echo 'Welcome to the loopback host, have a nice day!'; run ;;
  full)
    if sftp_requested; then trap '' XFSZ; ulimit -f 64; fi
    run ;;
  drop)
    if sftp_requested; then ulimit -f 64; fi
    run ;;
  slow)
    if sftp_requested; then throttle | /usr/lib/openssh/sftp-server; exit; fi
    run ;;
  stuck)
    if sftp_requested; then throttle 65536 | /usr/lib/openssh/sftp-server; exit; fi
    run ;;
esac
exit 97
)";

// A program that could not be run gives status -1 with the reason in err, so callers need just one
// check for 0. A death by signal 9 gives 128 + 9 = 137.
CommandResult command(std::string_view program, std::vector<std::string> args) {
  auto output = services::process::run(program, args);
  if (!output) return CommandResult{-1, "", output.error().text()};
  const auto& exit = output->exit;
  return CommandResult{exit.code ? *exit.code : 128 + exit.signal, std::move(output->out), std::move(output->err)};
}

std::string describe(std::string_view what, const CommandResult& result) {
  return std::string(what) + " ended with " + std::to_string(result.status) + ": " + result.err + result.out;
}

// Creates missing parents and replaces old content. The mode is set again at the end because
// open() applies it to new files alone, and then less the umask.
void write_text(const fs::path& path, std::string_view content, mode_t mode) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write() may take just part of the data, so the loop goes on from what was taken. Empty content
  // skips the loop and leaves an empty file, which is how known_hosts gets emptied.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::chmod(path.c_str(), mode);  // the umask must not take bits away from scripts and keys
}

// A port of 127.0.0.1 that nobody listens on right now, and the socket that holds it while it is bound.
std::pair<int, int> bind_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname() then writes the chosen number back
  // into this structure.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("bind 127.0.0.1: ") + std::strerror(error));
  }
  // The caller owns the socket and must close it. The port is converted from network to host byte
  // order.
  return {ntohs(address.sin_port), fd};
}

// Every live process whose real user is `uid` (a zombie is already gone; only its parent can reap it).
std::vector<pid_t> processes_of(uid_t uid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // In /proc, the folders with all-digit names are the processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this open; the stream then yields no lines and the
    // process is left out.
    std::ifstream status(entry.path() / "status");
    bool zombie = false;
    std::string line;
    while (std::getline(status, line)) {
      // The kernel writes "State:" before "Uid:", so the zombie flag is known by the time the user
      // is compared.
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
      if (!line.starts_with("Uid:")) continue;
      // The line lists the real, effective, saved and file-system ids in that order; strtoul()
      // skips the tab and stops after the first, the real one.
      if (!zombie && std::strtoul(line.c_str() + 4, nullptr, 10) == uid) found.push_back(std::stoi(name));
      break;
    }
  }
  return found;
}

// Every live child of `parent` (not the zombies).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::optional<ProcStat> stat = proc_stat(pid);
    // proc_stat() gives nothing for a process it could not read, so one that ended during the scan
    // is passed over.
    if (stat && stat->parent == parent && stat->state != 'Z') found.push_back(pid);
  }
  return found;
}

// One pass is not enough, since a process can fork between the listing and its kill. It repeats
// until a scan finds none, and gives up after 100 rounds of 20 ms, about two seconds plus the time
// of the scans.
void kill_processes_of(uid_t uid) {
  for (int round = 0; round < 100; ++round) {
    const auto pids = processes_of(uid);
    if (pids.empty()) return;
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(20ms);
  }
}

// useradd and userdel lock /etc/passwd; tests running in parallel take turns.
CommandResult with_passwd_lock_retries(std::string_view program, const std::vector<std::string>& args) {
  CommandResult result;
  for (int attempt = 0; attempt < 100; ++attempt) {
    result = command(program, args);
    if (result.status == 0) return result;
    // Only a message about the lock is worth another try; any other failure goes back to the
    // caller at once.
    if (result.err.find("lock") == std::string::npos && result.err.find("try again") == std::string::npos) break;
    // Waits 20 to 69 ms, shifted by process id so that parallel tests drift apart. Process 4242
    // waits 62 ms (4242 % 50 = 42), then 69 ms, then 26 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (::getpid() + attempt * 7) % 50));
  }
  return result;
}

// Processes go first, so that none lives on under a user id that a later useradd may hand out
// again. The result of userdel is not reported, as this runs during cleanup.
void delete_user(const std::string& name, uid_t uid) {
  kill_processes_of(uid);
  with_passwd_lock_retries("userdel", {"-f", name});
}

// Users left behind by a test process that was killed before it could clean up.
void remove_stale_users() {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  std::vector<std::pair<std::string, uid_t>> stale;
  std::vector<fs::path> stale_homes;
  while (std::getline(passwd, line)) {
    if (!line.starts_with(kUserPrefix)) continue;
    const std::string name = line.substr(0, line.find(':'));
    // For "twsshd-4242-0" the number starts after the prefix and atoi() stops at the next dash,
    // giving 4242. A name without a number gives 0 and is skipped below.
    const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + kUserPrefix.size()));
    // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; a refusal such as
    // EPERM means it is alive, and its user must stay.
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    // name:x:uid:gid:gecos:home:shell
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits on each colon and keeps empty fields, so the positions stay right when the gecos
    // field is blank. On the last field end is npos, and substr() cuts the length to what is left.
    while (true) {
      const std::size_t end = line.find(':', start);
      fields.push_back(line.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (fields.size() < 6) continue;
    stale.emplace_back(name, static_cast<uid_t>(std::strtoul(fields[2].c_str(), nullptr, 10)));
    const fs::path home = fields[5];
    // The home's parent is deleted later with all it holds, so it must carry the name that the
    // constructor gives its scratch folder.
    if (home.parent_path().filename().string().starts_with("tarnwick-sshd-")) stale_homes.push_back(home.parent_path());
  }
  // Deletion waits until the reading is done, because userdel rewrites /etc/passwd. Users go
  // before folders, so their processes can no longer write there.
  for (const auto& [name, uid] : stale) delete_user(name, uid);
  std::error_code ec;
  for (const auto& folder : stale_homes) fs::remove_all(folder, ec);
}

}  // namespace

// ---- ScratchFolder, ScopedEnv

ScratchFolder::ScratchFolder(std::string_view prefix) {
  // mkdtemp() replaces the six X characters in place, so the pattern becomes the path of the new
  // folder.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

// The error_code form keeps a failed removal from throwing out of a destructor.
ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path ScratchFolder::write(std::string_view relative, std::string_view content) const {
  const fs::path target = path_ / relative;
  write_text(target, content, 0644);
  return target;
}

fs::path ScratchFolder::write_script(std::string_view relative, std::string_view content) const {
  const fs::path target = path_ / relative;
  write_text(target, content, 0755);
  return target;
}

// An empty saved_ means the variable was not set at all, which differs from set to an empty text;
// the destructor restores either state. The environment belongs to the whole process, so nested
// scopes for one name must end in reverse order.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// An empty file gives an empty string, while one that cannot be opened throws. sshd_log() differs
// here on purpose of use: it gives an empty text in both cases.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- LoopbackSshd

LoopbackSshd::LoopbackSshd(LoopbackOptions options) : options_(std::move(options)) {
  // A constructor that throws gets no destructor call, so the catch block undoes the server and
  // the user itself. Both steps test their own state and do nothing if not reached; the scratch
  // folder and PATH are restored by their members' destructors.
  try {
    remove_stale_users();
    root_ = std::make_unique<ScratchFolder>("tarnwick-sshd");
    // The user must be able to reach its home inside this folder.
    ::chmod(root_->path().c_str(), 0755);
    create_user();
    make_keys();
    start_server();
    write_client_side();
  } catch (...) {
    stop_server();
    remove_user();
    throw;
  }
}

// PATH goes back first, as it points into the folder. The server stops before the user goes, so no
// new session can start, and the folder with the home and the log goes last.
LoopbackSshd::~LoopbackSshd() {
  path_.reset();
  stop_server();
  remove_user();
  root_.reset();
}

// The log is added once there is one to read; the root_ test covers a failure before the folder
// exists.
void LoopbackSshd::fail(const std::string& what) const {
  std::string message = "loopback sshd: " + what;
  if (sshd_pid_ > 0 || (root_ && fs::exists(root_->path() / "sshd.log"))) message += "\nsshd log:\n" + sshd_log();
  throw std::runtime_error(message);
}

void LoopbackSshd::create_user() {
  // The first server of process 4242 gets "twsshd-4242-0", the second "twsshd-4242-1".
  user_ = std::string(kUserPrefix) + std::to_string(::getpid()) + "-" + std::to_string(g_instances++);
  home_ = root_->path() / "home";
  // "*" rather than useradd's locked "!": without PAM, sshd refuses every login to a locked account.
  const CommandResult added = with_passwd_lock_retries(
      "useradd", {"-M", "-N", "-g", "users", "-d", home_.string(), "-s", options_.login_shell, "-p", "*", user_});
  if (added.status != 0) fail(describe("useradd", added));
  // Set before the steps below, which can still fail, so that the catch block in the constructor
  // removes the user.
  user_created_ = true;

  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwnam_r() returns 0 for an unknown name too and then leaves found null, so both must be
  // tested. The strings in entry live in buffer.
  if (::getpwnam_r(user_.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    fail("new user " + user_ + " is not in the password database");
  }
  uid_ = entry.pw_uid;
  gid_ = entry.pw_gid;

  fs::create_directories(home_);
  // useradd ran with -M and made no home, so root creates it above and must hand it over before
  // the user can write there.
  if (::chown(home_.c_str(), uid_, gid_) != 0 || ::chmod(home_.c_str(), 0755) != 0) {
    fail("cannot hand " + home_.string() + " to " + user_ + ": " + std::strerror(errno));
  }
}

void LoopbackSshd::make_keys() {
  // The server uses host_key; other_host_key is what changed_known_hosts claims instead. The
  // server accepts client_key, while refused_key is left out of authorized_keys so that its login
  // fails.
  std::vector<std::string> names{"host_key", "other_host_key", "client_key", "refused_key"};
  for (const Misbehaving& host : kMisbehaving) names.push_back(std::string(host.mode) + "_key");
  // All at once: one after another, the eleven key programs took about a second of every test's start.
  std::vector<std::future<CommandResult>> making;
  for (const std::string& name : names) {
    // The name is captured by copy for the new thread, and std::launch::async makes the call start
    // at once rather than at get().
    making.push_back(std::async(std::launch::async, [this, name] {
      return command("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "tarnwick-test-" + name, "-f",
                                    (root_->path() / name).string()});
    }));
  }
  std::optional<CommandResult> failed;
  // get() waits for its program, so the key files are finished before they are read below. The
  // first failure in list order is kept for the message.
  for (auto& made : making) {
    CommandResult result = made.get();
    if (result.status != 0 && !failed) failed = std::move(result);
  }
  if (failed) fail(describe("ssh-keygen", *failed));
  const fs::path misbehave = root_->path() / "misbehave";
  write_text(misbehave, kMisbehave, 0755);
  // The plain client key comes first, then one line per misbehaving host, such as
  // command="<folder>/misbehave flood" followed by the public key. Each .pub file ends in a
  // newline, which keeps the entries apart.
  std::string keys = read_file(client_public_key());
  for (const Misbehaving& host : kMisbehaving) {
    keys += "command=\"" + misbehave.string() + " " + std::string(host.mode) + "\" " +
            read_file(root_->path() / (std::string(host.mode) + "_key.pub"));
  }
  write_text(root_->path() / "authorized_keys", keys, 0644);
}

void LoopbackSshd::start_server() {
  // sshd refuses to start without its privilege-separation folder; /run is not kept across boots.
  fs::create_directories("/run/sshd");
  ::chmod("/run/sshd", 0755);

  // This socket stays open until stop_server(): holding the port keeps other programs off it, and
  // without listen() a connection is refused.
  auto [closed_port, closed_socket] = bind_free_port();
  closed_port_ = closed_port;
  closed_socket_ = closed_socket;

  const fs::path config = root_->path() / "sshd_config";
  const fs::path log = root_->path() / "sshd.log";
  // Another process may take the free port between our probe and sshd's bind: then try another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Unlike the closed port, this one must be released again for sshd to bind it.
    auto [port, probe] = bind_free_port();
    ::close(probe);
    port_ = port;
    const fs::path& dir = root_->path();
    // clang-format off
    write_text(config,
               "Port " + std::to_string(port_) + "\n"
               "ListenAddress 127.0.0.1\n"
               "HostKey " + (dir / "host_key").string() + "\n"
               "PidFile " + (dir / "sshd.pid").string() + "\n"
               "AuthorizedKeysFile " + (dir / "authorized_keys").string() + " .ssh/authorized_keys\n"
               "AllowUsers " + user_ + "\n"
               "PubkeyAuthentication yes\n"
               "PasswordAuthentication no\n"
               "KbdInteractiveAuthentication no\n"
               "UsePAM no\n"
               "StrictModes no\n"
               "PermitRootLogin no\n"
               "UseDNS no\n"
               "X11Forwarding no\n"
               "PrintMotd no\n"
               "PrintLastLog no\n"
               "MaxStartups 64\n"
               "LogLevel VERBOSE\n"
               "Subsystem sftp internal-sftp\n" +
               (options_.banner.empty() ? std::string() : "Banner " + (dir / "banner").string() + "\n"),
               0644);
    // Written before sshd starts, since the configuration names this file when a banner is asked
    // for.
    if (!options_.banner.empty()) write_text(dir / "banner", options_.banner, 0644);
    // clang-format on

    const std::string port_text = std::to_string(port_);
    // -D keeps sshd in the foreground, so the spawned process is the server itself and can be
    // waited for; -e sends its log to standard error, which goes to sshd.log below.
    std::vector<std::string> strings{
        kSshd, "-D", "-e", "-p", port_text, "-f", config.string(), "-h", (dir / "host_key").string()};
    std::vector<char*> argv;
    // argv points into these strings, so the vector must not change or go away before
    // posix_spawn() returns.
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The log is truncated on each attempt, so text from a failed one is not taken for this
    // server's.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, kSshd, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself, so errno is not used here.
    if (rc != 0) fail(std::string("cannot start ") + kSshd + ": " + std::strerror(rc));
    // Stored before the wait, so that a failure from here on can stop this process and add its
    // log.
    sshd_pid_ = pid;

    // Ready when sshd says it listens; it writes that line after bind() and listen().
    const std::string ready = "Server listening on 127.0.0.1 port " + port_text + ".";
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sshd_log().find(ready) != std::string::npos) return;
      int status = 0;
      // With WNOHANG, waitpid() gives 0 while sshd runs and its process id once it has ended and
      // been reaped.
      if (::waitpid(sshd_pid_, &status, WNOHANG) == sshd_pid_) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!exited) fail("sshd did not report listening within 15 s");
    // Already reaped, so the number may be reused; cleared to keep stop_server() from signalling a
    // stranger.
    sshd_pid_ = -1;
    const std::string text = sshd_log();
    // Only a port taken in the meantime leads to another attempt. Any other exit would repeat, so
    // it fails at once with the log.
    if (text.find("Address already in use") == std::string::npos) fail("sshd exited at start\n" + text);
  }
  fail("no free port that sshd could bind after five attempts");
}

void LoopbackSshd::write_client_side() {
  const fs::path& dir = root_->path();
  const auto misbehaving_hosts = [&] {
    std::string hosts;
    for (const Misbehaving& host : kMisbehaving) {
      hosts += "Host " + std::string(host.alias) + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
               "\n  IdentityFile " + (dir / (std::string(host.mode) + "_key")).string() + "\n";
    }
    return hosts;
  };
  const std::string host_key = read_file(dir / "host_key.pub");
  write_text(dir / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + host_key, 0644);
  write_text(dir / "new_known_hosts", "", 0644);
  write_text(dir / "changed_known_hosts",
             "[127.0.0.1]:" + std::to_string(port_) + " " + read_file(dir / "other_host_key.pub"), 0644);
  // Checked strictly, as by a user's own configuration: these blocks come before "Host *", so their values win.
  const auto strict_hosts = [&] {
    std::string hosts;
    // Both aliases use the real server and an accepted key; the known-hosts file is what sets them
    // apart.
    for (const auto& [alias, file] :
         {std::pair{kNewHostAlias, "new_known_hosts"}, std::pair{kChangedKeyAlias, "changed_known_hosts"}}) {
      hosts += "Host " + std::string(alias) + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
               "\n  IdentityFile " + client_key().string() + "\n  UserKnownHostsFile " + (dir / file).string() +
               "\n  StrictHostKeyChecking yes\n";
    }
    return hosts;
  };

  ssh_config_ = dir / "ssh_config";
  const std::string port = std::to_string(port_);
  // clang-format off
  write_text(ssh_config_,
             "Host " + std::string(kAlias) + "\n"
             "  HostName 127.0.0.1\n"
             "  Port " + port + "\n"
             "  IdentityFile " + client_key().string() + "\n"
             "Host " + std::string(kRefusedAlias) + "\n"
             "  HostName 127.0.0.1\n"
             "  Port " + port + "\n"
             "  IdentityFile " + (dir / "refused_key").string() + "\n"
             "Host " + std::string(kClosedAlias) + "\n"
             "  HostName 127.0.0.1\n"
             "  Port " + std::to_string(closed_port_) + "\n"
             "  IdentityFile " + client_key().string() + "\n"
             + misbehaving_hosts() + strict_hosts() +
             "# A host added by hand: \"<user>@127.0.0.1\".\n"
             "Host 127.0.0.1\n"
             "  Port " + port + "\n"
             "  IdentityFile " + client_key().string() + "\n"
             "Host *\n"
             "  User " + user_ + "\n"
             "  IdentitiesOnly yes\n"
             "  IdentityAgent none\n"
             "  UserKnownHostsFile " + (dir / "known_hosts").string() + "\n"
             "  GlobalKnownHostsFile /dev/null\n"
             "  StrictHostKeyChecking accept-new\n"
             "  UpdateHostKeys no\n"
             "  BatchMode yes\n"
             "  ControlMaster no\n"
             "  ControlPath none\n",
             0644);
  // clang-format on

  wrapper_dir_ = dir / "bin";
  for (const char* program : {"ssh", "scp"}) {
    // The full path to the real program matters: a bare name would find this wrapper again through
    // PATH and loop.
    write_text(wrapper_dir_ / program,
               std::string("#!/bin/sh\nexec /usr/bin/") + program + " -F '" + ssh_config_.string() + "' \"$@\"\n",
               0755);
  }
  const char* old_path = std::getenv("PATH");
  // The old PATH is kept behind the wrappers so other programs are still found; an unset or empty
  // one is replaced by the usual folders.
  path_ = std::make_unique<ScopedEnv>(
      "PATH", wrapper_dir_.string() + ":" + (old_path && *old_path ? old_path : "/usr/local/bin:/usr/bin:/bin"));
}

// Clears what it has released, so a second call does nothing.
void LoopbackSshd::stop_server() {
  if (sshd_pid_ > 0) {
    ::kill(sshd_pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    // Leaves the loop once sshd is reaped or waitpid() reports an error. After five seconds
    // SIGKILL ends it, and the blocking waitpid() leaves no zombie.
    while (::waitpid(sshd_pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(sshd_pid_, SIGKILL);
        ::waitpid(sshd_pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    sshd_pid_ = -1;
  }
  if (closed_socket_ >= 0) {
    ::close(closed_socket_);
    closed_socket_ = -1;
  }
}

// The flag also guards uid_: before a user exists it is 0, and delete_user() would then go after
// root's processes.
void LoopbackSshd::remove_user() {
  if (!user_created_) return;
  delete_user(user_, uid_);
  user_created_ = false;
}

fs::path LoopbackSshd::client_key() const { return root_->path() / "client_key"; }
fs::path LoopbackSshd::client_public_key() const { return root_->path() / "client_key.pub"; }

// A missing log gives an empty text instead of an exception, which lets fail() and the start loop
// call it early.
std::string LoopbackSshd::sshd_log() const {
  std::ifstream in(root_->path() / "sshd.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// setpriv needs root to switch both ids and drop the extra groups. The shell text travels as one
// argument, so its quotes reach /bin/sh unchanged.
CommandResult LoopbackSshd::run_as_user(std::string_view shell_command) const {
  return command("setpriv", {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
                             "--", "/usr/bin/env", "HOME=" + home_.string(), "USER=" + user_, "LOGNAME=" + user_,
                             "/bin/sh", "-c", "cd \"$HOME\" && " + std::string(shell_command)});
}

fs::path LoopbackSshd::make_folder(std::string_view relative) const {
  const fs::path target = home_ / relative;
  fs::create_directories(target);
  // For "a/b/c" this hands over c, then b, then a, and stops at the home, because
  // create_directories() made them as root. The path must lie under the home.
  for (fs::path p = target; p != home_ && p.has_relative_path(); p = p.parent_path()) {
    if (::chown(p.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown " + p.string());
  }
  return target;
}

fs::path LoopbackSshd::make_read_only_folder(std::string_view relative) const {
  const fs::path target = home_ / relative;
  // Parents are the user's as usual; for "a/b" the user owns a, and just b becomes read-only.
  if (target.has_parent_path() && target.parent_path() != home_) {
    make_folder(target.parent_path().lexically_relative(home_).string());
  }
  fs::create_directories(target);
  // Root must own it, since an owner could give itself the write permission back.
  if (::chown(target.c_str(), 0, 0) != 0 || ::chmod(target.c_str(), 0555) != 0) {
    throw std::runtime_error("cannot make " + target.string() + " read-only");
  }
  return target;
}

fs::path LoopbackSshd::write_file(std::string_view relative, std::string_view content) const {
  const fs::path target = home_ / relative;
  // A file directly in the home needs no parent made. The content is written as root and handed
  // over afterwards.
  if (target.parent_path() != home_) make_folder(target.parent_path().lexically_relative(home_).string());
  write_text(target, content, 0644);
  if (::chown(target.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown " + target.string());
  return target;
}

// Affects the aliases that use this file and login_with(), but not the two strictly checked hosts,
// which have files of their own.
void LoopbackSshd::forget_host_key() const { write_text(root_->path() / "known_hosts", "", 0644); }

std::vector<pid_t> LoopbackSshd::user_processes() const { return processes_of(uid_); }

// Without a running server there is no parent to look for, so the list is empty.
std::vector<pid_t> LoopbackSshd::sessions() const {
  return sshd_pid_ > 0 ? children_of(sshd_pid_) : std::vector<pid_t>{};
}

// Calls the real ssh with "-F none", so the wrapper and its configuration play no part and the
// needed options are given here. Host keys are not accepted on first sight this way: after
// forget_host_key() the login fails until known_hosts holds the key again.
CommandResult LoopbackSshd::login_with(const fs::path& private_key) const {
  return command("/usr/bin/ssh",
                 {"-F", "none", "-i", private_key.string(), "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none",
                  "-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + (root_->path() / "known_hosts").string(), "-o",
                  "GlobalKnownHostsFile=/dev/null", "-p", std::to_string(port_), user_ + "@127.0.0.1", "true"});
}

// ---- LoopbackSshdTest

void LoopbackSshdTest::SetUp() {
  // A fatal failure in SetUp makes GoogleTest skip the test body, so sshd() is not called on an
  // empty pointer.
  try {
    sshd_ = std::make_unique<LoopbackSshd>();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

// TearDown also runs after a failed SetUp; reset() on an empty pointer does nothing.
void LoopbackSshdTest::TearDown() { sshd_.reset(); }

}  // namespace tarnwick::testing
