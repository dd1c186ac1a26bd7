#include "platform/gtk/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "base/log.hpp"
#include "platform/gtk/gref.hpp"
#include "platform/gtk/gtk_panel.hpp"
#include "platform/gtk/gtk_panel_shape.hpp"
#include "platform/gtk/gtk_shortcut.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/gtk_window_chrome.hpp"
#include "platform/gtk/guarded.hpp"
#include "platform/gtk/post.hpp"
#include "platform/thread.hpp"

// Xlib defines Status as a macro; ours is platform::Status.
#undef Status

namespace tarnwick::platform::gtk {

namespace {

std::string missing(std::string_view label) { return "no window labelled \"" + std::string(label) + "\""; }

class GtkShell;

struct Window {
  GtkShell* shell = nullptr;
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;    // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;  // owned by the window
  std::move_only_function<void()> focus_out;
  std::unique_ptr<GtkPanel> panel;  // once the window is made a panel
  std::pair<int, int> size;         // logical, as last given
};

// Holds a window the user may not resize at exactly this size (logical pixels).
// Such a window (a panel) is also placed by the program where the user's click asked for it, next to the tray
// icon: its position is marked as the user's (USPosition), which window managers keep as given. Without it a
// window manager such as openbox moves a window that maps over a panel's strip or past the screen's edge back
// into the free area: over a bottom tray the popover ended 9 pixels higher than placed, and a card brought to
// the screen's edge for an icon at its very end was pushed back inside with its margin.
void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_USER_POS));
  gtk_window_resize(window, width, height);
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(Options options) : options_(std::move(options)) {}

  Status start();
  int run_loop();

  // --- MainLoop: any thread. One priority for both, so tasks run in the order they fall due.
  void post(Task task) override { post_task(nullptr, std::move(task)); }
  void post_after(std::chrono::milliseconds delay, Task task) override { post_task(nullptr, std::move(task), delay); }

  bool has_window(std::string_view label) const override { return find(label) != nullptr; }
  Status create_window(const WindowSpec& spec) override;
  void eval(std::string_view label, std::string script, EvalDone done) override;
  void eval_value(std::string_view label, std::string script, EvalValueDone done) override;
  void show(std::string_view label) override {
    if (Window* w = find(label)) gtk_widget_show(w->window);
  }
  void hide(std::string_view label) override;
  bool is_visible(std::string_view label) const override {
    Window* w = find(label);
    if (!w) return false;
    return w->panel ? w->panel->lifecycle().shown() : gtk_widget_get_visible(w->window);
  }
  void destroy(std::string_view label) override {
    if (Window* w = find(label)) gtk_widget_destroy(w->window);
  }
  void focus(std::string_view label) override;

  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  std::optional<Monitor> monitor_at(std::int32_t x, std::int32_t y) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  Status set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  Status set_size(std::string_view label, double width, double height) override;

  Status make_panel(std::string_view label) override;
  bool has_panel(std::string_view label) const override {
    Window* w = find(label);
    return w && w->panel != nullptr;
  }
  void show_panel(std::string_view label) override;
  void on_focus_out(std::string_view label, std::move_only_function<void()> handler) override {
    if (Window* w = find(label)) w->focus_out = std::move(handler);
  }
  void on_placed(std::string_view label, std::move_only_function<void(std::int32_t, std::int32_t)> handler) override;

  TrayHost& tray() override {
    if (!tray_) tray_ = make_tray_host([this] { exit(0); });
    return *tray_;
  }
  Shortcuts& shortcuts() override {
    if (!shortcuts_) shortcuts_ = make_shortcuts();
    return *shortcuts_;
  }
  bool set_app_icon(std::span<const std::uint8_t> png) override { return set_default_icon_png(png); }
  void set_app_mode(AppMode mode) override;
  AppMode app_mode() const override { return mode_; }
  void set_appearance(Appearance appearance) override {
    if (!appearance_) appearance_ = std::make_unique<ChromeAppearance>();
    appearance_->follow(appearance);
  }
  void exit(int status) override;
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void spawn(std::string name, Task job) override;

  // --- callbacks
  void window_destroyed(Window* w);
  void refresh_all_shapes();
  void page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  std::optional<Page> serve(std::string_view path) const {
    return options_.pages ? options_.pages(path) : std::nullopt;
  }
  bool ours(std::string_view uri) const { return uri.starts_with(origin_prefix_); }
  WebKitWebView* automation_view();

 private:
  Window* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void start_dragging(Window& w);

  Options options_;
  std::string origin_prefix_;
  GRef<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<Shortcuts> shortcuts_;
  std::unique_ptr<ChromeAppearance> appearance_;
  AppMode mode_ = AppMode::Regular;
  int status_ = 0;
  bool exit_requested_ = false;
  bool automation_view_given_ = false;
};

