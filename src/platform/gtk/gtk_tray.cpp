/*
 * Keeps the program's tray icons by id and prepares their pictures, leaving the panel's protocol
 * to a TrayBackend. GtkTrayHost settles once whether a StatusNotifierWatcher is on the session
 * bus, and the icons it builds get the matching backend. An icon holds its PNG still encoded: a
 * new image, a template switch or a restyle report decodes it again, recolours a template and
 * hands the result to the backend. Clicks and menu choices come back through TrayCallbacks. The
 * free functions at the end find the bus or tray, build the GTK menu and work out colours.
 */
#include "platform/gtk/gtk_tray.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_tray_parts.hpp"
#include "platform/gtk/guarded.hpp"
#include "platform/panic.hpp"

// Last: Xlib defines macros (Status, None, Bool) that would break the headers above.
#include <gdk/gdkx.h>
#undef Status

namespace tarnwick::platform::gtk {

namespace {

constexpr std::string_view kUndecodable = "decode bundled tray PNG";

// A menu item's choice, kept alive with the item's signal connection.
struct MenuChoice {
  // Borrowed: the callbacks must outlive the menu whose items point at them.
  const TrayCallbacks* callbacks;
  std::string id;
  bool quit;
};

void menu_item_activated(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<MenuChoice*>(data);
  guarded([&] {
    if (choice->quit) {
      if (choice->callbacks->quit) choice->callbacks->quit();
    } else if (choice->callbacks->chosen) {
      choice->callbacks->chosen(choice->id);
    }
  });
}

// Runs when the closure of the signal connection is finalized, so a choice lives as long as its
// item can still fire.
void forget_choice(gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); }

struct MenuKey {
  GdkAccelerator accelerator;
  GtkWidget* item;  // owned by the menu, which owns this list too
};

// Whether the key event is the accelerator: the same modifiers, and a key of the keyboard that makes its
// keysym (so Shift, which changes the keysym the event carries, does not get in the way).
bool is_accelerator(const GdkEventKey* event, const GdkAccelerator& accelerator) {
  // Lock keys and mouse buttons are masked out: with Num Lock on, Ctrl+Q arrives with an extra
  // modifier bit and would otherwise never compare equal.
  constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  // An exact match, so Ctrl+Shift+Q does not set off an item bound to Ctrl+Q.
  if ((event->state & kModifiers) != static_cast<guint>(accelerator.modifiers)) return false;
  // Lowered because Caps Lock or Shift turns "q" into "Q". What this misses is compared by key:
  // for Ctrl+Shift+7 a US keyboard reports an ampersand, but the hardware code is still that of
  // the 7 key.
  if (gdk_keyval_to_lower(event->keyval) == accelerator.keyval) return true;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  bool found = false;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  if (gdk_keymap_get_entries_for_keyval(keymap, accelerator.keyval, &keys, &count)) {
    for (gint i = 0; i < count && !found; ++i) found = keys[i].keycode == event->hardware_keycode;
  }
  g_free(keys);
  return found;
}

// Goes through the accelerators in menu order, and the first sensitive item that matches takes the
// press. TRUE keeps GTK from handling the key as well; FALSE leaves it to the menu's own
// navigation, such as the arrow keys.
gboolean menu_key_pressed(GtkWidget* menu, GdkEventKey* event, gpointer data) {
  gboolean handled = FALSE;
  guarded([&] {
    for (const MenuKey& key : *static_cast<std::vector<MenuKey>*>(data)) {
      if (!gtk_widget_is_sensitive(key.item) || !is_accelerator(event, key.accelerator)) continue;
      // Closed first, as a click on the item would close it, so what the item opens is not under it.
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
      gtk_menu_item_activate(GTK_MENU_ITEM(key.item));
      handled = TRUE;
      return;
    }
  });
  return handled;
}

// The list belongs to the key handler's connection and goes with it, so its item pointers are not
// used after the menu is gone.
void forget_keys(gpointer data, GClosure*) { delete static_cast<std::vector<MenuKey>*>(data); }

// One icon in the panel. It must stay at its address, since the callbacks given to the backend
// capture `this`; the host therefore holds it by unique_ptr.
class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(TrayIconSpec spec, std::function<void()> quit, GDBusConnection* bus, int serial)
      : png_(spec.png.begin(), spec.png.end()),
        template_(spec.template_image),
        on_menu_(std::move(spec.on_menu)),
        on_event_(std::move(spec.on_event)) {
    callbacks_.chosen = [this](std::string_view id) {
      if (on_menu_) on_menu_(id);
    };
    callbacks_.quit = std::move(quit);
    callbacks_.event = [this](const TrayEvent& event) {
      if (on_event_) on_event_(event);
    };
    callbacks_.restyle = [this] { render(); };
    // Hosts show the program's name for the item, not the icon's id inside the program.
    const char* program = g_get_prgname();
    TrayLook look{program ? program : spec.id, spec.tooltip, spec.menu_on_left_click};
    // A null bus means that no watcher was found, which selects XEmbed. The backend gets
    // callbacks_ by reference, so its entries are filled in before this call.
    backend_ = bus ? make_status_notifier_backend(bus, serial, look, spec.menu, callbacks_)
                   : make_xembed_backend(look, spec.menu, callbacks_);
    render();
  }

