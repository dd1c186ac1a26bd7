#include "support/child_processes.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnwick::testing {

std::vector<pid_t> running_ssh_children() {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold ") ", so the fields are read after the last one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent != ::getpid() || state == 'Z') continue;
    std::string command;
    std::getline(std::ifstream(entry.path() / "comm"), command);
    if (command == "ssh" || command == "scp") found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace tarnwick::testing