// ---- pages on our scheme

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] {
    auto* shell = static_cast<GtkShell*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Page> page;
    if (shell->ours(uri) && path) page = shell->serve(path);
    if (!page) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto size = static_cast<gint64>(page->body.size());
    GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
    GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response =
        GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), page->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    if (page->content_security_policy) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy->c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  });
}

// ---- what a page may load and open

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  gboolean handled = FALSE;
  guarded([&] {
    auto* shell = static_cast<GtkShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The pages may call every command: nothing from another origin may ever load in their windows.
      if (!uri || !shell->ours(uri)) {
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
      }
    }
  });
  return handled;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- the bridge

gboolean message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] { w->shell->page_message(*w, value, reply); });
  return TRUE;
}

void GtkShell::page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !ours(uri)) {
    webkit_script_message_reply_return_error_message(reply, "refused: not one of the program's pages");
    return;
  }
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }

  if (auto op = message.find("operation"); op != message.end()) {
    std::string operation = op->is_string() ? op->get<std::string>() : std::string();
    // A panel's page telling that its marked parts moved or changed size only has its outline measured again.
    bool shape = operation == kShapeChanged && w.panel;
    bool allowed = shape || (operation == kStartDragging && options_.grant && options_.grant(w.label, operation));
    if (shape) w.panel->refresh_shape();
    if (allowed && !shape) start_dragging(w);
    std::string envelope = allowed ? R"({"ok":true,"value":null})"
                                   : nlohmann::json{{"ok", false}, {"value", operation + " not allowed"}}.dump(
                                         -1, ' ', false, nlohmann::json::error_handler_t::replace);
    GRef<JSCValue> answer = GRef<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(value), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    return;
  }

  auto name = message.find("command");
  if (name == message.end() || !name->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }
  auto args = message.find("args");

  // The reply may come from any thread; WebKit takes it on the main thread only.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  auto sink = [this, reply, js](bool ok, std::string json) {
    std::string envelope = std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"value":)" + json + "}";
    post([reply, js, envelope = std::move(envelope)] {
      GRef<JSCValue> answer = GRef<JSCValue>::adopt(jsc_value_new_string(js, envelope.c_str()));
      webkit_script_message_reply_return_value(reply, answer.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  // Moved, not copied: the JSON library copies recursively, and arguments nested deeply enough would
  // exhaust the main thread's stack before any command could refuse them.
  Invocation call{name->get<std::string>(),
                  args != message.end() && args->is_object() ? std::move(*args) : nlohmann::json::object(), w.label,
                  Reply(std::move(sink))};
  bool taken = options_.commands && options_.commands(call);
  if (!taken) call.reply.reject("command " + call.name + " not found");
}

void GtkShell::start_dragging(Window& w) {
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
}

// ---- windows

gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] {
    if (w->focus_out) w->focus_out();
  });
  return FALSE;
}

// A panel lives as long as the program: a close request from the window manager only hides it.
gboolean delete_requested(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->panel) return FALSE;
  guarded([&] { w->shell->hide(w->label); });
  return TRUE;
}

// The view's web process ended under it (a crash, the memory limit): without a new one the window would stay
// blank until closed.
void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on purpose
    std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    log::write("WARN", "web process of the " + w->label + " window " + why + "; reloading its page");
    webkit_web_view_reload(view);
  });
}

// A window that paints itself keeps what it held where a new frame leaves pixels transparent: under a
// compositor, frames are drawn into a buffer that still holds an older frame, and a translucent new frame
// would be blended over it (a HUD's "done" card over the ghost of its "uploading" card). Cleared first, each
// frame replaces the last. Connected before the window's own handler, which draws the view over this.
gboolean clear_before_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] { w->shell->window_destroyed(w); });
}

// window.close() from a page.
void close_requested(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  gtk_widget_destroy(w->window);
}

