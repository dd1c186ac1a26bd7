// A second X client that holds one key combination with a passive grab, as another program's global
// shortcut would, until it goes. Include it after every other header: Xlib's macros (None, Status, Bool)
// would break them.
#pragma once

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <stdexcept>

namespace tarnwick::testing {

class KeyHolder {
 public:
  KeyHolder(KeySym keysym, unsigned modifiers) : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("KeyHolder: cannot open the display");
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
  }
  ~KeyHolder() { XCloseDisplay(display_); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

 private:
  Display* display_;
};

}  // namespace tarnwick::testing
