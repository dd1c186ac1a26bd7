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
  bool panel = false;
  std::move_only_function<void()> focus_out;
  // A hidden panel stays mapped, parked off every monitor and left to no window manager, so its page keeps
  // painting and a show needs no page to wake up: `shown` is what the program sees, `on_screen` where the
  // window is.
  bool shown = false;
  bool on_screen = false;
  // Hidden from the screen, and waiting for the window manager to let the window go before it is parked.
  bool leaving = false;
  guint leave_limit = 0;
  std::optional<std::pair<int, int>> place;  // logical position while shown
  unsigned showing = 0;  // bumped by every show and hide, so the paint fence of an older show does nothing
  // The newest paint fence sent to the page; only its answer counts. A fence sent to a document that is then
  // replaced is answered only when WebKit collects it, seconds later: the show sends another one to the new
  // document once it has loaded.
  unsigned fence = 0;
  unsigned first_fence = 0;  // the first fence of the show under way
  // The show whose page has painted its new content and now waits for the frames holding it to be drawn into
  // the window, and how many of those draws are still to come.
  unsigned drawing_for = 0;
  int draws_to_come = 0;
  guint draw_limit = 0;
  bool shape_pending = false;
  bool shape_again = false;  // the outline changed while it was being measured
  std::pair<int, int> size;  // logical, as last given
};

// Holds a window the user may not resize at exactly this size (logical pixels).
void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

// Far off every monitor (X positions are 16-bit: -10,000 stays in range at scale 2 as well).
constexpr int kParked = -10000;
// A window manager that has not let a hidden window go by then never will: it is parked all the same.
constexpr guint kLeaveLimitMs = 1000;
// A page that has not painted its new content by then is late, and says so in the log. Its panel stays parked
// until it has: shown earlier, it would show the page's last content, or black where the page never drew.
constexpr guint kPaintFenceLimitMs = 3000;
// Long enough for the server to have mapped the window and the window manager to have framed it.
constexpr guint kRedrawAfterMs = 60;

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
    return w->panel ? w->shown : gtk_widget_get_visible(w->window);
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
    return w && w->panel;
  }
  void show_panel(std::string_view label) override;
  void on_focus_out(std::string_view label, std::move_only_function<void()> handler) override {
    if (Window* w = find(label)) w->focus_out = std::move(handler);
  }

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
  // Asks the page whether it has painted what it was handed, for the show under way.
  void send_fence(Window& w);
  // Whether `w` is shown but still parked, waiting for its page's answer to a paint fence.
  static bool awaiting_paint(const Window& w) { return w.panel && w.shown && !w.on_screen && !w.drawing_for; }
  void painted(std::string_view label, unsigned fence, std::optional<std::string> shape);
  void paint_late(std::string_view label, unsigned fence);
  // The view has drawn into its window; a show waiting for that is revealed once the drawing is on the server.
  void view_drawn(Window& w);
  void drawn_in_window(std::string_view label, unsigned showing);
  void refresh_shape(Window& w);
  void hold_animations(Window& w, bool held);
  void shape_arrived(std::string_view label, const std::optional<std::string>& shape);
  void refresh_all_shapes();
  // The window manager has let the hidden `w` go (or was given long enough to).
  void let_go(Window& w);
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
  void park(Window& w);
  void withdraw(Window& w);
  void reveal(Window& w);
  void set_unmanaged(Window& w, bool unmanaged);
  void redraw_soon(Window& w);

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
    if (shape) refresh_shape(w);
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

// A panel's outline follows its page: after every new layout of the view and every finished load.
void view_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] {
    if (w->panel) w->shell->refresh_shape(*w);
  });
}

