#include "base/folders.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/identity.hpp"

namespace tarnwick::folders {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the home-relative default.
std::optional<std::filesystem::path> xdg(const char* variable, const char* fallback) {
  if (auto value = env(variable); value && value->front() == '/') return std::filesystem::path(*value);
  auto base = home();
  if (!base) return std::nullopt;
  return *base / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home() {
  if (auto value = env("HOME")) return std::filesystem::path(*value);
  const char* from_passwd = g_get_home_dir();
  if (from_passwd == nullptr || *from_passwd == '\0') return std::nullopt;
  return std::filesystem::path(from_passwd);
}

std::optional<std::filesystem::path> app_data() {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / identity::kIdentifier;
}

std::optional<std::filesystem::path> logs() {
  auto base = xdg("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / identity::kIdentifier / "logs";
}

Result<std::filesystem::path> temp() {
  if (auto value = env("TMPDIR")) return std::filesystem::path(*value);

  // Not $XDG_RUNTIME_DIR: that is a small file system in memory that nothing cleans while the user is
  // logged in, and a full one makes every beam fail. /tmp is cleaned by the system.
  const uid_t uid = ::getuid();
  std::filesystem::path private_dir = "/tmp/tarnwick-" + std::to_string(uid);
  if (::mkdir(private_dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Error::from_errno(errno));
  struct stat info {};
  if (::lstat(private_dir.c_str(), &info) != 0) return std::unexpected(Error::from_errno(errno));
  // Someone else may have made the name first, as a link or a folder of theirs: refuse it rather than write there.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 0077) != 0) {
    return std::unexpected(Error::from_errno(EACCES));
  }
  return private_dir;
}

}  // namespace tarnwick::folders