  std::expected<void, std::string> set_image(std::span<const std::uint8_t> png) override {
    // Checked before png_ is replaced, so render() finds only bytes that have decoded once.
    if (!decode_png(png)) panic_exit(kUndecodable);
    png_.assign(png.begin(), png.end());
    render();
    return {};
  }

  std::expected<void, std::string> set_template(bool on) override {
    // The animation turns it on with every frame: draw again only when it changes.
    if (template_ == on) return {};
    template_ = on;
    render();
    return {};
  }

  void set_menu(const TrayMenu& menu) { backend_->set_menu(menu); }

  std::optional<ScreenRect> area() const override { return backend_ ? backend_->area() : std::nullopt; }
  std::optional<TrayOrientation> orientation() const override {
    return backend_ ? backend_->orientation() : std::nullopt;
  }

 private:
  // Starts from the encoded bytes each time because recolour() overwrites the pixels: switching
  // the template off again brings back the picture's own colours.
  void render() {
    // A restyle reported while the backend is still being constructed finds none here; the
    // constructor's own render() follows and draws the picture.
    if (!backend_) return;
    GRef<GdkPixbuf> picture = decode_png(png_);
    if (!picture) panic_exit(kUndecodable);
    if (template_) recolour(picture.get(), backend_->foreground());
    backend_->set_picture(picture.get());
  }

  std::vector<std::uint8_t> png_;
  bool template_;
  std::move_only_function<void(std::string_view)> on_menu_;
  std::move_only_function<void(const TrayEvent&)> on_event_;
  // Declared before backend_, so it is destroyed after it: the backend refers to these callbacks
  // until its own end.
  TrayCallbacks callbacks_;
  std::unique_ptr<TrayBackend> backend_;
};

class GtkTrayHost final : public TrayHost {
 public:
  explicit GtkTrayHost(std::function<void()> quit) : quit_(std::move(quit)) {}

  TrayIcon* find_tray_icon(std::string_view id) override { return find(id); }

  std::expected<void, std::string> build_tray_icon(TrayIconSpec spec) override {
    if (find(spec.id)) return std::unexpected("a tray icon with id \"" + spec.id + "\" exists");
    if (!decode_png(spec.png)) panic_exit(kUndecodable);
    // The panel is asked once: a program whose icons moved between protocols would show two of them.
    if (!bus_chosen_) {
      // The result is kept even when it is null, so whichever of this method and panel_present()
      // runs first fixes the protocol for the host's lifetime.
      bus_ = status_notifier_bus();
      bus_chosen_ = true;
    }
    // Copied first, as the spec is moved into the icon on the next line.
    std::string id = spec.id;
    // Serials start at 1 and are not reused, which keeps the bus names and object paths of several
    // icons apart.
    auto icon = std::make_unique<GtkTrayIcon>(std::move(spec), quit_, bus_.get(), ++serial_);
    icons_.emplace(std::move(id), std::move(icon));
    return {};
  }

  bool panel_present() override {
    if (!bus_chosen_) {
      bus_ = status_notifier_bus();
      bus_chosen_ = true;
    }
    // With a bus the watcher has been seen already; without one the X screen is asked afresh on
    // every call, so an XEmbed tray started later is noticed.
    return bus_ || xembed_tray_present();
  }

  std::expected<void, std::string> set_tray_menu(std::string_view id, TrayMenu menu) override {
    GtkTrayIcon* icon = find(id);
    if (!icon) return std::unexpected("no tray icon with id \"" + std::string(id) + "\"");
    icon->set_menu(menu);
    return {};
  }

 private:
  GtkTrayIcon* find(std::string_view id) const {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second.get();
  }

  std::function<void()> quit_;
  bool bus_chosen_ = false;
  GRef<GDBusConnection> bus_;
  int serial_ = 0;
  // std::less<> lets find() look up a string_view without building a string.
  std::map<std::string, std::unique_ptr<GtkTrayIcon>, std::less<>> icons_;
};

}  // namespace

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // A system tray owns this selection for its screen (the XEmbed system tray protocol).
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != 0;
}

std::unique_ptr<TrayHost> make_tray_host(std::function<void()> quit) {
  return std::make_unique<GtkTrayHost>(std::move(quit));
}

