// The global shortcut service on X11, through keybinder-3.0: each accelerator becomes a passive key grab on
// the root window, the accelerator read by the one grammar of platform/accelerator.hpp.
#pragma once

#include <memory>

#include "platform/shortcut.hpp"

namespace tarnwick::platform::gtk {

// Made on the main thread once the display is open.
std::unique_ptr<Shortcuts> make_shortcuts();

}  // namespace tarnwick::platform::gtk
