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
// drawn (bounding) shape too. With a compositor the window is drawn whole, so the card's shadow shows.
void apply_shape(GtkWidget* window, const std::vector<ShapePiece>& pieces);

// A style sheet that paints an opaque ground in the first filled piece's colour under the card and its notch
// where they rest, for a screen where no compositor blends the window with what is behind it: the card's
// translucent colour then looks as it does composited rather than burnt on black, and every frame WebKit paints
// there is opaque, so it replaces the last one (painting without GL, WebKit blends a new frame over the last:
// an entering HUD card, still translucent, showed the last outcome under it). Only under the pieces, never
// around them: what WebKit once painted opaque there stays when the ground goes, and a compositor that came
// later would show it as a light band around the card. Nothing for pieces without a colour.
std::optional<std::string> ground_style(const std::vector<ShapePiece>& pieces);

// Whether GTK can draw from GL into `window` (realized). The program turns GTK's GL off, and WebKit then paints
// its pages without GL, also when a compositor runs and it is told it may use GL.
bool gl_available(GtkWidget* window);

// Has a panel's `view` paint its page with GL only when a compositor blends the window: a frame GTK draws from
// GL into a window with an alpha channel and no compositor leaves the window black, the whole card a black
// block. Changed only when it differs, as every change has the page laid out and painted again.
void paint_for_compositing(WebKitWebView* view, bool composited);

}  // namespace tarnwick::platform::gtk
