#include "platform/gtk/gtk_panel.hpp"

#include <gdk/gdkx.h>

#include <cmath>

#include "base/log.hpp"
#include "platform/gtk/gtk_panel_shape.hpp"
#include "platform/gtk/guarded.hpp"
#include "platform/gtk/view_clear_repaint.hpp"

// Xlib defines Status as a macro; ours is platform::Status.
#undef Status

namespace tarnwick::platform::gtk {

namespace {

// Far off every monitor (X positions are 16-bit: -10,000 stays in range at scale 2 as well).
constexpr int kParked = -10000;

using Alive = std::weak_ptr<GtkPanel*>;

// A GLib timeout owned by the lifecycle: destroyed, it is cancelled. The function belongs to the source, which
// GLib keeps while it runs, so a timer replaced by its own function is not freed under it.
class SourceTimer final : public PanelTimer {
 public:
  SourceTimer(std::chrono::milliseconds delay, std::function<void()> fire) {
    auto* held = new std::function<void()>(std::move(fire));
    source_ = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source_,
        [](gpointer data) -> gboolean {
          guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source_, nullptr);
  }
  ~SourceTimer() override {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  SourceTimer(const SourceTimer&) = delete;
  SourceTimer& operator=(const SourceTimer&) = delete;

 private:
  GSource* source_;
};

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

// Whether the X server shows the window now, all its ancestors mapped. GTK counts a window viewable from the
// moment it asks for the map, before the window manager has mapped it, and a configure from before then may come
// in that moment: the window's origin then reads 0,0.
bool viewable_on_server(GdkWindow* surface) {
  if (!GDK_IS_X11_WINDOW(surface)) return gdk_window_is_viewable(surface);
  XWindowAttributes attributes;
  gdk_x11_display_error_trap_push(gdk_window_get_display(surface));
  bool read = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), &attributes) != 0;
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(surface));
  return read && attributes.map_state == IsViewable;
}

// Two animation frames after the page has taken everything evaluated in it so far, that content is painted;
// the answer is the page's outline at that moment. The page then changes a pixel nobody sees for a moment, so
// that new frames reach this process after the answer even when nothing else on the page moves. The pixel is
// in the middle of the card: without a compositor the window is cut to the card's outline, and GTK draws
// nothing for a change outside it, so a pixel in a corner brought no draw at all and every show waited out
// the draw limit.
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

// A parked page still counts as visible, so that it paints what it is handed before it shows; but an animation
// that never ends (a pulsing dot, a beam's progress) would have it paint every frame for nobody to see, the web
// process busy for as long as the panel is away. Those are held, also one that starts while parked, and go on
// where they stood once the panel shows. Animations that end (a card's entrance) run: held, a card would show
// at the first frame of its entrance.
constexpr std::string_view kHoldAnimations = R"js(((held) => {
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

struct FenceRequest {
  Alive panel;
  unsigned fence;
};

void fence_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FenceRequest> request(static_cast<FenceRequest*>(data));
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::string> shape = take_string_result(value, error);
    if (auto panel = request->panel.lock()) (*panel)->lifecycle().fence_answered(request->fence, shape);
  });
}

struct ShapeRequest {
  Alive panel;
};

void shape_measured(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShapeRequest> request(static_cast<ShapeRequest*>(data));
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::string> shape = take_string_result(value, error);
    if (auto panel = request->panel.lock()) (*panel)->refresh_shape_done(shape);
  });
}

}  // namespace

GtkPanel::GtkPanel(GtkWidget* window, WebKitWebView* view, bool takes_focus, std::string label)
    : window_(window),
      view_(view),
      takes_focus_(takes_focus),
      label_(std::move(label)),
      alive_(std::make_shared<GtkPanel*>(this)) {
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_keep_above(gw, TRUE);
  gtk_window_stick(gw);  // on every workspace
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  // Mapped without the focus; a shown panel that takes the keyboard asks for it itself.
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_widget_hide(window_);
  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  gtk_widget_realize(window_);
  gl_ = gl_available(window_);
  // A panel that never takes the keyboard is left to no window manager at all, also on the screen: a
  // focused full-screen window sits above every managed "keep above" window, but not above one the window
  // manager does not stack.
  if (!takes_focus_) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);

  g_signal_connect(window_, "property-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer data) -> gboolean {
                     guarded([&] { property_changed(*static_cast<GtkPanel*>(data), event); });
                     return FALSE;
                   }),
                   this);
  // Without a compositor a window brought onto the screen shows only what is drawn into it afterwards, and the
  // web view draws only what its page changes: the whole view is drawn as soon as the window is mapped or
  // moved there, so no part of the card waits for the page's next change.
  auto arrived = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    guarded([&] {
      auto* panel = static_cast<GtkPanel*>(data);
      if (panel->lifecycle_.on_screen() && !gdk_screen_is_composited(gtk_widget_get_screen(panel->window_))) {
        gtk_widget_queue_draw(GTK_WIDGET(panel->view_));
      }
    });
    return FALSE;
  };
  g_signal_connect(window_, "map-event", G_CALLBACK(arrived), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(arrived), this);
  auto configured = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    guarded([&] { static_cast<GtkPanel*>(data)->configured(); });
    return FALSE;
  };
  g_signal_connect(window_, "map-event", G_CALLBACK(configured), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configured), this);
  g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                           guarded([&] { view_drew(*static_cast<GtkPanel*>(data)); });
                           return FALSE;
                         }),
                         this);

  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     guarded([&] { load_changed(*static_cast<GtkPanel*>(data), event); });
                   }),
                   this);
  // The outline follows the page: after every new layout of the view.

  g_signal_connect_after(view_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                           guarded([&] { static_cast<GtkPanel*>(data)->refresh_shape(); });
                         }),
                         this);
  lifecycle_.start();
}

