/*
 * Runs each page command as a job away from its caller: the body decodes the arguments, copies
 * what the job needs into a closure, hands it to `platform::run_blocking`, and moves the call's
 * reply into the completion callback. Jobs whose function returns a `Result` are flattened by
 * `settled`, so a throw and a returned error leave by the same reject path. Jobs without a
 * `Result` fall back to an empty or fixed value and still resolve. Connection tests differ: their
 * replies wait in a shared `ProbesInFlight`, and one finished probe answers all that joined it.
 */
#include "app/commands/bodies.hpp"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/hud.hpp"
#include "app/tray_menu.hpp"
#include "engine/beam/connection_failure.hpp"
#include "engine/i18n.hpp"
#include "engine/services/ssh_failure.hpp"
#include "platform/blocking.hpp"

namespace tarnwick::app {

namespace {

// A job that threw counts as Error::BackgroundTask, so that it too has a code.
template <class T>
Result<T> settled(platform::Outcome<Result<T>> outcome) {
  // The outer layer is empty only when the job did not return; an error the job returned itself
  // sits in the inner `Result` and passes through unchanged below.
  if (!outcome) return std::unexpected(Error(errors::BackgroundTask{}));
  return std::move(*outcome);
}

std::string code_of(const Error& error) { return to_command_error(error).code; }

// The clipboard is set once at start-up; a job without one fails like any job that cannot do its work.
platform::Clipboard& clipboard_of(platform::Clipboard* clipboard) {
  // Thrown inside the job, this reaches `settled` as an empty outcome in `beam`, while the two
  // clipboard commands turn it into their empty value.
  if (!clipboard) throw std::logic_error("the application has no clipboard");
  return *clipboard;
}

}  // namespace

// Registers the reply and decides who starts the probe under one lock, so `finish` cannot take the
// list between the two steps. With no probe for "web1", a first call gets true and leaves one
// reply; a second gets false and leaves two, both answered by the first call's probe.
bool ProbesInFlight::join(const std::string& target, platform::Reply reply) {
  std::lock_guard lock(mutex_);
  auto [entry, first] = waiting_.try_emplace(target);
  entry->second.push_back(std::move(reply));
  return first;
}

std::vector<platform::Reply> ProbesInFlight::finish(const std::string& target) {
  std::lock_guard lock(mutex_);
  // Extracting removes the entry along with its replies, so the next `join` for this target
  // returns true and starts a fresh probe.
  auto node = waiting_.extract(target);
  return node.empty() ? std::vector<platform::Reply>{} : std::move(node.mapped());
}

const BlockingWork& real_work() {
  // Built once, on first use, and shared by all later calls. `probes` is not listed here, so its
  // default initializer makes the one registry through which separate `test_host` calls find each
  // other.
  static const BlockingWork work{
      .beam = beam::beam_blocking,
      .list_hosts = beam::list_hosts_blocking,
      .clipboard_image = beam::clipboard_image_blocking,
      .clipboard_preview = beam::clipboard_preview_blocking,
      .diagnose = [](std::string_view language, std::string_view alias,
                     std::string_view folder) { return beam::diagnose_blocking(language, alias, folder); },
      .test_host = [](std::string_view target) { return beam::test_host_blocking(target); },
      .host_storage = beam::host_storage_blocking,
      .host_cleanup = beam::host_cleanup_blocking,
      .install_pubkey = beam::install_pubkey_blocking,
      .update_check = updates::update_check,
      .update_install = updates::update_install,
  };
  return work;
}

void update_check(App& app, platform::Invocation& call, const BlockingWork& work) {
  // The function and the settings are copied into the job, which therefore does not depend on
  // `work` or on later changes to `app.updates`.
  platform::run_blocking(
      app.shell, "update_check", [check = work.update_check, settings = app.updates] { return check(settings); },
      [reply = std::move(call.reply)](platform::Outcome<Result<updates::UpdateStatus>> outcome) mutable {
        auto status = settled(std::move(outcome));
        if (status) {
          reply.resolve(updates::to_json(*status));
        } else {
          reply.reject(code_of(status.error()));
        }
      });
}

void update_install(App& app, platform::Invocation& call, const BlockingWork& work) {
  platform::run_blocking(
      app.shell, "update_install",
      [install = work.update_install, settings = app.updates] { return install(settings); },
      [reply = std::move(call.reply)](platform::Outcome<Result<void>> outcome) mutable {
        // Success only comes back when the restart was a test's stand-in; the real one never returns.
        auto installed = settled(std::move(outcome));
        if (installed) {
          reply.resolve(nullptr);
        } else {
          reply.reject(code_of(installed.error()));
        }
      });
}

}  // namespace tarnwick::app

