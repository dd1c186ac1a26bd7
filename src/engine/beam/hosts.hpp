// The hosts the pages offer for beaming: every alias of ~/.ssh/config and the files it includes, with the
// login name and address to show beside it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick::beam {

struct HostDto {
  std::string id;       // the alias
  std::string name;     // the alias
  std::string user;     // the configured User, else the default login name
  std::string address;  // the configured HostName, else the alias
  bool online = true;   // nothing is probed; the pages expect the field

  friend bool operator==(const HostDto&, const HostDto&) = default;
};

// {"id", "name", "user", "address", "online"} in that order: key order is part of what the pages read, so
// only the order-keeping JSON type has a conversion.
void to_json(nlohmann::ordered_json& json, const HostDto& host);

// Reads the configuration afresh on every call, sorted by id. Never fails: no home folder or no
// configuration gives an empty list. Blocks on file reads; run it on the blocking pool.
std::vector<HostDto> list_hosts_blocking();

}  // namespace tarnwick::beam
