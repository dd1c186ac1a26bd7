#include "platform/gtk/gtk_panel_shape.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnwick::platform::gtk {

namespace {

// offsetLeft/offsetTop are layout positions: a card caught mid-way through its entrance (scaled, moved a few
// pixels) is measured where it comes to rest.
// The first measure also sets the page to tell the shell (the "window:shape_changed" operation) whenever a marked
// part is added, removed, restyled or resized, so that the outline follows the page: a HUD card that grows for
// its outcome, a notch moved to another edge.
constexpr std::string_view kShapeScript = R"js((() => {
  if (!window.__twShapeWatch && window.webkit?.messageHandlers?.tarnwick && window.ResizeObserver) {
    let told = false;
    const tell = () => {
      if (told) return;
      told = true;
      setTimeout(() => {
        told = false;
        window.webkit.messageHandlers.tarnwick
          .postMessage(JSON.stringify({ operation: "window:shape_changed" })).catch(() => {});
      }, 16);
    };
    const sizes = new ResizeObserver(tell);
    const watch = () => document.querySelectorAll("[data-tarnwick-shape]").forEach((e) => sizes.observe(e));
    new MutationObserver(() => { watch(); tell(); }).observe(document.documentElement,
      { subtree: true, childList: true, attributes: true, attributeFilter: ["data-tarnwick-shape", "style", "class"] });
    sizes.observe(document.documentElement);
    watch();
    window.__twShapeWatch = true;
  }
  const at = (e) => {
    let x = 0, y = 0;
    for (let n = e; n; n = n.offsetParent) { x += n.offsetLeft; y += n.offsetTop; }
    return [x, y];
  };
  return JSON.stringify([...document.querySelectorAll("[data-tarnwick-shape]")].map((e) => {
    const [x, y] = at(e);
    const style = getComputedStyle(e);
    const radii = [style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomRightRadius,
                   style.borderBottomLeftRadius].map((r) => parseFloat(r) || 0);
    return { kind: e.getAttribute("data-tarnwick-shape"), x, y, width: e.offsetWidth, height: e.offsetHeight,
             radii, fill: style.backgroundColor };
  }));
})())js";

std::optional<ShapePiece::Kind> kind_of(std::string_view name) {
  if (name == "card" || name.empty()) return ShapePiece::Kind::Rounded;
  if (name == "notch-up") return ShapePiece::Kind::NotchUp;
  if (name == "notch-down") return ShapePiece::Kind::NotchDown;
  if (name == "notch-left") return ShapePiece::Kind::NotchLeft;
  if (name == "notch-right") return ShapePiece::Kind::NotchRight;
  return std::nullopt;
}

void trace(cairo_t* cr, const ShapePiece& p) {
  double x = p.x, y = p.y, w = p.width, h = p.height;
  switch (p.kind) {
    case ShapePiece::Kind::Rounded: {
      // Each corner with its own radius: the one beside a notch at the card's very end is square, or nearly.
      auto r = [&](ShapePiece::Corner corner) {
        return std::clamp(p.radii[static_cast<std::size_t>(corner)], 0.0, std::min(w, h) / 2);
      };
      double top_left = r(ShapePiece::Corner::TopLeft), top_right = r(ShapePiece::Corner::TopRight);
      double bottom_right = r(ShapePiece::Corner::BottomRight), bottom_left = r(ShapePiece::Corner::BottomLeft);
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w - top_right, y + top_right, top_right, -M_PI / 2, 0);
      cairo_arc(cr, x + w - bottom_right, y + h - bottom_right, bottom_right, 0, M_PI / 2);
      cairo_arc(cr, x + bottom_left, y + h - bottom_left, bottom_left, M_PI / 2, M_PI);
      cairo_arc(cr, x + top_left, y + top_left, top_left, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      return;
    }
    case ShapePiece::Kind::NotchUp:
      cairo_move_to(cr, x + w / 2, y);
      cairo_line_to(cr, x + w, y + h);
      cairo_line_to(cr, x, y + h);
      break;
    case ShapePiece::Kind::NotchDown:
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + w, y);
      cairo_line_to(cr, x + w / 2, y + h);
      break;
    case ShapePiece::Kind::NotchLeft:
      cairo_move_to(cr, x, y + h / 2);
      cairo_line_to(cr, x + w, y);
      cairo_line_to(cr, x + w, y + h);
      break;
    case ShapePiece::Kind::NotchRight:
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + w, y + h / 2);
      cairo_line_to(cr, x, y + h);
      break;
  }
  cairo_close_path(cr);
}

// The pieces as a region of window pixels. The mask is one bit deep: a corner pixel the card only half
// covers is left out, so no pixel of the window's black ground shows at a rounded corner.
cairo_region_t* region_of(const std::vector<ShapePiece>& pieces, int width, int height) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, std::max(1, width), std::max(1, height));
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const ShapePiece& piece : pieces) trace(cr, piece);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

}  // namespace