namespace tarnwick::beam {

using nlohmann::ordered_json;

void beam(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  auto args = app::args::decode(call, kBeamArguments);
  if (!args) return;
  auto [alias, folder, hud] = std::move(*args);
  // Queued before the job is started, so the outcome phase cannot be queued ahead of "uploading".
  if (hud) app::hud_uploading(app, alias);

  // Only the pointer is copied here; the null check waits until the job runs, so a missing
  // clipboard becomes a failed job with a reply rather than an exception out of this body.
  platform::Clipboard* clipboard = app.clipboard;
  tray::Handle tray{app.shell, app::beam_tray_icons(app)};
  // The completion callback keeps `app` by reference, so `app` must outlive the running job.
  platform::run_blocking(
      app.shell, "beam",
      [upload = work.beam, clipboard, tray, alias, folder] {
        return upload(app::clipboard_of(clipboard), tray, alias, folder);
      },
      [&app, reply = std::move(call.reply), alias, hud](platform::Outcome<Result<BeamResult>> outcome) mutable {
        // The HUD's phase (and its delayed hide) is posted before the reply, so the HUD never lags the page.
        auto result = app::settled(std::move(outcome));
        if (result) {
          if (hud) app::hud_done(app, alias);
          reply.resolve(ordered_json(*result));
          return;
        }
        // Upload errors get their code from `beam_code`, not from `code_of` as in the other
        // commands; the HUD and the page receive the same string.
        std::string code(services::ssh::beam_code(result.error()));
        if (hud) app::hud_failed(app, alias, code);
        reply.reject(code);
      });
}

void list_hosts(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  platform::run_blocking(
      app.shell, "list_hosts", [list = work.list_hosts] { return list(); },
      [reply = std::move(call.reply)](platform::Outcome<std::vector<HostDto>> hosts) mutable {
        // There is no inner `Result` here: the outcome is empty only if the job failed, and the
        // page then sees the same [] as for a list without hosts.
        reply.resolve(hosts ? ordered_json(*hosts) : ordered_json::array());
      });
}

void clipboard_image(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  platform::run_blocking(
      app.shell, "clipboard_image",
      [read = work.clipboard_image, clipboard = app.clipboard] { return read(app::clipboard_of(clipboard)); },
      [reply = std::move(call.reply)](platform::Outcome<ClipboardImage> image) mutable {
        reply.resolve(ordered_json(image.value_or(ClipboardImage{})));
      });
}

void clipboard_preview(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  platform::run_blocking(
      app.shell, "clipboard_preview",
      [read = work.clipboard_preview, clipboard = app.clipboard] { return read(app::clipboard_of(clipboard)); },
      [reply = std::move(call.reply)](platform::Outcome<std::optional<std::string>> preview) mutable {
        // Two layers can be empty: the outcome when the job failed, and the optional when the job
        // found nothing to preview. Both reply null; only a present string, even an empty one, is
        // sent as text.
        reply.resolve(preview && *preview ? nlohmann::json(**preview) : nlohmann::json(nullptr));
      });
}

void diagnose(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  auto args = app::args::decode(call, kDiagnoseArguments);
  if (!args) return;
  auto [alias, folder] = std::move(*args);
  // Fixed now: a language changed while the checks run does not change their rows.
  std::string language(i18n::locale());
  // The strings are captured as owned copies because `run` takes views, which must stay valid
  // after this body has returned.
  platform::run_blocking(
      app.shell, "diagnose", [run = work.diagnose, language, alias, folder] { return run(language, alias, folder); },
      [reply = std::move(call.reply)](platform::Outcome<std::vector<DiagRow>> rows) mutable {
        reply.resolve(rows ? ordered_json(*rows) : ordered_json::array());
      });
}

void test_host(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  auto args = app::args::decode(call, kTestHostArguments);
  if (!args) return;
  auto [target] = std::move(*args);
  // The callback holds its own share of the registry, keeping it alive until the waiting replies
  // have been taken.
  const std::shared_ptr<app::ProbesInFlight> probes = work.probes;
  // The reply is queued before any probe starts, so even a probe that ends at once finds it. On
  // false, the probe already running will answer this call, and nothing more is to be done here.
  if (!probes->join(target, std::move(call.reply))) return;
  platform::run_blocking(
      app.shell, "test_host", [run = work.test_host, target] { return run(target); },
      [probes, target](platform::Outcome<TestResult> result) {
        // Built before `finish` is called, so a request that joins in the meantime is still among
        // the replies taken and gets this answer.
        const ordered_json answer =
            test_reply(result.value_or(TestResult{false, "internal error", ConnectionFailure::Local}));
        // `finish` hands the list over and releases the lock before the loop, so resolving a reply
        // does not block other calls to `join`.
        for (platform::Reply& reply : probes->finish(target)) reply.resolve(answer);
      });
}

void host_storage(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  auto args = app::args::decode(call, kHostStorageArguments);
  if (!args) return;
  auto [target, folder] = std::move(*args);
  platform::run_blocking(
      app.shell, "host_storage", [measure = work.host_storage, target, folder] { return measure(target, folder); },
      [reply = std::move(call.reply)](platform::Outcome<Result<StorageInfo>> outcome) mutable {
        auto info = app::settled(std::move(outcome));
        if (info) {
          reply.resolve(ordered_json(*info));
        } else {
          reply.reject(app::code_of(info.error()));
        }
      });
}

void host_cleanup(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  auto args = app::args::decode(call, kHostCleanupArguments);
  if (!args) return;
  auto [target, folder] = std::move(*args);
  platform::run_blocking(
      app.shell, "host_cleanup", [clean = work.host_cleanup, target, folder] { return clean(target, folder); },
      [reply = std::move(call.reply)](platform::Outcome<Result<std::uint64_t>> outcome) mutable {
        auto removed = app::settled(std::move(outcome));
        // Tests whether a count came back, not its value: a cleanup that removed nothing resolves
        // with 0 and is not a failure.
        if (removed) {
          reply.resolve(*removed);
        } else {
          reply.reject(app::code_of(removed.error()));
        }
      });
}

void install_pubkey(app::App& app, platform::Invocation& call, const app::BlockingWork& work) {
  auto args = app::args::decode(call, kInstallPubkeyArguments);
  if (!args) return;
  auto [target, key] = std::move(*args);
  platform::run_blocking(
      app.shell, "install_pubkey", [install = work.install_pubkey, target, key] { return install(target, key); },
      [reply = std::move(call.reply)](platform::Outcome<Result<void>> outcome) mutable {
        auto installed = app::settled(std::move(outcome));
        if (installed) {
          // A `Result<void>` carries no value, so null is what tells the page that the key was
          // installed.
          reply.resolve(nullptr);
        } else {
          reply.reject(app::code_of(installed.error()));
        }
      });
}

}  // namespace tarnwick::beam
