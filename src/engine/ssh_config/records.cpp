#include "engine/ssh_config/records.hpp"

#include <algorithm>
#include <numeric>

namespace tarnwick::ssh_config::records {

std::vector<SshHost> first_per_alias_sorted(std::vector<SshHost> list) {
  // Sort positions rather than records: moving three strings per step of a merge sort costs more than the
  // comparisons once lists reach the hundreds of thousands a hostile file can hold.
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return list[a].alias < list[b].alias; });

  std::vector<SshHost> kept;
  kept.reserve(list.size());
  for (const std::size_t i : order) {
    if (!kept.empty() && kept.back().alias == list[i].alias) continue;
    kept.push_back(std::move(list[i]));
  }
  return kept;
}

}  // namespace tarnwick::ssh_config::records
