// A web view painted again from clear pixels, for WebKit painting without GL. Internal to src/platform/gtk.
//
// Painting without GL, WebKit (2.50) keeps the frames of a page in a store of the view's size and lays each new
// one over the store's pixels rather than in place of them: a pixel a page once painted opaque stays opaque
// after the page leaves it transparent. A panel's page does that whenever its outline changes (a notch
// moved, a card shrunk, the opaque ground under them removed when a compositor comes), and a compositor then
// shows those old pixels, or a window cut to an outline that has since grown. WebKit makes a new, clear store
// only for a view of a new size, so the view is given one pixel more for two frames and then its own size again.
// Remove this once WebKit's painting without GL replaces the pixels of each frame it takes (the popover's and
// the HUD's desktop tests with a compositor coming and going tell: no light notch or band is left around a card).
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace tarnwick::platform::gtk {

// A script that answers after two animation frames of the page: by then the page has painted what it held
// when it was asked, at the size its view had then.
inline constexpr std::string_view kTwoFramesScript =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

// Has `view` painted again in full into a clear store; one asked for while another is under way is the same.
void repaint_from_clear(WebKitWebView* view);

}  // namespace tarnwick::platform::gtk
