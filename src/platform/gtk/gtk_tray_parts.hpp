// The pieces of the GTK tray shared by its two back ends: the back-end seam, the menu as GTK builds it, the
// template picture in the panel's colour. Internal to src/platform/gtk.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/gtk_accelerator.hpp"
#include "platform/tray_host.hpp"

namespace tarnwick::platform::gtk {

// What a back end reports to its icon, on the main thread.
struct TrayCallbacks {
  std::function<void(std::string_view item_id)> chosen;  // a Normal menu item
  std::function<void()> quit;                            // the Quit item
  std::function<void(const TrayEvent& event)> event;
  std::function<void()> restyle;  // the panel's foreground colour changed: draw the picture again
};

struct TrayLook {
  std::string id;  // the program's name for the icon, as hosts show it
  std::string tooltip;
  bool menu_on_left_click = true;
};

// One way of putting an icon in the panel.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // A straight (not premultiplied) RGBA picture, already in its final colours.
  virtual void set_picture(GdkPixbuf* picture) = 0;
  virtual void set_menu(const TrayMenu& menu) = 0;
  // The colour the panel draws its own text and symbols in, for template pictures.
  virtual GdkRGBA foreground() const = 0;
  // The icon's place on the screen (physical pixels), when this kind of tray tells it.
  virtual std::optional<ScreenRect> area() const { return std::nullopt; }
  virtual std::optional<TrayOrientation> orientation() const { return std::nullopt; }
};

// A StatusNotifierItem on `bus`, registered with the StatusNotifierWatcher there, its menu over dbusmenu.
// `serial` tells apart several icons of one program (1 for the first).
std::unique_ptr<TrayBackend> make_status_notifier_backend(GDBusConnection* bus, int serial, const TrayLook& look,
                                                          const TrayMenu& menu, const TrayCallbacks& callbacks);
// An XEmbed icon (GtkStatusIcon) for the system tray of the X screen.
std::unique_ptr<TrayBackend> make_xembed_backend(const TrayLook& look, const TrayMenu& menu,
                                                 const TrayCallbacks& callbacks);

// The session bus when the session announces one (its address, or a socket at the per-user place), else null:
// the program never starts a bus daemon of its own.
GRef<GDBusConnection> announced_session_bus();
// The session bus when it runs and a StatusNotifierWatcher is on it, else null. A bus is only looked for
// where the session announces one: the program never starts a bus daemon of its own to find a tray.
GRef<GDBusConnection> status_notifier_bus();
// Whether an XEmbed system tray runs on the default screen.
bool xembed_tray_present();

// --- the menu as a GtkMenu (the XEmbed icon's, and the StatusNotifierItem's ContextMenu)

// The items' accelerators work while the menu is open: the menu then holds the keyboard, and a tray menu has
// no window of the program's own that could take them otherwise.
GtkWidget* build_gtk_menu(const TrayMenu& menu, const TrayCallbacks* callbacks);

// --- pictures

// The PNG bytes as a straight RGBA pixbuf of our own; null when they do not decode.
GRef<GdkPixbuf> decode_png(std::span<const std::uint8_t> png);
// A template picture (black and alpha) drawn in `colour`: every pixel takes the colour, keeping its alpha
// (scaled by the colour's own).
void recolour(GdkPixbuf* picture, const GdkRGBA& colour);
// Light symbols on a dark ground and dark ones on a light ground.
GdkRGBA foreground_for_background(const GdkRGBA& background);
// The foreground colour of the current GTK theme.
GdkRGBA theme_foreground();

}  // namespace tarnwick::platform::gtk
