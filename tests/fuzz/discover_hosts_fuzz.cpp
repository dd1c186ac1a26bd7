// Discovery over a small tree that the input fills in. The input is split at NUL bytes into the contents of
// up to six files; the tree around them holds the awkward things a real configuration folder can hold: a
// folder named like a file, a link loop, a dangling link, a link back to the top file and a FIFO.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/ssh_config/ssh_config.hpp"
#include "invariants.hpp"

namespace {

namespace fs = std::filesystem;

// Relative to the home folder; the first is the top configuration file.
constexpr std::array<const char*, 6> kFiles = {".ssh/config",   ".ssh/a",  ".ssh/conf.d/b.conf",
                                               ".ssh/conf.d/c", "other/d", ".ssh/conf.d/sub/e"};

fs::path& home_folder() {
  static fs::path path;
  return path;
}

void remove_home() {
  std::error_code ignored;
  fs::remove_all(home_folder(), ignored);
}

fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "tarnwick-fuzz-home-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  fs::path& home = home_folder();
  home = pattern;
  fs::create_directories(home / ".ssh/conf.d/sub");
  fs::create_directories(home / ".ssh/conf.d/folder.conf");
  fs::create_directories(home / "other");
  fs::create_symlink("loop", home / ".ssh/conf.d/loop");
  fs::create_symlink("missing", home / ".ssh/conf.d/dangling");
  fs::create_symlink("../config", home / ".ssh/conf.d/top");
  fs::create_symlink("../../other", home / ".ssh/conf.d/sub/up");
  if (::mkfifo((home / ".ssh/conf.d/pipe").c_str(), 0600) != 0) std::abort();
  std::atexit(remove_home);
  return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path home = make_home();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* file : kFiles) {
    const std::size_t end = rest.find('\0');
    const std::string_view content = rest.substr(0, end);
    std::ofstream(home / file, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }

  const auto hosts = tarnwick::ssh_config::discover_hosts(home / kFiles[0], home.native());
  tarnwick::fuzz::check_host_list(hosts);
  return 0;
}
