// The tray icon as a StatusNotifierItem: an object on the session bus that the panel (the host) reads and
// calls, registered with the StatusNotifierWatcher; its menu is served over the dbusmenu protocol. A left
// click arrives as Activate(x, y), already in the screen's pixels.
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/gtk/gref.hpp"
#include "platform/gtk/gtk_tray_parts.hpp"
#include "platform/gtk/guarded.hpp"
#include "platform/panic.hpp"

namespace tarnwick::platform::gtk {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before on_method() sees them, so the
// argument types here are what called() may rely on. A property added here needs its answer in
// property(), with the same type.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The element type is passed explicitly because an array without children has nothing to infer it
// from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// dbusmenu labels read "_" as the mnemonic mark; ours are plain text.
std::string plain_label(const std::string& label) {
  // Each underscore is doubled, which dbusmenu shows as a single one: "save_as" is sent as
  // "save__as".
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// What hosts expect as a menu shortcut: [["Control", "comma"]].
GVariant* shortcut_variant(const GdkAccelerator& accelerator) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (accelerator.modifiers & GDK_CONTROL_MASK) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
  if (accelerator.modifiers & GDK_MOD1_MASK) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
  if (accelerator.modifiers & GDK_SHIFT_MASK) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
  if (accelerator.modifiers & GDK_SUPER_MASK) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
  g_variant_builder_add(&keys, "s", gdk_keyval_name(accelerator.keyval));
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  return g_variant_builder_end(&all);
}

// Serves one icon on the bus. Hosts pull its state through property() and are told by signal when
// the picture changes; their calls come in through on_method(), and menu choices through the
// dbusmenu items. GLib holds `this` as plain callback data, so the destructor has to withdraw
// every registration.
class StatusNotifierBackend final : public TrayBackend {
 public:
  // The serial keeps icons of one process apart: in process 4711 the second gets the path
  // "/StatusNotifierItem/2" and the name "org.kde.StatusNotifierItem-4711-2". The object is
  // exported before the name is requested and the watcher is told, so a host that reacts to the
  // registration finds something to read.
  StatusNotifierBackend(GDBusConnection* bus, int serial, const TrayLook& look, const TrayMenu& menu,
                        const TrayCallbacks& callbacks)
      : bus_(GRef<GDBusConnection>::ref(bus)),
        callbacks_(callbacks),
        id_(look.id),
        tooltip_(look.tooltip),
        item_path_(serial == 1 ? "/StatusNotifierItem" : "/StatusNotifierItem/" + std::to_string(serial)),
        menu_path_(serial == 1 ? "/MenuBar" : "/MenuBar/" + std::to_string(serial)),
        bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(serial)),
        serial_(serial),
        foreground_(theme_foreground()) {
    // Must exist before set_menu(), which gives the server its root.
    menu_server_ = GRef<DbusmenuServer>::adopt(dbusmenu_server_new(menu_path_.c_str()));
    set_menu(menu);

    GRef<GError> invalid;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, invalid.out());
    if (!node) {
      panic_exit(std::string("StatusNotifierItem interface: ") +
                 (invalid ? invalid->message : "bad interface description"));
    }
    static const GDBusInterfaceVTable kVTable{on_method, on_get_property, nullptr, {}};
    GRef<GError> refused;
    object_ = g_dbus_connection_register_object(bus_.get(), item_path_.c_str(), node->interfaces[0], &kVTable, this,
                                                nullptr, refused.out());
    // The registration holds its own reference to the interface description, so the node can go
    // whether or not registering succeeded.
    g_dbus_node_info_unref(node);
    if (!object_) {
      // A failure is logged and not fatal: object_ stays 0, which turns emit() and the
      // unregistering in the destructor into no-ops.
      log::write("WARN", std::string("tray icon on the session bus failed: ") + (refused ? refused->message : "?"));
    }
    name_owner_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_name_acquired, nullptr, this, nullptr);
    // Registered whenever a watcher is there: now, and again when the panel restarts.
    watcher_watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }

  // The watch, the name and the object are withdrawn in the body, while bus_ is still held and
  // before the members their callbacks use are destroyed.
  ~StatusNotifierBackend() override {
    g_bus_unwatch_name(watcher_watch_);
    g_bus_unown_name(name_owner_);
    if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
    if (gtk_menu_) gtk_widget_destroy(gtk_menu_.get());
  }

  // Expects four channels per pixel, which decode_png() provides. The picture is converted once
  // here and kept, so that any number of hosts can read it without further work.
  void set_picture(GdkPixbuf* picture) override {
    int width = gdk_pixbuf_get_width(picture);
    int height = gdk_pixbuf_get_height(picture);
    int stride = gdk_pixbuf_get_rowstride(picture);
    const guint8* pixels = gdk_pixbuf_get_pixels(picture);
    // ARGB32 in network byte order, straight alpha, rows top to bottom.
    std::vector<guint8> argb(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      const guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      guint8* out = argb.data() + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < width; ++x, p += 4, out += 4) {
        // RGBA becomes ARGB: the bytes 255, 128, 0, 64 are written as 64, 255, 128, 0.
        out[0] = p[3];
        out[1] = p[0];
        out[2] = p[1];
        out[3] = p[2];
      }
    }
    // Copies the bytes, as argb ends with this function.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
    // Replaced before the signal goes out: NewIcon carries no picture, and a host answers it by
    // reading IconPixmap again.
    pixmaps_ = GRef<GVariant>::sink(g_variant_builder_end(&builder));
    emit("NewIcon");
  }

  // Builds the whole menu anew in both forms, the dbusmenu tree and the GTK menu, so the two do
  // not drift apart. The constructor uses it for the first menu as well.
  void set_menu(const TrayMenu& menu) override {
    auto root = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const MenuItem& entry : menu) {
      auto owned = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
      DbusmenuMenuitem* item = owned.get();
      if (entry.kind == MenuItem::Kind::Separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, plain_label(entry.label).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        if (entry.accelerator) {
          // An accelerator that does not parse leaves the item in place without a shortcut, as in
          // build_gtk_menu().
          if (auto accelerator = gdk_accelerator(*entry.accelerator)) {
            dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                                   shortcut_variant(*accelerator));
          }
        }
        auto* choice = new Choice{this, entry.id, entry.kind == MenuItem::Kind::Quit};
        // The choice is freed with the connection's closure. GObject keeps a closure referenced
        // while it runs, so a handler that sets a new menu does not free the choice it was called
        // with.
        g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), choice,
                              forget_choice, GConnectFlags(0));
      }
      dbusmenu_menuitem_child_append(root.get(), item);  // the root takes a reference of its own
    }
    // The server switches to the new tree before menu_root_ lets go of the old one.
    dbusmenu_server_set_root(menu_server_.get(), root.get());
    menu_root_ = std::move(root);

    // The same menu for hosts that ask the item to show it (ContextMenu).
    if (gtk_menu_) gtk_widget_destroy(gtk_menu_.get());
    // &callbacks_ is the address of the icon's own TrayCallbacks, as the member is a reference;
    // the GTK items therefore reach the same handlers as the dbusmenu ones.
    gtk_menu_ = GRef<GtkWidget>::sink(build_gtk_menu(menu, &callbacks_));
  }

  GdkRGBA foreground() const override { return foreground_; }

 private:
  // What an item's activation needs. The backend is reached through a plain pointer, which carries
  // no ownership.
  struct Choice {
    StatusNotifierBackend* backend;
    std::string id;
    bool quit;
  };

  static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* choice = static_cast<Choice*>(data);
    guarded([&] {
      const TrayCallbacks& callbacks = choice->backend->callbacks_;
      if (choice->quit) {
        // The menu's answer to the panel is queued already; send it before the program ends.
        g_dbus_connection_flush_sync(choice->backend->bus_.get(), nullptr, nullptr);
        if (callbacks.quit) callbacks.quit();
      } else if (callbacks.chosen) {
        callbacks.chosen(choice->id);
      }
    });
  }
  static void forget_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierBackend*>(data);
    // Answer first: a handler may open windows and run for a while, and the host waits for the reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guarded([&] { self->called(method, parameters); });
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer data) {
    GVariant* value = nullptr;
    guarded([&] { value = static_cast<StatusNotifierBackend*>(data)->property(name); });
    return value;
  }

  // Name and watcher are reported by the main loop in either order. Each callback sets its own
  // flag and tries to register; the one that comes second gets through.
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    guarded([&] {
      auto* self = static_cast<StatusNotifierBackend*>(data);
      self->name_acquired_ = true;
      self->register_with_watcher();
    });
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    guarded([&] {
      auto* self = static_cast<StatusNotifierBackend*>(data);
      self->watcher_present_ = true;
      self->register_with_watcher();
    });
  }
  // Only the flag is cleared: the name and the object stay, so a restarted watcher needs just a
  // new registration.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    guarded([&] { static_cast<StatusNotifierBackend*>(data)->watcher_present_ = false; });
  }
  // Gets no pointer to the backend, because the reply may arrive after the icon has been
  // destroyed. A refusal is logged and not retried here.
  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    guarded([&] {
      GRef<GError> error;
      const auto reply =
          GRef<GVariant>::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
      if (error) log::write("WARN", std::string("register tray icon failed: ") + error->message);
    });
  }

  // Does nothing until our name is owned and a watcher is present, and runs again each time a
  // watcher appears. The call is asynchronous, so a slow panel does not hold up the main loop.
  void register_with_watcher() {
    if (!name_acquired_ || !watcher_present_) return;
    // The first icon goes by its bus name, the watcher finding it at the standard path; later ones by path.
    std::string service = serial_ == 1 ? bus_name_ : item_path_;
    g_dbus_connection_call(bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
  }

  void emit(const char* signal) {
    if (!object_) return;
    // No destination is given, so every host listening on the bus gets the signal.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, item_path_.c_str(), kItemInterface, signal, nullptr, nullptr);
  }

  // Turns a host's call into a tray event. Hosts report a finished click and not the press and
  // release, so each one arrives as a single event with ButtonState::Up.
  void called(std::string_view method, GVariant* parameters) {
    // Must return before the arguments are read: Scroll carries an integer and a string, which the
    // "(ii)" below does not fit.
    if (method == "Scroll") return;
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (method == "Activate") {
      callbacks_.event(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, double(x), double(y)});
    } else if (method == "SecondaryActivate") {
      callbacks_.event(TrayEvent{TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, double(x), double(y)});
    } else if (method == "ContextMenu") {
      callbacks_.event(TrayEvent{TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up, double(x), double(y)});
      // The menu is looked up after the event handler has returned, so if that handler set a new
      // menu, the new one opens.
      if (gtk_menu_) gtk_menu_popup_at_pointer(GTK_MENU(gtk_menu_.get()), nullptr);
    }
  }

  // Answers each property declared in kIntrospection. A new variant is returned floating and GDBus
  // takes it over.
  GVariant* property(std::string_view name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id_.c_str());
    if (name == "Title") return g_variant_new_string(tooltip_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // The caller consumes one reference, so the stored picture is handed out with an extra one;
    // without it the second read would find freed memory. Until the first set_picture() the answer
    // is an empty list.
    if (name == "IconPixmap") return pixmaps_ ? g_variant_ref(pixmaps_.get()) : no_pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    // The "@" inserts the ready-made picture list as it is. The tooltip goes in the title field,
    // and the Title property gives the same text.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip_.c_str(), "");
    // Not a menu only: a left click is Activate, and the menu opens on the other button.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_path_.c_str());
    return nullptr;
  }

  GRef<GDBusConnection> bus_;
  // A reference to the owning icon's member, which has to outlive this backend.
  const TrayCallbacks& callbacks_;
  std::string id_;
  std::string tooltip_;
  std::string item_path_;
  std::string menu_path_;
  std::string bus_name_;
  int serial_;
  // The theme's colour as read at construction; foreground() answers this same value from then on.
  GdkRGBA foreground_;
  GRef<DbusmenuServer> menu_server_;
  GRef<DbusmenuMenuitem> menu_root_;
  GRef<GtkWidget> gtk_menu_;
  GRef<GVariant> pixmaps_;
  // These ids are 0 until GLib hands them out.
  guint object_ = 0;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
  // Set once and not cleared when the watcher goes away, so a new watcher alone is enough to
  // register again.
  bool name_acquired_ = false;
  bool watcher_present_ = false;
};

}  // namespace

std::unique_ptr<TrayBackend> make_status_notifier_backend(GDBusConnection* bus, int serial, const TrayLook& look,
                                                          const TrayMenu& menu, const TrayCallbacks& callbacks) {
  return std::make_unique<StatusNotifierBackend>(bus, serial, look, menu, callbacks);
}

}  // namespace tarnwick::platform::gtk
