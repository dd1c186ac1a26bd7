// Putting a verified package in place of the installed program, and starting the program anew.
#pragma once

#include <filesystem>
#include <span>

#include "base/error.hpp"

namespace tarnwick::updates {

// The file this process was started from. Read it at start-up: once the file has been replaced,
// the kernel reports the old one as deleted.
Result<std::filesystem::path> running_program();

// Writes `package` to a new file beside `program`, flushes it, gives it the program's mode and renames it
// over the program, so the program file is at every moment either the old one or the whole new one.
Result<void> install_program(const std::filesystem::path& program, std::span<const unsigned char> package);

// Replaces this process with `program` (no arguments, the same environment). Descriptors other than
// standard input, output and error are not passed on. Returns only when the program cannot be started.
Result<void> reexec(const std::filesystem::path& program);

}  // namespace tarnwick::updates
