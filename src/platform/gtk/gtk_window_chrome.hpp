// Window manners of the GTK shell that are not a window's content: the overlay title bar (the window
// controls laid over the top of the page, no title, the frame drawn by GTK) and the application's icon.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>

#include "platform/shell.hpp"

namespace tarnwick::platform::gtk {

// Makes `window` draw its own frame with no title bar of the window manager's, and returns what to put in
// it: `content` filling the whole window, with the window controls over its top corner, on the side the
// desktop's button layout puts them. The window spec's minimum size holds for the content.
GtkWidget* overlay_title_bar(GtkWindow* window, GtkWidget* content, const WindowSpec& spec);

// Sets the PNG image as the icon of every window that has none of its own (the task bar and window switcher
// show it). False, and nothing changed, when the bytes do not decode.
bool set_default_icon_png(std::span<const std::uint8_t> png);

}  // namespace tarnwick::platform::gtk
