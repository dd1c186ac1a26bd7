// The tray icon in an XEmbed system tray (trayer, stalonetray, older panels), through GtkStatusIcon.
// GtkStatusIcon is deprecated in GTK 3 only because Wayland has no such tray; on X11 it is the way in.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>

#include "platform/gtk/gtk_tray_parts.hpp"
#include "platform/gtk/guarded.hpp"

// Xlib defines Status as a macro.
#undef Status

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tarnwick::platform::gtk {

namespace {

constexpr guint kFirstLookMs = 250;
constexpr guint kSecondLookMs = 1000;

std::optional<MouseButton> mouse_button(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

// GTK draws a status icon's picture no smaller than 16 logical pixels: at scale 2 a 24-pixel panel leaves the
// icon 11 logical pixels, and GTK's 16-pixel picture is cut at top and bottom (as it is when handed over as an
// icon by name or GIcon, which GTK sizes the same way). GtkStatusIcon, frozen with GTK 3, keeps its image
// private but leaves the drawing to a "size-changed" handler that says it has drawn: the picture is put into
// the icon's image here, at the panel's size in device pixels, so it is whole and as sharp as the screen.
// GTK's tray icon clears its window to the tray's ground before each drawing, but only over the area to draw
// counted in logical pixels: at scale 2 that is a quarter of the window, and the earlier pictures show
// through the rest. The whole window is cleared first here (X counts in device pixels).
gboolean clear_whole_icon(GtkWidget* widget, cairo_t*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && GDK_IS_X11_WINDOW(window) && gtk_widget_get_scale_factor(widget) > 1) {
    XClearArea(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), 0, 0, 0, 0, False);
  }
  return FALSE;  // GTK draws the picture
}

constexpr const char* kClearsWhole = "tarnwick-clears-whole";

void fit_picture(GtkStatusIcon* icon, GdkPixbuf* picture) {
  if (!picture || !gtk_status_icon_is_embedded(icon)) return;
  int side = gtk_status_icon_get_size(icon);  // logical pixels across the panel
  if (side < 1) return;
  // The icon's window is the tray icon widget GTK made for it, a top-level plug holding one image.
  guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  GtkImage* image = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !image; item = item->next) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (!surface || !GDK_IS_X11_WINDOW(surface) || GDK_WINDOW_XID(surface) != xid) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (!child || !GTK_IS_IMAGE(child)) continue;
    image = GTK_IMAGE(child);
    if (!g_object_get_data(G_OBJECT(item->data), kClearsWhole)) {
      g_signal_connect(item->data, "draw", G_CALLBACK(clear_whole_icon), nullptr);
      g_object_set_data(G_OBJECT(item->data), kClearsWhole, GINT_TO_POINTER(1));
    }
  }
  g_list_free(toplevels);
  if (!image) return;
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(image)));
  int width = gdk_pixbuf_get_width(picture);
  int height = gdk_pixbuf_get_height(picture);
  int across = side * scale;  // device pixels
  int wide = width >= height ? across : std::max(1, width * across / height);
  int high = height >= width ? across : std::max(1, height * across / width);
  GRef<GdkPixbuf> sized = GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(picture, wide, high, GDK_INTERP_HYPER));
  if (!sized) return;
  cairo_surface_t* drawn = gdk_cairo_surface_create_from_pixbuf(sized.get(), scale, nullptr);
  gtk_image_set_from_surface(image, drawn);
  cairo_surface_destroy(drawn);
}

