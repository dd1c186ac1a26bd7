// Updates as the pages and start-up see them: the cached status of the last successful check, the
// watcher that checks shortly after start and then daily, and the check and install commands.
// Checks and installs block on the network: run them on a worker thread, never the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updates/updater.hpp"
#include "base/error.hpp"

namespace tarnwick::updates {

struct UpdateStatus {
  bool available = false;
  std::optional<std::string> version;  // the newer release's version; absent when there is none

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// {"available": …, "version": text or null}, keys in that order.
nlohmann::ordered_json to_json(const UpdateStatus& status);

// The status of the most recent successful check; empty until the first one. The lock is held only to
// copy the status in or out, never across network work.
struct UpdateCache {
  std::mutex mutex;
  std::optional<UpdateStatus> status;
};
// Never destroyed: the detached watcher thread may still write it while the process exits.
extern UpdateCache& UPDATE_CACHE;

inline constexpr std::chrono::seconds kFirstCheckDelay{15};
inline constexpr std::chrono::seconds kCheckInterval{86'400};

// How the watcher waits; tests pass their own.
using Sleep = std::function<void(std::chrono::seconds)>;

// Checks the endpoint and caches the result. A failed check is logged (WARN) and leaves the cache alone.
Result<UpdateStatus> check_for_update(const UpdateSettings& settings);

// Starts the detached watcher thread; an exception out of it is reported as a panic and ends that thread only.
// Throws "failed to spawn thread" when no thread can be started.
void spawn_update_watcher(UpdateSettings settings, Sleep sleep = {});

// Sleeps 15 s, then checks, and sleeps a day after the end of each check. Never returns (unless
// `sleep` throws, which only tests do).
[[noreturn]] void update_watcher_loop(const UpdateSettings& settings, const Sleep& sleep);

// The commands. update_available never waits for the network.
UpdateStatus update_available();
Result<UpdateStatus> update_check(const UpdateSettings& settings);
// Installs the endpoint's newer release and restarts into it; returns only on failure (or when a test's
// restart hook returns). One install runs at a time: a second call meanwhile fails at once.
Result<void> update_install(const UpdateSettings& settings);

}  // namespace tarnwick::updates
