// Window manners of the GTK shell that are not a window's content: the overlay title bar (the window
// controls laid over the top of the page, no title, the frame drawn by GTK) and the application's icon.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>

#include "platform/gtk/gref.hpp"
#include "platform/shell.hpp"

namespace tarnwick::platform::gtk {

// Makes `window` draw its own frame with no title bar of the window manager's, and returns what to put in
// it: `content` filling the whole window, with the window controls over its top corner, on the side the
// desktop's button layout puts them. The window spec's minimum size holds for the content.
GtkWidget* overlay_title_bar(GtkWindow* window, GtkWidget* content, const WindowSpec& spec);

// The light or dark look of what GTK draws for the program: the frame and controls of decorated windows, menus,
// and the colour scheme the web views report to their pages. The desktop's own preference is read once, before
// the program first changes GTK's setting (from then on that setting is the program's), from the
// org.freedesktop.appearance color-scheme of the settings portal when one answers, else from GTK's setting and
// theme name; a change of the portal's value is followed while the appearance is "system".
class ChromeAppearance {
 public:
  ChromeAppearance();
  ~ChromeAppearance();
  ChromeAppearance(const ChromeAppearance&) = delete;
  ChromeAppearance& operator=(const ChromeAppearance&) = delete;

  void follow(Appearance appearance);

  // The portal's answer or change (color-scheme: 0 no preference, 1 dark, 2 light).
  void desktop_scheme(std::uint32_t scheme);

 private:
  void apply();

  Appearance appearance_ = Appearance::System;
  bool desktop_dark_ = false;
  GRef<GDBusConnection> bus_;
  GRef<GCancellable> reading_;
  guint subscription_ = 0;
};

// Sets the PNG image as the icon of every window that has none of its own (the task bar and window switcher
// show it). False, and nothing changed, when the bytes do not decode.
bool set_default_icon_png(std::span<const std::uint8_t> png);

}  // namespace tarnwick::platform::gtk
