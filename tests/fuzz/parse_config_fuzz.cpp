// Any bytes as one file's text: parse_config must return a clean, sorted list without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/ssh_config/ssh_config.hpp"
#include "invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto hosts = tarnwick::ssh_config::parse_config(text);
  tarnwick::fuzz::check_host_list(hosts);
  // The parse depends on nothing but the text.
  if (tarnwick::ssh_config::parse_config(text) != hosts) tarnwick::fuzz::fail("parse not repeatable", "");
  return 0;
}