gboolean view_drew(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] {
    if (w->panel) w->shell->view_drawn(*w);
  });
  return FALSE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] {
    if (event == WEBKIT_LOAD_FINISHED && w->panel) {
      w->shell->refresh_shape(*w);
      if (!w->on_screen) w->shell->hold_animations(*w, true);
      // A fence sent while the page was being replaced went to the old document, which never answers it.
      if (GtkShell::awaiting_paint(*w)) w->shell->send_fence(*w);
    }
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
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), w);
  g_signal_connect_after(view, "size-allocate", G_CALLBACK(view_allocated), w);
  g_signal_connect_after(view, "draw", G_CALLBACK(view_drew), w);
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
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                 static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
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
  if (w->panel && !w->on_screen && w->place) {
    // Parked off screen: the monitor is the one it shows on.
    monitor = gdk_display_get_monitor_at_point(display, w->place->first, w->place->second);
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
    w->place = std::pair{x / scale, y / scale};
    if (!w->on_screen) return {};
    // A panel that moves as it is resized (hung over a bottom tray, it grows upwards) goes to its new place
    // and size in one request. GTK would move it now and resize it at its next layout, and in between the
    // window manager would hold the old size at the new place off the tray's strip, keeping it there.
    if (GdkWindow* surface = gtk_widget_get_window(w->window)) {
      gdk_window_move_resize(surface, x / scale, y / scale, w->size.first, w->size.second);
    }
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

// The X window state the window manager gives a window it manages (ICCCM's WM_STATE), if any.
std::optional<long> window_manager_state(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  Atom wm_state = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(surface), "WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> state;
  gdk_x11_display_error_trap_push(gdk_window_get_display(surface));
  if (XGetWindowProperty(display, GDK_WINDOW_XID(surface), wm_state, 0, 2, False, wm_state, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32 && count >= 1) {
    state = reinterpret_cast<long*>(data)[0];
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(surface));
  if (data) XFree(data);
  return state;
}

// The window manager erases a window's WM_STATE (or sets it to withdrawn) once it has let the window go.
gboolean property_changed(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  guarded([&] {
    if (!w->leaving || event->atom != gdk_atom_intern_static_string("WM_STATE")) return;
    std::optional<long> state = window_manager_state(widget);
    if (!state || *state == WithdrawnState) w->shell->let_go(*w);
  });
  return FALSE;
}

Status GtkShell::make_panel(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(missing(label));
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_keep_above(gw, TRUE);
  gtk_window_stick(gw);  // on every workspace
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  // Mapped without the focus; a shown panel that takes the keyboard asks for it itself.
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_widget_hide(w->window);
  gtk_widget_add_events(w->window, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(w->window, "property-notify-event", G_CALLBACK(property_changed), w);
  gtk_widget_realize(w->window);
  // A panel that never takes the keyboard is left to no window manager at all, also on the screen: a
  // focused full-screen window sits above every managed "keep above" window, but not above one the window
  // manager does not stack.
  if (!w->spec.focus) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  w->panel = true;
  w->shown = false;
  park(*w);
  return {};
}

void GtkShell::set_unmanaged(Window& w, bool unmanaged) {
  if (GdkWindow* surface = gtk_widget_get_window(w.window)) gdk_window_set_override_redirect(surface, unmanaged);
}

// Parked, a panel stays mapped off every monitor, and its page keeps painting there. It is no window
// manager's while parked: one could hold a managed window on the screen, or hand it the focus.
void GtkShell::park(Window& w) {
  w.on_screen = false;
  GtkWindow* gw = GTK_WINDOW(w.window);
  if (w.spec.focus) {
    // The popover is the window manager's while shown; it is let go (unmapped) before it becomes ours.
    gtk_widget_hide(w.window);
    gtk_window_set_accept_focus(gw, FALSE);
  }
  set_unmanaged(w, true);
  gtk_window_move(gw, kParked, kParked);
  gtk_widget_show(w.window);
  hold_animations(w, true);
}

// A parked page still counts as visible, so that it paints what it is handed before it shows; but an animation
// that never ends (a pulsing dot, a beam's progress) would have it paint every frame for nobody to see, the web
// process busy for as long as the panel is away. Those are held, also one that starts while parked, and go on
// where they stood once the panel shows. Animations that end (a card's entrance) run: held, a card would show
// at the first frame of its entrance.
void GtkShell::hold_animations(Window& w, bool held) {
  constexpr std::string_view kScript = R"js(((held) => {
  const state = (window.__twHeld ??= { held: [], on: false });
  const endless = (a) => a.effect?.getComputedTiming().iterations === Infinity;
  const hold = (a) => {
    if (a.playState === "running" && endless(a)) {
      a.pause();
      state.held.push(a);
    }
  };
  const started = () => document.getAnimations().forEach(hold);
  if (held && !state.on) {
    state.on = true;
    document.getAnimations().forEach(hold);
    document.addEventListener("animationstart", started, true);
    document.addEventListener("animationiteration", started, true);
    state.stop = () => {
      document.removeEventListener("animationstart", started, true);
      document.removeEventListener("animationiteration", started, true);
    };
  } else if (!held && state.on) {
    state.on = false;
    state.stop();
    state.held.splice(0).forEach((a) => a.play());
  }
}))js";
  std::string script(kScript);
  script += held ? "(true)" : "(false)";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  if (!w->panel) {
    gtk_widget_hide(w->window);
    return;
  }
  w->shown = false;
  ++w->showing;
  if (!w->on_screen) return;
  auto state = w->spec.focus ? window_manager_state(w->window) : std::nullopt;
  if (state && *state != WithdrawnState) {
    withdraw(*w);
  } else {
    park(*w);
  }
}

