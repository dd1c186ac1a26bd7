#!/usr/bin/env python3
"""Draws the four tray icon images into icons/: tray-frame-1.png, tray-frame-2.png, tray-frame-3.png and
tray-idle.png.

Each is 36 x 36, 8-bit RGBA, black with varying alpha on a transparent ground, so the shell can show it as a
template image (drawn in the panel's own colour from its alpha). The picture is a rounded square with three
marks above it: a dot at the top, a short bar below it and a long bar just above the square. In the three
animation frames one mark at a time is opaque, moving from the dot down to the long bar; the idle image has
all three opaque.

Pure standard library and no time stamps, so running it again gives the same bytes:
    python3 tools/tray-icons.py [output folder, default icons/]
The build embeds the committed PNG files; it does not run this script.
"""

import math
import os
import struct
import sys
import zlib

SIZE = 36
SUBSAMPLES = 8  # per axis, for anti-aliased edges

# Opacity of (dot, short bar, long bar) in each image.
IMAGES = {
    "tray-frame-1.png": (1.0, 0.55, 0.30),
    "tray-frame-2.png": (0.50, 1.0, 0.55),
    "tray-frame-3.png": (0.30, 0.50, 1.0),
    "tray-idle.png": (1.0, 1.0, 1.0),
}


def rounded_box(x, y, left, top, right, bottom, radius):
    """Signed distance from (x, y) to a rounded rectangle (negative inside)."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def dot(x, y):
    return math.hypot(x - 18.0, y - 3.5) - 2.5


def short_bar(x, y):
    return rounded_box(x, y, 14.0, 8.0, 22.0, 11.0, 1.5)


def long_bar(x, y):
    return rounded_box(x, y, 10.0, 13.0, 26.0, 16.0, 1.5)


def square(x, y):
    # An outline 3 pixels wide: inside the outer box and outside the inner one.
    outer = rounded_box(x, y, 9.0, 18.0, 27.0, 35.0, 4.5)
    inner = rounded_box(x, y, 12.0, 21.0, 24.0, 32.0, 1.5)
    return max(outer, -inner)


def coverage(shape, px, py):
    hits = 0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            x = px + (sx + 0.5) / SUBSAMPLES
            y = py + (sy + 0.5) / SUBSAMPLES
            if shape(x, y) <= 0.0:
                hits += 1
    return hits / (SUBSAMPLES * SUBSAMPLES)


def alpha_plane(opacities):
    marks = list(zip((dot, short_bar, long_bar), opacities)) + [(square, 1.0)]
    plane = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            # The shapes do not overlap, so the strongest one is the pixel's alpha.
            value = max(coverage(shape, px, py) * opacity for shape, opacity in marks)
            row.append(int(round(value * 255)))
        plane.append(row)
    return plane


def png_bytes(plane):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in plane:
        raw.append(0)  # filter: none
        for a in row:
            raw += bytes((0, 0, 0, a))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    for name, opacities in IMAGES.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png_bytes(alpha_plane(opacities)))


if __name__ == "__main__":
    main()
