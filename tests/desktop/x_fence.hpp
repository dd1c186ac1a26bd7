// A fence for checks that something did NOT happen on the screen after an input: returns once the program that
// owns a window has handled every X event the server had sent it (so every key or click before), and once the
// window manager has handled every request before that (so a window the program asked to show is mapped).
//
//   click_at(x, y, 1);
//   ASSERT_TRUE(x_fence(*find_window_by_role("popover"), 5s));
//   EXPECT_FALSE(popover_shown());
//
// The program is asked by the window manager's ping (_NET_WM_PING), which GDK answers to the root window as it
// reaches it in its event queue; the window manager by a request for a window's frame extents
// (_NET_REQUEST_FRAME_EXTENTS), which it answers by setting a property. Include it after every other header:
// Xlib's macros (None, Status, Bool) would break them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarnwick::testing {

namespace x_fence_detail {

// Reads events until `wanted` answers true for one, or `limit` passes.
inline bool wait_for_event(Display* display, std::chrono::milliseconds limit,
                           const std::function<bool(const XEvent&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (wanted(event)) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
}

}  // namespace x_fence_detail

inline bool x_fence(std::uint64_t program_window, std::chrono::milliseconds limit) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  const Atom request_extents = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  // The program's answer goes to the root window, for its children's structure watchers.
  XSelectInput(display, root, SubstructureNotifyMask);

  static long stamp = 0x7a000000;
  const long this_ping = ++stamp;
  XEvent question{};
  question.xclient.type = ClientMessage;
  question.xclient.window = program_window;
  question.xclient.message_type = protocols;
  question.xclient.format = 32;
  question.xclient.data.l[0] = static_cast<long>(ping);
  question.xclient.data.l[1] = this_ping;
  question.xclient.data.l[2] = static_cast<long>(program_window);
  XSendEvent(display, program_window, False, NoEventMask, &question);
  XFlush(display);
  bool caught_up = x_fence_detail::wait_for_event(display, limit, [&](const XEvent& event) {
    return event.type == ClientMessage && event.xclient.message_type == protocols &&
           static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == this_ping;
  });

  if (caught_up) {
    // A window of our own that is never shown; the window manager sets its frame extents when asked.
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = request_extents;
    request.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
    caught_up = x_fence_detail::wait_for_event(display, limit, [&](const XEvent& event) {
      return event.type == PropertyNotify && event.xproperty.window == probe && event.xproperty.atom == extents;
    });
    XDestroyWindow(display, probe);
  }
  XCloseDisplay(display);
  return caught_up;
}

}  // namespace tarnwick::testing
