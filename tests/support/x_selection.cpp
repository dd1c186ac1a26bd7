/*
 * Asks the X server over a short-lived connection whether a selection is owned; if no display
 * opens, the answer is false.
 */
#include "support/x_selection.hpp"

#include <X11/Xlib.h>

namespace tarnwick::testing {

bool selection_has_owner(const std::string& selection) {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return false;
  const bool owned = XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
  XCloseDisplay(x);
  return owned;
}

}  // namespace tarnwick::testing