std::string_view shape_script() { return kShapeScript; }

std::optional<std::vector<ShapePiece>> read_shape(std::string_view json) {
  auto list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<ShapePiece> pieces;
  for (const auto& item : list) {
    if (!item.is_object()) return std::nullopt;
    auto kind = kind_of(item.value("kind", std::string()));
    if (!kind) continue;
    ShapePiece piece;
    piece.kind = *kind;
    piece.x = item.value("x", 0.0);
    piece.y = item.value("y", 0.0);
    piece.width = item.value("width", 0.0);
    piece.height = item.value("height", 0.0);
    if (auto radii = item.find("radii"); radii != item.end() && radii->is_array() && radii->size() == 4) {
      for (std::size_t corner = 0; corner < 4; ++corner) {
        if ((*radii)[corner].is_number()) piece.radii[corner] = (*radii)[corner].get<double>();
      }
    }
    GdkRGBA colour;
    std::string fill = item.value("fill", std::string());
    if (!fill.empty() && gdk_rgba_parse(&colour, fill.c_str()) && colour.alpha > 0) piece.fill = colour;
    if (piece.width > 0 && piece.height > 0) pieces.push_back(piece);
  }
  return pieces;
}

void apply_shape(GtkWidget* window, const std::vector<ShapePiece>& pieces) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return;
  bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window));
  // A page with no marked part (still loading, or one that marks none) keeps its whole window.
  cairo_region_t* region = nullptr;
  if (!pieces.empty()) {
    double right = 0, bottom = 0;
    for (const ShapePiece& p : pieces) {
      right = std::max(right, p.x + p.width);
      bottom = std::max(bottom, p.y + p.height);
    }
    region = region_of(pieces, static_cast<int>(std::ceil(right)) + 1, static_cast<int>(std::ceil(bottom)) + 1);
  }
  gdk_window_input_shape_combine_region(surface, region, 0, 0);
  gdk_window_shape_combine_region(surface, composited ? nullptr : region, 0, 0);
  if (region) cairo_region_destroy(region);
}

std::optional<std::string> ground_style(const std::vector<ShapePiece>& pieces) {
  auto filled = std::find_if(pieces.begin(), pieces.end(), [](const ShapePiece& p) { return p.fill.has_value(); });
  if (filled == pieces.end()) return std::nullopt;
  auto channel = [](double value) { return std::to_string(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  std::string colour = "rgb(" + channel(filled->fill->red) + "," + channel(filled->fill->green) + "," +
                       channel(filled->fill->blue) + ")";
  // The root's two generated boxes, under everything the page draws: the card, and its notch.
  std::string style;
  const char* boxes[] = {"html::before", "html::after"};
  std::size_t used = 0;
  for (const ShapePiece& p : pieces) {
    if (used == std::size(boxes)) break;
    std::string outline;
    switch (p.kind) {
      case ShapePiece::Kind::Rounded:
        // Each corner as the card has it: the one beside a notch at the screen's end may be tighter.
        outline = "border-radius:" + std::to_string(p.radii[0]) + "px " + std::to_string(p.radii[1]) + "px " +
                  std::to_string(p.radii[2]) + "px " + std::to_string(p.radii[3]) + "px;";
        break;
      case ShapePiece::Kind::NotchUp:
        outline = "clip-path:polygon(50% 0,100% 100%,0 100%);";
        break;
      case ShapePiece::Kind::NotchDown:
        outline = "clip-path:polygon(0 0,100% 0,50% 100%);";
        break;
      case ShapePiece::Kind::NotchLeft:
        outline = "clip-path:polygon(0 50%,100% 0,100% 100%);";
        break;
      case ShapePiece::Kind::NotchRight:
        outline = "clip-path:polygon(0 0,100% 50%,0 100%);";
        break;
    }
    style += std::string(boxes[used++]) +
             "{content:\"\" !important;position:fixed !important;left:" + std::to_string(p.x) +
             "px !important;top:" + std::to_string(p.y) + "px !important;width:" + std::to_string(p.width) +
             "px !important;height:" + std::to_string(p.height) + "px !important;background:" + colour +
             " !important;z-index:-2147483647 !important;"
             "pointer-events:none !important;" +
             outline + "}";
  }
  return style;
}

bool gl_available(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return false;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(surface, &error);
  if (error) g_error_free(error);
  if (!context) return false;
  g_object_unref(context);
  return true;
}

void paint_for_compositing(WebKitWebView* view, bool composited) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitHardwareAccelerationPolicy current = webkit_settings_get_hardware_acceleration_policy(settings);
  if (!composited) {
    if (current != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return;
  }
  // A compositor came: back to WebKit's own choice, which a fresh settings object holds.
  if (current != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return;
  WebKitSettings* fresh = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, webkit_settings_get_hardware_acceleration_policy(fresh));
  g_object_unref(fresh);
}

}  // namespace tarnwick::platform::gtk
