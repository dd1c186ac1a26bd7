#include "platform/gtk/gtk_window_chrome.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_tray_parts.hpp"
#include "platform/gtk/guarded.hpp"

namespace tarnwick::platform::gtk {

namespace {

constexpr const char* kControlsCss =
    "headerbar.tarnwick-controls { background: none; border: none; box-shadow: none; }";

// The window buttons named in one side of a decoration layout ("menu:minimize,maximize,close").
std::string buttons_of(std::string_view side) {
  std::string buttons;
  while (!side.empty()) {
    std::size_t comma = side.find(',');
    std::string_view name = side.substr(0, comma);
    if (name == "close" || name == "minimize" || name == "maximize") {
      if (!buttons.empty()) buttons += ',';
      buttons += name;
    }
    if (comma == std::string_view::npos) break;
    side.remove_prefix(comma + 1);
  }
  return buttons;
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr std::uint32_t kPrefersDark = 1;
constexpr std::uint32_t kPrefersLight = 2;

// What GTK says before the program sets anything: the preference set in GTK's settings file, or a theme that is
// dark by its name ("Adwaita-dark", GTK_THEME=Adwaita:dark).
bool gtk_prefers_dark() {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  if (const char* forced = g_getenv("GTK_THEME")) name = forced;
  auto ends_with = [&](std::string_view end) { return name.ends_with(end); };
  return prefer_dark || ends_with("-dark") || ends_with("-Dark") || ends_with(":dark");
}

// The portal answers Read with the value inside one variant more than it was stored with.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<std::uint32_t> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return scheme;
}

void scheme_read(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // No portal, or none that knows the key: GTK's own preference stands. Nothing to touch when cancelled.
    g_error_free(error);
    return;
  }
  guarded([&] {
    GVariant* value = g_variant_get_child_value(reply, 0);
    if (auto scheme = scheme_of(value)) static_cast<ChromeAppearance*>(data)->desktop_scheme(*scheme);
    g_variant_unref(value);
  });
  g_variant_unref(reply);
}

void scheme_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
  guarded([&] {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::string_view(space) == kAppearanceNamespace && std::string_view(key) == kColorScheme) {
      if (auto scheme = scheme_of(value)) static_cast<ChromeAppearance*>(data)->desktop_scheme(*scheme);
    }
    g_variant_unref(value);
  });
}

}  // namespace

ChromeAppearance::ChromeAppearance() : desktop_dark_(gtk_prefers_dark()), bus_(announced_session_bus()) {
  if (!bus_) return;
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_.get(), kPortal, kPortalSettings, "SettingChanged", kPortalPath,
                                         kAppearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE, scheme_changed, this, nullptr);
  // Not waited for: a portal that must first be started would hold up the tray icon. Until it answers the
  // windows follow GTK's own preference.
  reading_ = GRef<GCancellable>::adopt(g_cancellable_new());
  g_dbus_connection_call(bus_.get(), kPortal, kPortalPath, kPortalSettings, "Read",
                         g_variant_new("(ss)", kAppearanceNamespace, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, reading_.get(), scheme_read, this);
}

ChromeAppearance::~ChromeAppearance() {
  if (reading_) g_cancellable_cancel(reading_.get());
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ChromeAppearance::follow(Appearance appearance) {
  appearance_ = appearance;
  apply();
}

void ChromeAppearance::desktop_scheme(std::uint32_t scheme) {
  if (scheme == kPrefersDark) {
    desktop_dark_ = true;
  } else if (scheme == kPrefersLight) {
    desktop_dark_ = false;
  } else {
    return;  // no preference: GTK's own stays
  }
  apply();
}

void ChromeAppearance::apply() {
  bool dark = appearance_ == Appearance::Dark || (appearance_ == Appearance::System && desktop_dark_);
  // GTK's dark variant of its theme, for every window of the program; WebKit reports the same to the pages'
  // prefers-color-scheme query.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

GtkWidget* overlay_title_bar(GtkWindow* window, GtkWidget* content, const WindowSpec& spec) {
  // A title bar widget that is never shown: GTK then draws the frame itself and asks the window manager for
  // none, so the page reaches the top edge.
  gtk_window_set_titlebar(window, gtk_grid_new());

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  // The window's size hints now count the frame GTK draws around the content; the content's own request
  // keeps the minimum for the page itself.
  if (spec.min_width || spec.min_height) {
    gtk_widget_set_size_request(overlay, static_cast<int>(std::lround(spec.min_width.value_or(-1))),
                                static_cast<int>(std::lround(spec.min_height.value_or(-1))));
  }

  gchar* layout = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  std::string_view text = layout ? layout : "";
  std::size_t colon = text.find(':');
  std::string left = buttons_of(text.substr(0, colon));
  std::string right = colon == std::string_view::npos ? std::string() : buttons_of(text.substr(colon + 1));
  g_free(layout);
  bool on_left = !left.empty() && right.empty();
  if (!on_left && right.empty()) right = "close";

  GtkWidget* controls = gtk_header_bar_new();
  GtkHeaderBar* bar = GTK_HEADER_BAR(controls);
  gtk_header_bar_set_show_close_button(bar, TRUE);
  gtk_header_bar_set_decoration_layout(bar, on_left ? (left + ":").c_str() : (":" + right).c_str());
  // Only as wide as its buttons: the rest of the top strip belongs to the page and its drag strips.
  gtk_widget_set_halign(controls, on_left ? GTK_ALIGN_START : GTK_ALIGN_END);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);
  GtkStyleContext* style = gtk_widget_get_style_context(controls);
  gtk_style_context_add_class(style, "tarnwick-controls");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kControlsCss, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);

  gtk_widget_show(controls);
  gtk_widget_show(overlay);
  return overlay;
}

bool set_default_icon_png(std::span<const std::uint8_t> png) {
  GRef<GdkPixbuf> icon = decode_png(png);
  if (!icon) return false;
  // GDK silently drops an icon of more than 262,144 pixels from _NET_WM_ICON, and a 512 × 512 one is just
  // over: hand it the usual sizes instead, each scaled from the large picture, and the task bar picks one.
  GList* sizes = nullptr;
  int width = gdk_pixbuf_get_width(icon.get());
  int height = gdk_pixbuf_get_height(icon.get());
  for (int side : {256, 128, 64, 48, 32, 16}) {
    if (width < side && height < side) continue;
    sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon.get(), side, side, GDK_INTERP_HYPER));
  }
  if (!sizes) sizes = g_list_append(sizes, g_object_ref(icon.get()));
  gtk_window_set_default_icon_list(sizes);
  g_list_free_full(sizes, g_object_unref);
  return true;
}

}  // namespace tarnwick::platform::gtk