class XembedBackend final : public TrayBackend {
 public:
  XembedBackend(const TrayLook& look, const TrayMenu& menu, const TrayCallbacks& callbacks)
      : callbacks_(callbacks), menu_on_left_click_(look.menu_on_left_click), foreground_(theme_foreground()) {
    icon_ = gtk_status_icon_new();
    gtk_status_icon_set_name(icon_, look.id.c_str());
    gtk_status_icon_set_title(icon_, look.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, look.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    g_signal_connect(icon_, "size-changed", G_CALLBACK(on_size_changed), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
    set_menu(menu);
  }

  ~XembedBackend() override {
    if (look_source_) g_source_remove(look_source_);
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
    if (menu_) gtk_widget_destroy(menu_);
  }

  void set_picture(GdkPixbuf* picture) override {
    picture_ = GRef<GdkPixbuf>::ref(picture);
    gtk_status_icon_set_from_pixbuf(icon_, picture);  // GTK's own picture until the icon is in a tray
    fit_picture(icon_, picture_.get());
  }

  void set_menu(const TrayMenu& menu) override {
    if (menu_) gtk_widget_destroy(menu_);
    menu_ = build_gtk_menu(menu, &callbacks_);
    g_object_ref_sink(menu_);
  }

  GdkRGBA foreground() const override { return foreground_; }

  // The icon's window on the screen: the popover hangs from the edge its panel is on.
  std::optional<ScreenRect> area() const override {
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    if (!gtk_status_icon_is_embedded(icon_) || !gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) ||
        area.width < 2 || area.height < 2) {
      return std::nullopt;  // not in a tray, or not yet at its size
    }
    int scale = screen ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen))) : 1;
    return ScreenRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  }

  // The tray's own word (_NET_SYSTEM_TRAY_ORIENTATION) on the edge it runs along: an icon at the end of a tray
  // in a screen's corner is about as near to the side as to the bottom, and only this tells them apart.
  std::optional<TrayOrientation> orientation() const override {
    GtkOrientation orientation = GTK_ORIENTATION_HORIZONTAL;
    if (!gtk_status_icon_is_embedded(icon_) || !gtk_status_icon_get_geometry(icon_, nullptr, nullptr, &orientation)) {
      return std::nullopt;
    }
    return orientation == GTK_ORIENTATION_VERTICAL ? TrayOrientation::Vertical : TrayOrientation::Horizontal;
  }

 private:
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    gboolean handled = FALSE;
    guarded([&] { handled = static_cast<XembedBackend*>(data)->pressed(event); });
    return handled;
  }
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    guarded([&] { static_cast<XembedBackend*>(data)->released(event); });
    return TRUE;
  }
  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data) {
    guarded([&] { static_cast<XembedBackend*>(data)->popup(button, time); });
  }
  static gboolean on_size_changed(GtkStatusIcon*, gint, gpointer data) {
    auto* self = static_cast<XembedBackend*>(data);
    guarded([&] {
      fit_picture(self->icon_, self->picture_.get());
      self->look_soon();
    });
    return TRUE;  // drawn: GTK would draw it again at its own size
  }
  static void on_embedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<XembedBackend*>(data);
    guarded([&] {
      fit_picture(self->icon_, self->picture_.get());
      self->look_soon();
    });
  }
  static gboolean on_look(gpointer data) {
    auto* self = static_cast<XembedBackend*>(data);
    self->look_source_ = 0;
    guarded([&] { self->look_at_panel(); });
    if (self->looks_left_ > 0 && --self->looks_left_ > 0)
      self->look_source_ = g_timeout_add(kSecondLookMs, on_look, self);
    return G_SOURCE_REMOVE;
  }

  TrayEvent event_at(const GdkEventButton* event, TrayEvent::Kind kind, MouseButton button, ButtonState state) const {
    // The root coordinates are GDK's logical pixels; the program places windows in physical ones.
    int scale = event->window ? std::max(1, gdk_window_get_scale_factor(event->window)) : 1;
    return TrayEvent{kind, button, state, event->x_root * scale, event->y_root * scale};
  }

  bool pressed(const GdkEventButton* event) {
    auto button = mouse_button(event->button);
    if (!button) return false;
    if (event->type == GDK_BUTTON_PRESS) {
      callbacks_.event(event_at(event, TrayEvent::Kind::Click, *button, ButtonState::Down));
    } else if (event->type == GDK_2BUTTON_PRESS) {
      callbacks_.event(event_at(event, TrayEvent::Kind::DoubleClick, *button, ButtonState::Down));
    }
    // The left button acts when it is released (below), not when GTK would emit "activate" on the press;
    // the right one goes on to GTK, which asks for the menu ("popup-menu").
    return *button != MouseButton::Right;
  }

  void released(const GdkEventButton* event) {
    auto button = mouse_button(event->button);
    if (!button) return;
    callbacks_.event(event_at(event, TrayEvent::Kind::Click, *button, ButtonState::Up));
    if (*button == MouseButton::Left && menu_on_left_click_) popup(event->button, event->time);
  }

  void popup(guint button, guint32 time) {
    if (menu_) gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
  }

  // The tray is known only once the icon sits in it, and draws its ground a moment later: look twice.
  void look_soon() {
    if (look_source_) g_source_remove(look_source_);
    looks_left_ = 2;
    look_source_ = g_timeout_add(kFirstLookMs, on_look, this);
  }

  void look_at_panel() {
    if (!gtk_status_icon_is_embedded(icon_)) return;
    std::optional<GdkRGBA> colour = announced_foreground();
    if (!colour) {
      if (auto ground = ground_colour()) colour = foreground_for_background(*ground);
    }
    if (!colour || gdk_rgba_equal(&*colour, &foreground_)) return;
    foreground_ = *colour;
    if (callbacks_.restyle) callbacks_.restyle();
  }

  // The foreground colour a tray publishes for its icons (_NET_SYSTEM_TRAY_COLORS), when it does.
  std::optional<GdkRGBA> announced_foreground() const {
    GdkScreen* screen = gtk_status_icon_get_screen(icon_);
    GdkDisplay* display = screen ? gdk_screen_get_display(screen) : nullptr;
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Window manager = XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str()));
    if (manager == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);  // the tray may be gone by now
    int read = XGetWindowProperty(x, manager, gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_COLORS"),
                                  0, 12, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<GdkRGBA> colour;
    if (read == Success && data && type == XA_CARDINAL && format == 32 && count >= 3) {
      // Format 32 properties arrive as longs, each holding one 16-bit channel.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      colour = GdkRGBA{values[0] / 65535.0, values[1] / 65535.0, values[2] / 65535.0, 1};
    }
    if (data) XFree(data);
    return colour;
  }

  // The tray's own ground, read from the screen at a corner of the icon's area, which the template picture
  // leaves clear.
  std::optional<GdkRGBA> ground_colour() const {
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) || !screen || area.width < 2) {
      return std::nullopt;
    }
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_screen_get_root_window(screen), area.x, area.y, 1, 1);
    if (!pixel) return std::nullopt;
    const guint8* p = gdk_pixbuf_get_pixels(pixel);
    GdkRGBA colour{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, 1};
    g_object_unref(pixel);
    return colour;
  }

  const TrayCallbacks& callbacks_;
  bool menu_on_left_click_;
  GdkRGBA foreground_;
  GRef<GdkPixbuf> picture_;  // the last one set, at its own size
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  guint look_source_ = 0;
  int looks_left_ = 0;
};

}  // namespace

std::unique_ptr<TrayBackend> make_xembed_backend(const TrayLook& look, const TrayMenu& menu,
                                                 const TrayCallbacks& callbacks) {
  return std::make_unique<XembedBackend>(look, menu, callbacks);
}

}  // namespace tarnwick::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
