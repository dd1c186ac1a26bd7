// The tray icons of the GTK shell. Each icon goes to the panel one of two ways, chosen when it is built: as a
// StatusNotifierItem on the session bus when a StatusNotifierWatcher runs there (current GNOME with its
// AppIndicator extension, KDE and most panels), else as an XEmbed icon in the X screen's system tray.
// Template pictures are drawn in the panel's foreground colour. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/tray_host.hpp"

namespace tarnwick::platform::gtk {

// `quit` ends the application: the menus' Quit item calls it.
std::unique_ptr<TrayHost> make_tray_host(std::function<void()> quit);

}  // namespace tarnwick::platform::gtk