Status GtkShell::create_window(const WindowSpec& spec) {
  if (has_window(spec.label)) return std::unexpected("a window labelled \"" + spec.label + "\" exists");
  auto record = std::make_unique<Window>();
  Window* w = record.get();
  w->shell = this;
  w->label = spec.label;
  w->spec = spec;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window);
  w->window = window;
  gtk_window_set_title(gw, spec.title.c_str());
  // The label as the X window role, so a window manager or a test can tell the windows apart.
  gtk_window_set_role(gw, spec.label.c_str());
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar || mode_ == AppMode::MenuBarOnly);
  gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
  if (!spec.focus) {
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
  }
  auto width = static_cast<int>(std::lround(spec.width));
  auto height = static_cast<int>(std::lround(spec.height));
  gtk_window_set_default_size(gw, width, height);
  if (!spec.resizable) {
    // Not GTK's own fixed size: that follows the web view's natural height, which is its page's, and a page
    // is never shorter than its view, so the window could grow but never shrink (resize_popover). The size
    // is pinned by the hints instead, and only the program moves it.
    gtk_window_set_resizable(gw, TRUE);
    pin_size(gw, width, height);
  }
  w->size = std::pair{width, height};
  if (spec.min_width || spec.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(spec.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(spec.min_height.value_or(0)));
    gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_before_draw), nullptr);
  }

  GRef<WebKitUserContentManager> content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::string bridge(bridge_script());
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  std::string channel(kMessageChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), channel.c_str(), nullptr);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(message_with_reply), w);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            content.get(), "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  w->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The copy buttons write the clipboard from the page.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    paint_for_compositing(view, gdk_screen_is_composited(gtk_widget_get_screen(window)));
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(close_requested), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_ended), w);
  gtk_container_add(GTK_CONTAINER(window),
                    spec.overlay_title_bar ? overlay_title_bar(gw, GTK_WIDGET(view), spec) : GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_out), w);
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_requested), w);
  g_signal_connect(window, "destroy", G_CALLBACK(destroyed), w);
  windows_.emplace(spec.label, std::move(record));

  std::string address = origin_prefix_ + (spec.url.starts_with('/') ? spec.url.substr(1) : spec.url);
  webkit_web_view_load_uri(view, address.c_str());
  if (spec.visible) gtk_widget_show(window);
  return {};
}

void GtkShell::window_destroyed(Window* w) {
  std::string label = w->label;
  auto it = windows_.find(label);
  // The record goes on the main loop's next turn: GTK may still deliver this window's last signals to it.
  if (it != windows_.end()) {
    auto record = std::move(it->second);
    windows_.erase(it);
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, record.release(),
        [](gpointer p) { delete static_cast<Window*>(p); });
  }
  if (options_.window_events) options_.window_events(label, WindowEvent::Destroyed);
}

struct EvalRequest {
  EvalValueDone done;
  bool wants_value;  // a script run for its effect alone has its value dropped unread
};

void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
  guarded([&] {
    GRef<GError> error;
    const auto value =
        GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (error) {
      request->done(std::unexpected(std::string(error->message ? error->message : "script evaluation failed")));
      return;
    }
    char* json = request->wants_value && value ? jsc_value_to_json(value.get(), 0) : nullptr;
    std::string text = json ? json : "null";
    g_free(json);
    request->done(std::move(text));
  });
}

void evaluate(WebKitWebView* view, const std::string& script, EvalRequest* request) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, eval_finished, request);
}

void GtkShell::eval(std::string_view label, std::string script, EvalDone done) {
  Window* w = find(label);
  if (!w) {
    done(std::unexpected(missing(label)));
    return;
  }
  auto dropped = [done = std::move(done)](std::expected<std::string, std::string> value) mutable {
    if (value) {
      done({});
    } else {
      done(std::unexpected(std::move(value.error())));
    }
  };
  evaluate(w->view, script, new EvalRequest{std::move(dropped), false});
}

void GtkShell::eval_value(std::string_view label, std::string script, EvalValueDone done) {
  Window* w = find(label);
  if (!w) {
    done(std::unexpected(missing(label)));
    return;
  }
  evaluate(w->view, script, new EvalRequest{std::move(done), true});
}

// ---- placement

Monitor physical(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return Monitor{
      area.x * scale,
      area.y * scale,
      static_cast<std::uint32_t>(area.width * scale),
      static_cast<std::uint32_t>(area.height * scale),
      static_cast<double>(scale),
      ScreenRect{work.x * scale, work.y * scale, std::max(0, work.width) * scale, std::max(0, work.height) * scale}};
}

std::optional<Monitor> GtkShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without RandR's primary output (plain X servers), the first monitor is the main screen.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return physical(monitor);
}

