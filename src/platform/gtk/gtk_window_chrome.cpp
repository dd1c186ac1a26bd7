#include "platform/gtk/gtk_window_chrome.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_tray_parts.hpp"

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

}  // namespace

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