GRef<GDBusConnection> announced_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set but empty counts as no announcement.
  bool announced = address && *address;
  if (!announced) {
    // A per-user bus at its standard place needs no announcement.
    std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    struct stat info {};
    announced = ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  }
  if (!announced) return {};
  GRef<GError> unreachable;
  GRef<GDBusConnection> bus =
      GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, unreachable.out()));
  if (!bus) return {};
  // A tray utility outlives its session bus going away; GLib would otherwise end the process with it.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

GRef<GDBusConnection> status_notifier_bus() {
  GRef<GDBusConnection> bus = announced_session_bus();
  if (!bus) return {};
  GRef<GError> unanswered;
  // Asking the bus daemon who owns the name does not start a watcher. The call blocks for at most
  // 2000 ms, and no answer is taken as no watcher.
  const auto reply = GRef<GVariant>::adopt(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, unanswered.out()));
  if (!reply) return {};
  gboolean present = FALSE;
  g_variant_get(reply.get(), "(b)", &present);
  if (!present) return {};
  return bus;
}

// Returns a floating widget for the caller to sink. `callbacks` is kept by pointer in every item
// that is not a separator.
GtkWidget* build_gtk_menu(const TrayMenu& menu, const TrayCallbacks* callbacks) {
  GtkWidget* shell = gtk_menu_new();
  auto* keys = new std::vector<MenuKey>();
  for (const MenuItem& entry : menu) {
    GtkWidget* item = nullptr;
    if (entry.kind == MenuItem::Kind::Separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.accelerator) {
        // An accelerator that does not read is dropped: the item is still there without it.
        if (auto accelerator = gdk_accelerator(*entry.accelerator)) {
          // This only draws the shortcut beside the label; menu_key_pressed() is what acts on it,
          // from the list filled here.
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), accelerator->keyval,
                                    accelerator->modifiers);
          keys->push_back(MenuKey{*accelerator, item});
        }
      }
      auto* choice = new MenuChoice{callbacks, entry.id, entry.kind == MenuItem::Kind::Quit};
      g_signal_connect_data(item, "activate", G_CALLBACK(menu_item_activated), choice, forget_choice, GConnectFlags(0));
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  // Connected even when no item has an accelerator, because this connection is what frees the
  // list.
  g_signal_connect_data(shell, "key-press-event", G_CALLBACK(menu_key_pressed), keys, forget_keys, GConnectFlags(0));
  return shell;
}

GRef<GdkPixbuf> decode_png(std::span<const std::uint8_t> png) {
  GRef<GdkPixbufLoader> loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed even after a failed write, since GdkPixbufLoader must be closed before its last
  // reference goes; hence two separate results and not one short-circuited condition.
  bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!decoded) return {};
  // A copy of our own, always with an alpha channel: the loader keeps its pixbuf.
  return GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
}

void recolour(GdkPixbuf* picture, const GdkRGBA& colour) {
  // The loop below steps four bytes per pixel, so a picture without alpha is left as it is.
  if (gdk_pixbuf_get_n_channels(picture) != 4) return;
  // Clamped, then rounded to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
  auto channel = [](double value) { return static_cast<guint8>(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5); };
  guint8 red = channel(colour.red), green = channel(colour.green), blue = channel(colour.blue);
  int width = gdk_pixbuf_get_width(picture);
  int height = gdk_pixbuf_get_height(picture);
  int stride = gdk_pixbuf_get_rowstride(picture);
  guint8* pixels = gdk_pixbuf_get_pixels(picture);
  for (int y = 0; y < height; ++y) {
    // Rows are found by stride, as a pixbuf may pad them beyond width * 4 bytes.
    guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = red;
      p[1] = green;
      p[2] = blue;
      // A pixel of alpha 200 in a colour of alpha 0.5 becomes 100.
      p[3] = static_cast<guint8>(p[3] * std::clamp(colour.alpha, 0.0, 1.0) + 0.5);
    }
  }
}

GdkRGBA foreground_for_background(const GdkRGBA& background) {
  // The weights add up to 1, so the result stays in 0 to 1. Pure blue gives 0.0722 and gets white
  // symbols, pure green 0.7152 and gets black ones; exactly 0.5 gets black. The background's alpha
  // plays no part.
  double luminance = 0.2126 * background.red + 0.7152 * background.green + 0.0722 * background.blue;
  return luminance < 0.5 ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 1};
}

GdkRGBA theme_foreground() {
  GtkWidget* probe = gtk_label_new(nullptr);
  // A new widget's reference is floating; sinking it makes it ours, so the unref below frees the
  // label, which is never shown.
  g_object_ref_sink(probe);
  GtkStyleContext* style = gtk_widget_get_style_context(probe);
  GdkRGBA colour{0, 0, 0, 1};
  if (!gtk_style_context_lookup_color(style, "theme_fg_color", &colour)) {
    gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &colour);
  }
  g_object_unref(probe);
  return colour;
}

}  // namespace tarnwick::platform::gtk