// A managed panel is unmapped first, and parked only once its window manager has let it go: mapped again
// while the window manager still holds it in its frame, it would be put back on the screen as the window
// manager hands it back.
void GtkShell::withdraw(Window& w) {
  w.on_screen = false;
  w.leaving = true;
  gtk_widget_hide(w.window);
  gtk_window_set_accept_focus(GTK_WINDOW(w.window), FALSE);
  struct Limit {
    GtkShell* shell;
    std::string label;
  };
  auto expired = [](gpointer data) -> gboolean {
    auto* limit = static_cast<Limit*>(data);
    guarded([&] {
      if (Window* found = limit->shell->find(limit->label)) {
        found->leave_limit = 0;
        limit->shell->let_go(*found);
      }
    });
    return G_SOURCE_REMOVE;
  };
  if (w.leave_limit) g_source_remove(w.leave_limit);
  w.leave_limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kLeaveLimitMs, expired, new Limit{this, w.label},
                                     [](gpointer data) { delete static_cast<Limit*>(data); });
}

void GtkShell::let_go(Window& w) {
  if (!w.leaving) return;
  w.leaving = false;
  if (w.leave_limit) {
    g_source_remove(w.leave_limit);
    w.leave_limit = 0;
  }
  if (!w.on_screen) park(w);
}

struct PaintFence {
  GtkShell* shell;
  std::string label;
  unsigned fence;
  int waiting = 2;  // the page's answer and the time limit
  guint limit = 0;
  void release() {
    if (--waiting == 0) delete this;
  }
};

// Two animation frames after the page has taken everything evaluated in it so far, that content is painted;
// the answer is the page's outline at that moment. The page then changes a pixel nobody sees for a moment, so
// that new frames reach this process after the answer even when nothing else on the page moves. The pixel is
// in the middle of the card: without a compositor the window is cut to the card's outline, and GTK draws
// nothing for a change outside it, so a pixel in the corner would bring no draw at all.
constexpr std::string_view kPaintFenceBody =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    " let tick = document.getElementById('__twFrameTick');"
    " if (!tick) {"
    "   tick = document.createElement('div'); tick.id = '__twFrameTick';"
    "   tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;"
    "background:#000;opacity:0.01';"
    "   document.documentElement.appendChild(tick);"
    " }"
    " const card = document.querySelector('[data-tarnwick-shape]')?.getBoundingClientRect();"
    " tick.style.left = (card ? Math.floor(card.left + card.width / 2) : 0) + 'px';"
    " tick.style.top = (card ? Math.floor(card.top + card.height / 2) : 0) + 'px';"
    " tick.animate([{ opacity: 0.01 }, { opacity: 0.02 }], { duration: 150 });"
    " return ";

// The string a page's script answered with, if it answered one; frees the script's value and error.
std::optional<std::string> take_string_result(JSCValue* value, GError* error) {
  std::optional<std::string> answer;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    answer = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  return answer;
}

