#include "app/updates/updates.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/updates/install.hpp"
#include "base/log.hpp"
#include "platform/thread.hpp"

namespace tarnwick::updates {

UpdateCache& UPDATE_CACHE = *new UpdateCache();

namespace {

// Set while an install runs. Two installs at once would both write the program file.
std::atomic<bool> g_installing{false};

// The updater's own text of a failure, without the "update check/install failed: " of Error's text.
std::string display(const Error& error) {
  if (const auto* update = error.get<errors::Update>()) return update->message;
  return error.text();
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  nlohmann::ordered_json json;
  json["available"] = status.available;
  json["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  return json;
}

Result<UpdateStatus> check_for_update(const UpdateSettings& settings) {
  auto updater = obtain_updater(settings);
  if (!updater) return std::unexpected(updater.error());

  auto release = check(*updater);
  if (!release) {
    log::write("WARN", "update check failed: " + display(release.error()));
    return std::unexpected(release.error());
  }
  UpdateStatus status;
  if (*release) {
    status = UpdateStatus{true, (*release)->version};
    log::info("update check: " + (*release)->version + " available");
  }
  {
    std::lock_guard lock(UPDATE_CACHE.mutex);
    UPDATE_CACHE.status = status;
  }
  return status;
}

void spawn_update_watcher(UpdateSettings settings, Sleep sleep) {
  if (!sleep) sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
  try {
    // Unnamed: it keeps the name of the thread that starts it.
    platform::spawn_named(
        "", [settings = std::move(settings), sleep = std::move(sleep)] { update_watcher_loop(settings, sleep); });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
}

void update_watcher_loop(const UpdateSettings& settings, const Sleep& sleep) {
  sleep(kFirstCheckDelay);
  for (;;) {
    // A failure has been logged inside, a success cached: nothing is left to do with the result.
    (void)check_for_update(settings);
    sleep(kCheckInterval);
  }
}

UpdateStatus update_available() {
  std::lock_guard lock(UPDATE_CACHE.mutex);
  return UPDATE_CACHE.status.value_or(UpdateStatus{});
}

Result<UpdateStatus> update_check(const UpdateSettings& settings) { return check_for_update(settings); }

Result<void> update_install(const UpdateSettings& settings) {
  if (g_installing.exchange(true)) return std::unexpected(errors::Update{"an update is already being installed"});
  struct InstallGuard {
    ~InstallGuard() { g_installing = false; }
  } guard;

  auto updater = obtain_updater(settings);
  if (!updater) return std::unexpected(updater.error());
  auto release = check(*updater);
  if (!release) return std::unexpected(release.error());
  if (!*release) return std::unexpected(errors::Update{"no update available"});

  log::info("installing update " + (*release)->version);
  if (auto installed = download_and_install(*updater, **release); !installed) return installed;
  log::info("update installed \u2014 relaunching");
  return settings.restart ? settings.restart() : reexec(settings.program);
}

}  // namespace tarnwick::updates
