// The outline of a floating panel: the parts of its page marked data-tarnwick-shape (the card, its notch)
// are all of the window that takes clicks, and, on a screen without a compositor, all of the window that is
// drawn. Without a compositor the transparent rest of the window would be black, and a click just outside
// the card would land in a window the user cannot see. Internal to src/platform/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::gtk {

// One marked part of the page, in CSS pixels of the window (logical pixels), laid out as it will rest (the
// transforms of an entrance animation do not count).
struct ShapePiece {
  enum class Kind { Rounded, NotchUp, NotchDown, NotchLeft, NotchRight };
  enum class Corner { TopLeft, TopRight, BottomRight, BottomLeft };
  Kind kind = Kind::Rounded;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::array<double, 4> radii{};  // a rounded part's corners, in the order of Corner
  std::optional<GdkRGBA> fill;    // the part's own background colour, when it has one
};

// The operation a panel's page sends once its marked parts changed: the shell measures them again.
inline constexpr std::string_view kShapeChanged = "window:shape_changed";

// An expression for the page that answers the marked parts as JSON text (and, the first time, sets the page to
// send kShapeChanged when they change).
std::string_view shape_script();
// The pieces of that JSON text; nothing for text that is not a list of pieces.
std::optional<std::vector<ShapePiece>> read_shape(std::string_view json);

// Shapes the realized `window` to `pieces`: the input shape always; when the screen has no compositor, the
// drawn (bounding) shape too, and an opaque ground in the first filled piece's colour under `view`, so that
// the card's translucent colour is drawn on its own colour and not on black. With a compositor the window is
// drawn whole, so the card's shadow shows, and the ground stays clear.
// Also has `view` paint as paint_for_compositing says.
void apply_shape(GtkWidget* window, WebKitWebView* view, const std::vector<ShapePiece>& pieces);

// Has a panel's `view` paint its page with GL only when a compositor blends the window: a frame GTK draws from
// GL into a window with an alpha channel and no compositor leaves the window black, the whole card a black
// block. Changed only when it differs, as every change has the page laid out and painted again.
void paint_for_compositing(WebKitWebView* view, bool composited);

}  // namespace tarnwick::platform::gtk
