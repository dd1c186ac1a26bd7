// Placeholder sink until the day files land: every line goes to standard error.
#include "engine/log.hpp"

#include <iostream>

namespace tarnwick::log {

void init() {}
void write(std::string_view level, std::string_view message) { std::cerr << level << ' ' << message << '\n'; }
void info(std::string message) { write("INFO", message); }
std::string log_dir() { return {}; }
std::string read_logs() { return {}; }
void clear_logs() {}
void open_log_dir() {}

}  // namespace tarnwick::log
