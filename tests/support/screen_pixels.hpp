// The X screen's pixels as the user sees them, read straight from the server (XGetImage on the root window,
// a few milliseconds a read), for tests and benchmarks that judge what is drawn, not only where windows are.
// Header-only so that only the programs that read the screen link Xlib.
//
//   ScreenReader screen;                          // its own connection to $DISPLAY
//   Rgb pixel = screen.at(100, 40);
//   auto area = screen.area(0, 0, 32, 32);        // rows top to bottom, nothing for an area off the screen
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// Xlib's macros collide with names in the tests.
#undef Status
#undef None
#undef Bool

namespace tarnwick::testing {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool near(const Rgb& other, int tolerance) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
           std::abs(b - other.b) <= tolerance;
  }
  bool black() const { return r + g + b < 30; }
};

// The popover's card in the light theme: near white.
inline bool card_ground(const Rgb& p) { return p.r > 225 && p.g > 225 && p.b > 225; }

class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
  }
  ~ScreenReader() { XCloseDisplay(display_); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  std::vector<Rgb> area(int x, int y, int w, int h) const {
    std::vector<Rgb> pixels;
    if (w > 0 && h > 0) pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    each_pixel(x, y, w, h, [&](const Rgb& pixel) { pixels.push_back(pixel); });
    return pixels;
  }

  // The same area as 8-bit RGBA bytes, opaque, rows top to bottom: what a PNG encoder takes.
  std::vector<std::uint8_t> rgba(int x, int y, int w, int h) const {
    std::vector<std::uint8_t> bytes;
    if (w > 0 && h > 0) bytes.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    each_pixel(x, y, w, h, [&](const Rgb& pixel) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(pixel.r), static_cast<std::uint8_t>(pixel.g),
                                 static_cast<std::uint8_t>(pixel.b), 255});
    });
    return bytes;
  }

  Rgb at(int x, int y) const {
    auto one = area(x, y, 1, 1);
    return one.empty() ? Rgb{-1, -1, -1} : one.front();
  }

 private:
  // Calls `take` for each pixel of the area, row by row; not at all for an area off the screen.
  template <class Take>
  void each_pixel(int x, int y, int w, int h, Take&& take) const {
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > width() || y + h > height()) return;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return;
    const int red = shift(image->red_mask);
    const int green = shift(image->green_mask);
    const int blue = shift(image->blue_mask);
    for (int row = 0; row < h; ++row) {
      for (int column = 0; column < w; ++column) {
        unsigned long value = XGetPixel(image, column, row);
        take(Rgb{static_cast<int>((value & image->red_mask) >> red),
                 static_cast<int>((value & image->green_mask) >> green),
                 static_cast<int>((value & image->blue_mask) >> blue)});
      }
    }
    XDestroyImage(image);
  }

  static int shift(unsigned long mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++n;
    }
    return n;
  }

  Display* display_;
};

}  // namespace tarnwick::testing
