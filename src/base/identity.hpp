// The program's identity: one place for the name, version and identifier that logs, folders, the context
// and the pages all print. The web build reads the version from the project's CMake version too.
#pragma once

#include <string_view>

namespace tarnwick::identity {

inline constexpr std::string_view kProductName = "Tarnwick";
inline constexpr std::string_view kVersion = "0.1.5";
inline constexpr std::string_view kIdentifier = "com.tarnwick.app";
inline constexpr std::string_view kOsName = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace tarnwick::identity
