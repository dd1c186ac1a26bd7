// A floating panel's window on GTK and X11: parked off every monitor while hidden, revealed by its lifecycle
// (panel_lifecycle.hpp) once its page has painted, cut to its page's outline, and kept so when a compositor
// comes or goes. Internal to src/platform/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/gref.hpp"
#include "platform/gtk/panel_lifecycle.hpp"

namespace tarnwick::platform::gtk {

template <>
struct GRefTraits<WebKitUserStyleSheet> {
  static void ref(WebKitUserStyleSheet* p) { webkit_user_style_sheet_ref(p); }
  static void unref(WebKitUserStyleSheet* p) { webkit_user_style_sheet_unref(p); }
};

class GtkPanel final : public PanelWindow {
 public:
  // Turns `window` (holding `view`) into a panel and parks it. One that takes the focus (the popover) is the
  // window manager's while shown; one that never does (the HUD) is left to no window manager at all.
  GtkPanel(GtkWidget* window, WebKitWebView* view, bool takes_focus, std::string label);
  // Goes with its window's record, after the window is destroyed, which took the signal handlers with it.
  ~GtkPanel() override = default;
  GtkPanel(const GtkPanel&) = delete;
  GtkPanel& operator=(const GtkPanel&) = delete;

  PanelLifecycle& lifecycle() { return lifecycle_; }
  const PanelLifecycle& lifecycle() const { return lifecycle_; }

  // Where the panel shows (logical pixels). On the screen it goes there at once, resized to `size` in the same
  // request; parked, it stays parked.
  void place_at(int x, int y, std::pair<int, int> size);
  const std::optional<std::pair<int, int>>& place() const { return place_; }
  // Runs `placed` with the window's position on the screen (logical pixels) each time it is configured while
  // shown: where the window manager really put it.
  void on_placed(std::move_only_function<void(int x, int y)> placed) { placed_ = std::move(placed); }

  // Measures the page's outline again and cuts the window to it.
  void refresh_shape();
  // The outline the page answered (nothing when it could not measure it).
  void refresh_shape_done(const std::optional<std::string>& shape);
  // A compositor came or went: the window's ground, outline and painting change with it.
  void compositing_changed();

  // --- PanelWindow
  void park() override;
  void withdraw() override;
  void reveal() override;
  bool held_by_window_manager() override;
  void hold_animations(bool held) override;
  void send_fence(unsigned fence) override;
  void apply_shape(const std::string& shape) override;
  void paint_late(std::chrono::milliseconds waited) override;
  std::unique_ptr<PanelTimer> after(std::chrono::milliseconds delay, std::function<void()> fire) override;

 private:
  static void view_drew(GtkPanel& panel);
  static void load_changed(GtkPanel& panel, WebKitLoadEvent event);
  static void property_changed(GtkPanel& panel, GdkEventProperty* event);
  void set_ground(std::optional<std::string> ground);
  void follow_compositing(std::optional<std::string> ground);
  void redraw_window();
  void configured();
  void set_unmanaged(bool unmanaged);

  GtkWidget* window_;
  WebKitWebView* view_;
  bool takes_focus_;
  // Whether GTK can draw from GL into the window. Without it (the program turns it off) WebKit paints the page
  // without GL, compositor or none, and keeps what the page painted before under each new frame
  // (view_clear_repaint.hpp); with it, the view paints with GL while a compositor runs, and what it painted
  // without GL is dropped as it goes over to GL.
  bool gl_ = false;
  std::string label_;
  std::optional<std::pair<int, int>> place_;
  std::move_only_function<void(int, int)> placed_;
  bool shape_pending_ = false;
  bool shape_again_ = false;          // the outline changed while it was being measured
  std::optional<std::string> shape_;  // the outline last applied, applied again when a compositor comes or goes
  // The page's opaque ground under its card where no compositor blends the window (ground_style()), as a style
  // sheet of the page's. Not the view's own background colour: WebKit keeps painting an opaque one it was given
  // once, also after it is given a clear one, and a compositor that came later showed it as a light rectangle
  // around the card.
  std::optional<std::string> ground_;
  GRef<WebKitUserStyleSheet> ground_sheet_;
  // Held by the page's answers still to come: they find the panel gone once it is.
  std::shared_ptr<GtkPanel*> alive_;
  PanelLifecycle lifecycle_{*this};
};

}  // namespace tarnwick::platform::gtk
