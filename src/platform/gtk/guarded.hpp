// The wrapper every GLib, GTK, GDK, GIO or WebKit callback in the shell runs its body through. Internal to
// src/platform/gtk.
#pragma once

#include <exception>

#include "platform/panic.hpp"

namespace tarnwick::platform::gtk {

// No exception may unwind into a C frame: one that reaches a callback's edge is reported as a panic there.
template <class F>
void guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    report_panic(exception_message(std::current_exception()));
  }
}

}  // namespace tarnwick::platform::gtk
