// The asynchronous commands: each reads its arguments, hands the blocking work to the pool and replies
// from there once the work is over. Only here does an engine Error become the code a page sees, and only
// here is a job that failed (threw) answered: with "local" (it broke on this computer, not on a host), or
// with the empty value of its reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/commands/arguments.hpp"
#include "app/updates/updates.hpp"
#include "base/error.hpp"
#include "engine/beam/beam.hpp"
#include "engine/beam/clipboard.hpp"
#include "engine/beam/diagnostics.hpp"
#include "engine/beam/hosts.hpp"
#include "engine/beam/storage.hpp"
#include "engine/tray.hpp"
#include "platform/bridge.hpp"
#include "platform/clipboard.hpp"

namespace tarnwick::app {

// The connection tests running now, by target. The popover tests its host at every focus; while a test of
// that host runs (a hung host holds one for up to a minute), a new request joins it and gets its answer,
// so at most one probe per host is in flight. Shared by the pool's threads.
class ProbesInFlight {
 public:
  // Queues `reply` for the probe of `target`; true when none was running and the caller must start it.
  bool join(const std::string& target, platform::Reply reply);
  // Takes every reply waiting on the probe of `target`, which has ended.
  std::vector<platform::Reply> finish(const std::string& target);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<platform::Reply>> waiting_;
};

// The blocking functions behind the asynchronous commands, one per command. The program runs the real ones
// (`real_work`); tests put in their own, to see outcomes that real hosts rarely give, such as a job that throws.
struct BlockingWork {
  std::function<Result<beam::BeamResult>(platform::Clipboard&, const tray::Handle&, std::string_view alias,
                                         std::string_view folder)>
      beam;
  std::function<std::vector<beam::HostDto>()> list_hosts;
  std::function<beam::ClipboardImage(platform::Clipboard&)> clipboard_image;
  std::function<std::optional<std::string>(platform::Clipboard&)> clipboard_preview;
  std::function<std::vector<beam::DiagRow>(std::string_view language, std::string_view alias, std::string_view folder)>
      diagnose;
  std::function<beam::TestResult(std::string_view target)> test_host;
  std::function<Result<beam::StorageInfo>(std::string_view target, std::string_view folder)> host_storage;
  std::function<Result<std::uint64_t>(std::string_view target, std::string_view folder)> host_cleanup;
  std::function<Result<void>(std::string_view target, std::string_view key)> install_pubkey;
  std::function<Result<updates::UpdateStatus>(const updates::UpdateSettings&)> update_check;
  std::function<Result<void>(const updates::UpdateSettings&)> update_install;
  std::shared_ptr<ProbesInFlight> probes = std::make_shared<ProbesInFlight>();
};

const BlockingWork& real_work();

// Update commands: "update" for the updater's failures. update_install replies only when it fails: on
// success the program has already been replaced by the new one.
void update_check(App& app, platform::Invocation& call, const BlockingWork& work);
void update_install(App& app, platform::Invocation& call, const BlockingWork& work);

}  // namespace tarnwick::app

namespace tarnwick::beam {

// What each body reads from the call, in order (see app::args::Signature).
inline constexpr app::args::Signature<app::args::Text, app::args::Text, app::args::Flag> kBeamArguments{
    {"alias"}, {"folder"}, {"hud"}};
inline constexpr app::args::Signature<app::args::Text, app::args::Text> kDiagnoseArguments{{"alias"}, {"folder"}};
inline constexpr app::args::Signature<app::args::Text> kTestHostArguments{{"target"}};
inline constexpr app::args::Signature<app::args::Text, app::args::Text> kHostStorageArguments{{"target"}, {"folder"}};
inline constexpr app::args::Signature<app::args::Text, app::args::Text> kHostCleanupArguments{{"target"}, {"folder"}};
inline constexpr app::args::Signature<app::args::Text, app::args::Text> kInstallPubkeyArguments{{"target"}, {"key"}};

// {alias, folder, hud}. With hud true the HUD shows "uploading" before the work and "done" or "failed"
// (with the reply's code) after it, always before the reply leaves.
void beam(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// No arguments; a failed job replies [].
void list_hosts(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// No arguments; a failed job replies no image: {present: false, width: 0, height: 0, thumb: null}.
void clipboard_image(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// No arguments; a failed job replies null.
void clipboard_preview(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// {alias, folder}, rows in the language in force when the call arrives; a failed job replies [].
void diagnose(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// {target}; a failed job replies {ok: false, detail: "internal error"}. A call for a target whose test is
// running joins it. The reply also names what failed ("reason", see connection_failure.hpp), so pages can say
// "name not found" rather than "timed out".
void test_host(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// {target, folder}; the code of the Error, "local" for a failed job.
void host_storage(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// {target, folder}; the count as a bare number, else as host_storage.
void host_cleanup(app::App& app, platform::Invocation& call, const app::BlockingWork& work);
// {target, key}; null, else as host_storage.
void install_pubkey(app::App& app, platform::Invocation& call, const app::BlockingWork& work);

}  // namespace tarnwick::beam