std::optional<Monitor> GtkShell::monitor_at(std::int32_t x, std::int32_t y) const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  // GDK asks in logical pixels; every monitor of one X screen shares the one scale factor.
  int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x / scale, y / scale);
  if (!monitor) return std::nullopt;
  return physical(monitor);
}

std::optional<Monitor> GtkShell::current_monitor(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  gtk_widget_realize(w->window);
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* surface = gtk_widget_get_window(w->window);
  GdkMonitor* monitor = nullptr;
  if (w->panel && !w->panel->lifecycle().on_screen() && w->panel->place()) {
    // Parked off screen: the monitor is the one it shows on.
    monitor = gdk_display_get_monitor_at_point(display, w->panel->place()->first, w->panel->place()->second);
  } else if (surface) {
    monitor = gdk_display_get_monitor_at_window(display, surface);
  }
  if (!monitor) return std::nullopt;
  return physical(monitor);
}

std::optional<PhysicalSize> GtkShell::outer_size(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  int width = 0, height = 0;
  if (w->spec.resizable) {
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  } else {
    // The size last given, also before the window manager has confirmed it.
    std::tie(width, height) = w->size;
  }
  int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width) * scale),
                      static_cast<std::uint32_t>(std::max(0, height) * scale)};
}

Status GtkShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
  Window* w = find(label);
  if (!w) return std::unexpected(missing(label));
  int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
  if (w->panel) {
    // Kept for the next show; a panel off screen stays parked.
    w->panel->place_at(x / scale, y / scale, w->size);
    return {};
  }
  gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
  return {};
}

Status GtkShell::set_size(std::string_view label, double width, double height) {
  Window* w = find(label);
  if (!w) return std::unexpected(missing(label));
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) {
    return std::unexpected("unusable window size");
  }
  auto wide = static_cast<int>(std::lround(width));
  auto high = static_cast<int>(std::lround(height));
  if (!w->spec.resizable) pin_size(GTK_WINDOW(w->window), wide, high);
  gtk_window_resize(GTK_WINDOW(w->window), wide, high);
  w->size = std::pair{wide, high};
  return {};
}

// ---- panels

Status GtkShell::make_panel(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(missing(label));
  if (!w->panel) w->panel = std::make_unique<GtkPanel>(w->window, w->view, w->spec.focus, w->label);
  return {};
}

void GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  if (w->panel) {
    w->panel->lifecycle().hide();
  } else {
    gtk_widget_hide(w->window);
  }
}

void GtkShell::show_panel(std::string_view label) {
  Window* w = find(label);
  if (w && w->panel) w->panel->lifecycle().show();
}

void GtkShell::on_placed(std::string_view label, std::move_only_function<void(std::int32_t, std::int32_t)> handler) {
  Window* w = find(label);
  if (!w || !w->panel) return;
  GtkWidget* window = w->window;
  w->panel->on_placed([window, handler = std::move(handler)](int x, int y) mutable {
    int scale = std::max(1, gtk_widget_get_scale_factor(window));
    handler(x * scale, y * scale);
  });
}

void GtkShell::refresh_all_shapes() {
  for (auto& [label, w] : windows_) {
    if (w->panel) w->panel->compositing_changed();
  }
}

void GtkShell::focus(std::string_view label) {
  Window* w = find(label);
  if (!w || !gtk_widget_get_visible(w->window) || (w->panel && !w->panel->lifecycle().on_screen())) return;
  // As for panels: the window manager wants a fresh timestamp before it moves the focus.
  GdkWindow* surface = gtk_widget_get_window(w->window);
  guint32 time = surface && GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
}

// ---- the application

void GtkShell::set_app_mode(AppMode mode) {
  mode_ = mode;
  for (auto& [label, w] : windows_) {
    if (w->panel) continue;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), mode == AppMode::MenuBarOnly || w->spec.skip_taskbar);
  }
}

void GtkShell::exit(int status) {
  status_ = status;
  if (exit_requested_) return;
  exit_requested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::spawn(std::string name, Task job) {
  // Detached: a job may wait on a hung ssh for long, and nothing cancels it; the process may end first.
  spawn_named(std::move(name), std::move(job));
}

// ---- automation (tests only)

WebKitWebView* GtkShell::automation_view() {
  if (automation_view_given_ || options_.windows.empty()) return nullptr;
  Window* w = find(options_.windows.front().label);
  if (!w) return nullptr;
  automation_view_given_ = true;
  return w->view;
}

WebKitWebView* create_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_automation_view), data);
}