void paint_fence_answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* fence = static_cast<PaintFence*>(data);
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::string> shape = take_string_result(value, error);
    fence->shell->painted(fence->label, fence->fence, std::move(shape));
  });
  if (fence->limit) {
    g_source_remove(fence->limit);
    fence->limit = 0;
    --fence->waiting;
  }
  fence->release();
}

gboolean paint_fence_expired(gpointer data) {
  auto* fence = static_cast<PaintFence*>(data);
  fence->limit = 0;
  guarded([&] { fence->shell->paint_late(fence->label, fence->fence); });
  fence->release();
  return G_SOURCE_REMOVE;
}

void GtkShell::show_panel(std::string_view label) {
  Window* w = find(label);
  if (!w || !w->panel) return;
  w->shown = true;
  ++w->showing;
  w->drawing_for = 0;
  // Before the page is asked whether it has painted: its animations run in the frames it paints for the show.
  hold_animations(*w, false);
  if (w->leaving) {
    // Shown again before the window manager let it go: the page was on the screen a moment ago, so there
    // is nothing to wait for.
    reveal(*w);
    return;
  }
  // The page gets what it was handed (a HUD phase, the notch's place) painted while the panel is still off
  // screen: the user never sees the panel's old content.
  w->first_fence = w->fence + 1;
  send_fence(*w);
}

void GtkShell::send_fence(Window& w) {
  auto* fence = new PaintFence{this, w.label, ++w.fence};
  fence->limit = g_timeout_add(kPaintFenceLimitMs, paint_fence_expired, fence);
  std::string body = std::string(kPaintFenceBody) + std::string(shape_script()) + ";";
  webkit_web_view_call_async_javascript_function(w.view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, paint_fence_answered, fence);
}

// The page's answer says its new content is painted in the web process, but the frames holding it come to this
// process on their own way, and may come after the answer: the view would still draw the last content it had.
// Revealed before that, the window would show that content, the last beam's outcome: the X server keeps the
// pixels of a mapped window with its own visual (and a compositor those of every window), parked off screen or
// not. Frames that were under way at the answer may still be older, so the panel waits for the second draw of
// a frame that came after it.
constexpr int kFreshDraws = 2;
constexpr guint kDrawLimitMs = 1000;

void GtkShell::painted(std::string_view label, unsigned fence, std::optional<std::string> shape) {
  Window* w = find(label);
  if (!w || !awaiting_paint(*w)) return;
  // An earlier fence of this show that its document answered counts as well: it was painted all the same.
  if (fence != w->fence && !(shape && fence >= w->first_fence)) return;
  unsigned showing = w->showing;
  if (shape) {
    if (auto pieces = read_shape(*shape)) apply_shape(w->window, w->view, *pieces);
  }
  w->drawing_for = showing;
  w->draws_to_come = kFreshDraws;
  struct Limit {
    GtkShell* shell;
    std::string label;
    unsigned showing;
  };
  auto expired = [](gpointer data) -> gboolean {
    auto* limit = static_cast<Limit*>(data);
    guarded([&] {
      if (Window* found = limit->shell->find(limit->label)) found->draw_limit = 0;
      limit->shell->drawn_in_window(limit->label, limit->showing);
    });
    return G_SOURCE_REMOVE;
  };
  if (w->draw_limit) g_source_remove(w->draw_limit);
  w->draw_limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kDrawLimitMs, expired, new Limit{this, w->label, showing},
                                     [](gpointer data) { delete static_cast<Limit*>(data); });
}

void GtkShell::paint_late(std::string_view label, unsigned fence) {
  Window* w = find(label);
  if (!w || w->fence != fence || !awaiting_paint(*w)) return;
  log::write("WARN", "the " + w->label + " panel's page has not painted in " +
                         std::to_string(kPaintFenceLimitMs / 1000) + " s; the panel shows once it has");
  // Its answer may be lost with a document replaced meanwhile: the page is asked again.
  send_fence(*w);
}

