// The error each step of checking for and installing an update reports, its message naming the step and
// what went wrong. One definition for every step's source, which the build may compile as one unit.
#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tarnwick::updates {

inline Error fail(std::string message) { return errors::Update{std::move(message)}; }

}  // namespace tarnwick::updates
