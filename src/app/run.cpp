// The program's assembly: the shell on GTK and WebKit, fed from the application context.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/panels.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "app/updates/install.hpp"
#include "base/folders.hpp"
#include "base/log.hpp"
#include "context/context.hpp"
#include "context/page_server.hpp"
#include "engine/services/image.hpp"
#include "engine/services/process.hpp"
#include "engine/services/ssh_master.hpp"
#include "platform/gtk/gtk_clipboard.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/panic.hpp"

namespace tarnwick::app {

namespace {

bool env_is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

gboolean quit_on_signal(gpointer shell) noexcept {
  try {
    log::info("quit requested by a signal");
    static_cast<platform::Shell*>(shell)->exit(0);
  } catch (...) {
    platform::panic_exit("quitting on a signal failed");
  }
  return G_SOURCE_CONTINUE;
}

// A request to end from outside (the session closing, `kill`, Ctrl+C in a terminal) quits as the menu's Quit
// does. Left to the signal's default, the process would die on the spot, and the ssh and scp children of
// running steps, each in a process group of its own, would stay behind with their sessions on the host.
void quit_on_signals(platform::Shell& shell) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit_on_signal, &shell);
}

}  // namespace

int run() {
  platform::install_terminate_handler();
  // Found now, while the file is the one running: once an update has replaced it, the kernel names the old
  // file as deleted, and restarting through /proc/self/exe would start the old program again.
  auto program = updates::running_program();
  // Before anything shows on the desktop: a second start only asks the running program for its popover.
  SingleInstance instance = SingleInstance::claim(folders::app_data().value_or(std::filesystem::path()));
  if (instance.handed_over()) return 0;

  platform::gtk::Options options;
  // Made when the shell is ready and never destroyed: jobs on the blocking pool may still hold it while the
  // process ends. The callbacks below only run after it exists.
  auto app = std::make_shared<App*>(nullptr);

  options.commands = [app](platform::Invocation& call) { return *app && dispatch(**app, call); };

  // The plug-ins. The opener needs nothing registered: the commands call it directly, and pages never do.
  // The updater takes its endpoint and key from the context. The floating panels are the shell's own. The
  // global shortcut is bound with the default accelerator by the set-up step, once the log can record a
  // refusal.
  options.window_events = [app](std::string_view label, platform::WindowEvent event) {
    if (*app) window_event_hook(**app, label, event);
  };

  std::optional<context::AppContext> built;
  // Lets the tests see the program's answer to a context that cannot be built.
  bool fail_for_test = env_is_set("TARNWICK_TEST_CONTEXT_PANIC");
  auto ran = run_on_thread(kContextThreadName, kContextThreadStack, [&] {
    if (fail_for_test) throw std::runtime_error("context build failed on request (TARNWICK_TEST_CONTEXT_PANIC)");
    built = context::build();
  });
  if (!ran && ran.error() == ThreadFailure::CannotStart)
    platform::panic_exit("unable to create thread with 8MiB stack");
  if (!ran) {
    std::fputs("error: the generated application context panicked during its creation\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }

  const context::AppContext& ctx = *built;
  options.program_name = std::string(ctx.identity.lower_name);
  options.scheme = std::string(context::kScheme);
  options.data_dir = folders::app_data().value_or(std::filesystem::path());
  options.pages = [table = ctx.pages, policy = std::string(ctx.release_policy)](
                      std::string_view path) -> std::optional<platform::gtk::Page> {
    auto answer = pages::answer(*table, path, policy);
    if (!answer) return std::nullopt;
    return platform::gtk::Page{std::move(answer->body), std::string(answer->mime_type),
                               std::move(answer->content_security_policy)};
  };
  options.grant = [grant = ctx.grant](std::string_view label, std::string_view operation) {
    return context::allows(grant, label, true, operation);
  };
  options.default_icon = {ctx.default_window_icon.width, ctx.default_window_icon.height, ctx.default_window_icon.rgba};
  for (const auto& window : ctx.windows) options.windows.push_back(window_spec(window));
  options.automation = env_is_set("TARNWICK_AUTOMATION");

  updates::UpdateSettings update_settings;
  if (!ctx.updater.endpoints.empty()) update_settings.endpoint = std::string(ctx.updater.endpoints.front());
  update_settings.pubkey = std::string(ctx.updater.pubkey);
  update_settings.program = program.value_or(std::filesystem::path());
  // restart stays empty: the updater then starts `program`, the file it has just replaced.
  options.ready = [app, update_settings = std::move(update_settings), &instance](platform::Shell& shell) {
    *app = new App(shell);
    quit_on_signals(shell);
    instance.serve([app] { show_panel(**app); });
    (*app)->clipboard = new platform::GtkSystemClipboard(services::image::decode_png);
    (*app)->updates = update_settings;
    (*app)->prepare_connection = services::ssh::prepare_connection;
    platform::Status status = setup(**app);
    // Once the log is open, so the removal of a killed run's socket folders is on record.
    services::ssh::remove_stale_socket_folders();
    return status;
  };

  auto status = platform::gtk::run(std::move(options));
  // Jobs may still wait on ssh or scp (a hung host): end those children, and whatever they started, before
  // the process goes, rather than leave them running under init with their sessions open on the host.
  services::process::children().end_all();
  if (!status) platform::panic_exit("error while running tarnwick application: " + status.error());
  return *status;
}

}  // namespace tarnwick::app