void GtkShell::view_drawn(Window& w) {
  if (!w.drawing_for || w.drawing_for != w.showing || --w.draws_to_come > 0) return;
  // Still inside the paint: what the view drew reaches the window when the paint ends, so the reveal follows
  // on the loop's next turn.
  post([this, label = w.label, showing = w.drawing_for] { drawn_in_window(label, showing); });
  w.drawing_for = 0;
}

void GtkShell::drawn_in_window(std::string_view label, unsigned showing) {
  Window* w = find(label);
  if (!w || !w->panel || !w->shown || w->showing != showing) return;
  w->drawing_for = 0;
  if (w->draw_limit) {
    g_source_remove(w->draw_limit);
    w->draw_limit = 0;
  }
  reveal(*w);
}

void GtkShell::reveal(Window& w) {
  GtkWindow* gw = GTK_WINDOW(w.window);
  refresh_shape(w);  // also when the page was too slow to answer with its outline
  auto [x, y] = w.place.value_or(std::pair{0, 0});
  w.on_screen = true;
  if (!w.spec.focus) {
    gtk_window_move(gw, x, y);
    // Not stacked by the window manager: raise it ourselves, above whatever came up since it was mapped.
    if (GdkWindow* surface = gtk_widget_get_window(w.window)) gdk_window_raise(surface);
    redraw_soon(w);
    return;
  }
  // Taken from its parking place and mapped again, this time for the window manager, where it belongs; and
  // given the keyboard at once. Unmapped and mapped in one turn of the loop, the page never counts as hidden.
  if (w.leaving) {
    w.leaving = false;
    if (w.leave_limit) g_source_remove(w.leave_limit);
    w.leave_limit = 0;
  }
  gtk_widget_hide(w.window);
  set_unmanaged(w, false);
  gtk_window_move(gw, x, y);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_widget_show(w.window);
  // Window managers refuse focus to a window that asks with no fresh timestamp (no user input reached this
  // program); the X server's current time is fresh, and the request comes from the user's click or keys.
  GdkWindow* surface = gtk_widget_get_window(w.window);
  guint32 time = surface && GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(gw, time);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  redraw_soon(w);
}

// Without a compositor a window brought into view shows only what is drawn into it afterwards, and the web
// view draws only what its page changes: draw the whole view once the window is on the screen.
void GtkShell::redraw_soon(Window& w) {
  if (gdk_screen_is_composited(gtk_widget_get_screen(w.window))) return;
  struct Redraw {
    GtkShell* shell;
    std::string label;
  };
  auto redraw = [](gpointer data) -> gboolean {
    auto* r = static_cast<Redraw*>(data);
    guarded([&] {
      if (Window* found = r->shell->find(r->label)) gtk_widget_queue_draw(GTK_WIDGET(found->view));
    });
    return G_SOURCE_REMOVE;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, kRedrawAfterMs, redraw, new Redraw{this, w.label},
                     [](gpointer data) { delete static_cast<Redraw*>(data); });
}

struct ShapeRequest {
  GtkShell* shell;
  std::string label;
};

void shape_measured(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShapeRequest> request(static_cast<ShapeRequest*>(data));
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::string> shape = take_string_result(value, error);
    request->shell->shape_arrived(request->label, shape);
  });
}

void GtkShell::refresh_shape(Window& w) {
  if (w.shape_pending) {
    w.shape_again = true;
    return;
  }
  w.shape_pending = true;
  std::string script(shape_script());
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, shape_measured, new ShapeRequest{this, w.label});
}

void GtkShell::shape_arrived(std::string_view label, const std::optional<std::string>& shape) {
  Window* w = find(label);
  if (!w) return;
  w->shape_pending = false;
  if (shape) {
    if (auto pieces = read_shape(*shape)) apply_shape(w->window, w->view, *pieces);
  }
  if (std::exchange(w->shape_again, false)) refresh_shape(*w);
}

void GtkShell::refresh_all_shapes() {
  for (auto& [label, w] : windows_) {
    if (w->panel) refresh_shape(*w);
  }
}

void GtkShell::focus(std::string_view label) {
  Window* w = find(label);
  if (!w || !gtk_widget_get_visible(w->window) || (w->panel && !w->on_screen)) return;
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