// ---- start and run

// Web processes give back what they decoded, compiled and cached only under memory pressure, and WebKit's
// default limit for that is the machine's RAM, up to 3 GB, which a tray program's panels never come near: what
// their processes gained over many beams stayed. With a limit of our own each web process gives back caches
// above 28 MB and collects its garbage above 42 MB, checked every 5 s; none is ever killed for its size. The
// limit counts a process's own written memory, not the libraries' pages it maps: a hidden popover holds about
// 30 MB of it. With 100 MB, runs of beams took the popover's process 20 to 40 MB above its size before the
// first release; at 70 the release comes sooner (it does not give back all of that growth).
// (No cache at all, the document viewer's cache model, measured worse: the pages then decode their pictures
// again and hold more.)
GRef<WebKitWebContext> new_web_context(WebKitWebsiteDataManager* manager) {
  constexpr guint kLimitMb = 70;
  // The pages are small forms whose scripts run in short bursts: the optimizing tiers of the script engine
  // only add their compilers' threads and code, a few MB per process that grow over the first beams. The web
  // processes take the setting from our environment; one the user set stays.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  g_setenv("JSC_useFTLJIT", "false", FALSE);
  // The script engine collects its old objects only once their heap has grown past a floor, 32 MB by default,
  // sized for web applications. A page of ours holds 2-4 MB, and each beam leaves a few hundred KB of garbage
  // strings (the settings document, the previews): a popover that mostly waits reached that floor after about
  // 30 beams, 35-50 MB above its size, and only then gave it back. With a floor of 4 MB its old garbage goes
  // every few beams; a full collection of such a heap takes a few ms.
  g_setenv("JSC_largeHeapSize", "4194304", FALSE);
  // WebKit's own allocator gives freed memory back, but the libraries under it (the GL driver, the painting,
  // the image decoders) take theirs from glibc on many threads: each may get an arena of its own, and after a
  // large buffer is freed glibc serves buffers of that size from those arenas rather than from mappings of
  // their own, where freed memory stays with the process. A hidden popover grew by 20-40 MB over 50 beams so;
  // with two arenas and a fixed threshold for mappings of their own it stays within a few MB. The program
  // sets the same for itself with mallopt() in main(), which no child inherits; the web processes read these
  // from our environment as they start, and one the user set stays.
  g_setenv("MALLOC_ARENA_MAX", "2", FALSE);
  g_setenv("MALLOC_MMAP_THRESHOLD_", "262144", FALSE);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.6);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  // The network process takes them from the data manager's side, for every one started after this call.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return GRef<WebKitWebContext>::adopt(context);
}

void compositing_changed(GdkScreen*, gpointer data) {
  guarded([&] { static_cast<GtkShell*>(data)->refresh_all_shapes(); });
}

Status GtkShell::start() {
  origin_prefix_ = options_.scheme + "://localhost/";
  GRef<WebKitWebsiteDataManager> manager;
  if (options_.data_dir.empty()) {
    // No per-user folder (no home): the pages still run, but remember nothing.
    manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    std::string data = (options_.data_dir / "web-data").string();
    std::string cache = (options_.data_dir / "web-cache").string();
    manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  context_ = new_web_context(manager.get());
  webkit_web_context_register_uri_scheme(context_.get(), options_.scheme.c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(automation_started), this);
  }

  const Icon& icon = options_.default_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // A compositor that starts or stops changes what a panel's transparent ground looks like.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "composited-changed", G_CALLBACK(compositing_changed), this);
  }
  for (const auto& spec : options_.windows) {
    if (auto made = create_window(spec); !made) return made;
  }
  if (options_.ready) {
    if (auto ready = options_.ready(*this); !ready) return ready;
  }
  return {};
}

int GtkShell::run_loop() {
  if (!exit_requested_) gtk_main();
  return status_;
}

}  // namespace

std::expected<int, std::string> run(Options options) {
  if (!options.program_name.empty()) g_set_prgname(options.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the display") +
                           (display ? " \"" + std::string(display) + "\"" : ""));
  }
  // Never destroyed: jobs on the blocking pool may still post to it while the process ends.
  auto* shell = new GtkShell(std::move(options));
  if (auto started = shell->start(); !started) return std::unexpected(started.error());
  return shell->run_loop();
}

}  // namespace tarnwick::platform::gtk
