/*
 * Lists the hosts found through the SSH configuration in the home folder as records for the pages,
 * filling in a login name and an address where the configuration gives none.
 */
#include "engine/beam/hosts.hpp"

#include <cstdlib>

#include "base/folders.hpp"
#include "base/text.hpp"
#include "engine/ssh_config/ssh_config.hpp"

namespace tarnwick::beam {

namespace {

// USER as it is, even when set but empty; "user" when it is missing or not valid UTF-8.
std::string default_login_name() {
  const char* value = std::getenv("USER");
  // The null test comes first, so valid_utf8 is not handed a null pointer.
  if (value == nullptr || !text::valid_utf8(value)) return "user";
  return value;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const HostDto& host) {
  json = nlohmann::ordered_json{
      {"id", host.id}, {"name", host.name}, {"user", host.user}, {"address", host.address}, {"online", host.online},
  };
}

std::vector<HostDto> list_hosts_blocking() {
  const std::string login = default_login_name();
  const std::optional<std::filesystem::path> home = folders::home();
  if (!home) return {};

  const std::filesystem::path config = *home / ".ssh" / "config";
  // Only this text copy is made valid UTF-8; the path to the configuration keeps the folder's
  // original bytes.
  const std::string home_text = text::lossy(home->native());

  std::vector<HostDto> hosts;
  for (auto& record : ssh_config::discover_hosts(config, home_text)) {
    // An alias "box" without User or HostName, with USER set to "ann", gives id, name and address
    // "box" and user "ann".
    HostDto host{.id = record.alias,
                 .name = record.alias,
                 .user = record.user.value_or(login),
                 .address = record.hostname.value_or(record.alias),
                 .online = true};
    hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace tarnwick::beam
