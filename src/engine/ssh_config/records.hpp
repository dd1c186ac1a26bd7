// Ordering a list of records: byte order of the alias, and the first record of each alias only.
#pragma once

#include <vector>

#include "engine/ssh_config/ssh_config.hpp"

namespace tarnwick::ssh_config::records {

// Stable, so that among records of one alias the one listed first is the one kept.
std::vector<SshHost> first_per_alias_sorted(std::vector<SshHost> list);

}  // namespace tarnwick::ssh_config::records