void GtkPanel::view_drew(GtkPanel& panel) { panel.lifecycle_.view_drawn(); }

void GtkPanel::set_ground(std::optional<std::string> ground) {
  if (ground == ground_) return;
  ground_ = ground;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  if (ground_sheet_) {
    webkit_user_content_manager_remove_style_sheet(content, ground_sheet_.get());
    ground_sheet_ = GRef<WebKitUserStyleSheet>();
  }
  if (!ground) return;
  ground_sheet_ = GRef<WebKitUserStyleSheet>::adopt(webkit_user_style_sheet_new(
      ground->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
  webkit_user_content_manager_add_style_sheet(content, ground_sheet_.get());
}

void GtkPanel::redraw_window() {
  lifecycle_.redrawn_by_program();
  gtk_widget_queue_draw(window_);
}

void GtkPanel::load_changed(GtkPanel& panel, WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  panel.refresh_shape();
  panel.lifecycle_.page_loaded();
}

// The window manager sets a window's WM_STATE to normal once it has placed and mapped the window, and erases it
// (or sets it to withdrawn) once it has let the window go.
void GtkPanel::property_changed(GtkPanel& panel, GdkEventProperty* event) {
  if (event->atom != gdk_atom_intern_static_string("WM_STATE")) return;
  if (panel.lifecycle_.phase() != PanelPhase::Leaving) {
    panel.configured();
    return;
  }
  std::optional<long> state = window_manager_state(panel.window_);
  if (!state || *state == WithdrawnState) panel.lifecycle_.let_go();
}

void GtkPanel::place_at(int x, int y, std::pair<int, int> size) {
  place_ = std::pair{x, y};
  if (!lifecycle_.on_screen()) return;
  // A panel that moves as it is resized (hung over a bottom tray, it grows upwards) goes to its new place and
  // size in one request. GTK would move it now and resize it at its next layout, and in between the window
  // manager would hold the old size at the new place off the tray's strip, and keep it there.
  if (GdkWindow* surface = gtk_widget_get_window(window_)) {
    gdk_window_move_resize(surface, x, y, size.first, size.second);
  }
  gtk_window_move(GTK_WINDOW(window_), x, y);
}

// The window manager may keep a window elsewhere than it was asked to go (off a panel's strip, on the screen):
// the place it really has is read from the X server once the window manager has placed and mapped it (for a
// panel it manages, once it has set the window's state to normal) and after each configure, not taken from the
// request. Read before then, the window's origin is its parking place, or 0,0 in a frame not yet placed, and a
// notch placed from it for a moment left its ground there (view_clear_repaint.hpp).
void GtkPanel::configured() {
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (!surface || !gdk_window_is_viewable(surface) || !viewable_on_server(surface)) return;
  int x = 0, y = 0;
  if (lifecycle_.phase() == PanelPhase::Parked) {
    // A window manager letting the popover go can still put it back where its frame stood after it was moved
    // off the monitors (seen with openbox on a loaded machine): a parked window found within reach of a
    // monitor goes back to its place, or it would stay on the screen with nothing left to take it away.
    gdk_window_get_origin(surface, &x, &y);
    if (x > kParked / 2 || y > kParked / 2) gdk_window_move(surface, kParked, kParked);
    return;
  }
  if (!placed_ || !lifecycle_.on_screen()) return;
  if (takes_focus_) {
    std::optional<long> state = window_manager_state(window_);
    if (!state || *state != NormalState) return;
  }
  gdk_window_get_origin(surface, &x, &y);
  placed_(x, y);
}

void GtkPanel::set_unmanaged(bool unmanaged) {
  if (GdkWindow* surface = gtk_widget_get_window(window_)) gdk_window_set_override_redirect(surface, unmanaged);
}

// Parked, a panel stays mapped off every monitor, and its page keeps painting there. It is no window
// manager's while parked: one could hold a managed window on the screen, or hand it the focus.
void GtkPanel::park() {
  GtkWindow* gw = GTK_WINDOW(window_);
  if (takes_focus_) {
    // The popover is the window manager's while shown; it is let go (unmapped) before it becomes ours.
    gtk_widget_hide(window_);
    gtk_window_set_accept_focus(gw, FALSE);
  }
  set_unmanaged(true);
  gtk_window_move(gw, kParked, kParked);
  gtk_widget_show(window_);
  hold_animations(true);
}

void GtkPanel::withdraw() {
  gtk_widget_hide(window_);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
}

bool GtkPanel::held_by_window_manager() {
  if (!takes_focus_) return false;
  auto state = window_manager_state(window_);
  return state && *state != WithdrawnState;
}

void GtkPanel::reveal() {
  GtkWindow* gw = GTK_WINDOW(window_);
  refresh_shape();  // also when the page was too slow to answer with its outline
  auto [x, y] = place_.value_or(std::pair{0, 0});
  if (!takes_focus_) {
    gtk_window_move(gw, x, y);
    // Not stacked by the window manager: raise it ourselves, above whatever came up since it was mapped.
    if (GdkWindow* surface = gtk_widget_get_window(window_)) gdk_window_raise(surface);
    return;
  }
  // Taken from its parking place and mapped again, this time for the window manager, where it belongs; and
  // given the keyboard at once. Unmapped and mapped in one turn of the loop, the page never counts as hidden.
  gtk_widget_hide(window_);
  set_unmanaged(false);
  gtk_window_move(gw, x, y);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_widget_show(window_);
  // Window managers refuse focus to a window that asks with no fresh timestamp (no user input reached this
  // program); the X server's current time is fresh, and the request comes from the user's click or keys.
  GdkWindow* surface = gtk_widget_get_window(window_);
  guint32 time = surface && GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(gw, time);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkPanel::hold_animations(bool held) {
  std::string script(kHoldAnimations);
  script += held ? "(true)" : "(false)";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkPanel::send_fence(unsigned fence) {
  std::string body = std::string(kPaintFenceBody) + std::string(shape_script()) + ";";
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, fence_answered,
                                                 new FenceRequest{alive_, fence});
}

void GtkPanel::apply_shape(const std::string& shape) {
  auto pieces = read_shape(shape);
  if (!pieces) return;
  // What the page painted for its last outline and now leaves transparent would stay in the view.
  if (shape_ && *shape_ != shape && !gl_) repaint_from_clear(view_);
  shape_ = shape;
  gtk::apply_shape(window_, *pieces);
  follow_compositing(ground_style(*pieces));
}

// Without a compositor the page paints without GL, on the card's opaque ground; with one, with GL (where GL
// is to be had) and on no ground. When a compositor comes, the ground goes first, and GL comes once the page
// has painted without it, so that no frame painted with GL holds the ground.
void GtkPanel::follow_compositing(std::optional<std::string> ground) {
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    paint_for_compositing(view_, false);
    set_ground(ground);
    return;
  }
  if (!ground_) {
    paint_for_compositing(view_, true);
    return;
  }
  set_ground(std::nullopt);
  webkit_web_view_call_async_javascript_function(
      view_, kTwoFramesScript.data(), static_cast<gssize>(kTwoFramesScript.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Alive> panel(static_cast<Alive*>(data));
        guarded([&] {
          GError* error = nullptr;
          take_string_result(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error), error);
          auto alive = panel->lock();
          if (!alive) return;
          GtkPanel& self = **alive;
          // Unless the compositor went again meanwhile, and the ground came back with it.
          if (!self.ground_ && gdk_screen_is_composited(gtk_widget_get_screen(self.window_))) {
            paint_for_compositing(self.view_, true);
          }
        });
      },
      new Alive(alive_));
}

void GtkPanel::paint_late(std::chrono::milliseconds waited) {
  log::write("WARN", "the " + label_ + " panel's page has not painted in " + std::to_string(waited.count() / 1000) +
                         " s; the panel shows once it has");
}

std::unique_ptr<PanelTimer> GtkPanel::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  return std::make_unique<SourceTimer>(delay, std::move(fire));
}

void GtkPanel::refresh_shape() {
  if (shape_pending_) {
    shape_again_ = true;
    return;
  }
  shape_pending_ = true;
  std::string script(shape_script());
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, shape_measured, new ShapeRequest{alive_});
}

void GtkPanel::refresh_shape_done(const std::optional<std::string>& shape) {
  shape_pending_ = false;
  if (shape) apply_shape(*shape);
  if (std::exchange(shape_again_, false)) refresh_shape();
}

void GtkPanel::compositing_changed() {
  // The drawn shape, the ground under the card and the way the view paints follow the compositor: redone at
  // once from the outline last measured, so a panel on the screen is right within a frame; then the outline is
  // measured again, as the page may have moved meanwhile. The whole window is drawn again, on its new ground.
  if (shape_) {
    apply_shape(*shape_);
  } else {
    follow_compositing(std::nullopt);
  }
  refresh_shape();
  redraw_window();
  // A compositor shows all of the window: not the ground that went with it, nor a shadow painted over itself
  // while no compositor showed it. (A view that goes over to GL drops what it painted without GL.)
  if (gdk_screen_is_composited(gtk_widget_get_screen(window_)) && !gl_) repaint_from_clear(view_);
}

}  // namespace tarnwick::platform::gtk
