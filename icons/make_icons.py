#!/usr/bin/env python3
"""Draws the two tray icons, a small lantern, as 32x32 RGBA PNG files, and
the default window icon as raw pixels.

    python3 icons/make_icons.py [folder]

tray-off.png is the lantern outlined in light grey, tray-on.png the same
lantern filled in orange with its flame cut out. window-icon.rgba is the
filled lantern as 4,096 bytes of red, green, blue and alpha, rows top down,
the form the program lends to the window shell. The shapes are signed
distance functions sampled 8x8 times per pixel, so the edges are smooth
without any drawing library. Run it again only to change the art; the PNG
files are what the build embeds.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
SUB = 8  # samples per pixel along each axis
GREY = (0xC7, 0xC7, 0xCC)
ORANGE = (0xFF, 0x9F, 0x0A)
STROKE = 1.7


def rounded_box(x, y, x0, y0, x1, y1, r):
    """Signed distance to a rectangle with rounded corners (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def trapezoid(x, y, top, bottom, top_half, bottom_half, cx=16.0):
    """Approximate signed distance to a symmetric trapezoid."""
    t = (y - top) / (bottom - top)
    half = top_half + (bottom_half - top_half) * min(max(t, 0.0), 1.0)
    dx = abs(x - cx) - half
    dy = max(top - y, y - bottom)
    slope = (bottom_half - top_half) / (bottom - top)
    dx /= math.sqrt(1 + slope * slope)
    return max(dx, dy)


def handle(x, y):
    """The ring on top: the upper half of a circle, as a stroke."""
    cx, cy, r = 16.0, 6.4, 2.8
    if y > cy:
        d = min(math.hypot(x - (cx - r), y - cy), math.hypot(x - (cx + r), y - cy))
    else:
        d = abs(math.hypot(x - cx, y - cy) - r)
    return d - STROKE / 2


def flame(x, y):
    """A drop shape: a circle below and a point above."""
    cx, cy, r = 16.0, 19.8, 2.3
    d_circle = math.hypot(x - cx, y - cy) - r
    tip_y = 14.0
    if y < cy:
        t = (y - tip_y) / (cy - tip_y)
        half = r * max(t, 0.0) ** 0.8
        d_tip = max(abs(x - cx) - half, tip_y - y)
        return min(d_circle, d_tip)
    return d_circle


def cap(x, y):
    return trapezoid(x, y, 8.4, 12.0, 3.0, 9.5)


def glass(x, y):
    return rounded_box(x, y, 10.0, 11.5, 22.0, 25.0, 1.2)


def base(x, y):
    return rounded_box(x, y, 8.0, 24.5, 24.0, 28.0, 1.0)


def outlined(x, y):
    """Off: the glass as an outline, the metal parts solid, a small flame."""
    ring = abs(glass(x, y) + STROKE / 2) - STROKE / 2
    wick = flame(x, y) + 0.6
    return min(handle(x, y), cap(x, y), base(x, y), ring, wick)


def filled(x, y):
    """On: the whole lantern solid, the flame cut out of the glass."""
    solid = min(handle(x, y), cap(x, y), base(x, y), glass(x, y))
    return max(solid, -(flame(x, y) + 0.2))


def render(shape, colour, filter_bytes=True):
    rows = []
    for py in range(SIZE):
        row = bytearray([0] if filter_bytes else [])  # PNG filter: none
        for px in range(SIZE):
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    if shape(x, y) <= 0:
                        hits += 1
            alpha = round(255 * hits / (SUB * SUB))
            row += bytes(colour) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    (folder / "tray-off.png").write_bytes(png(render(outlined, GREY)))
    (folder / "tray-on.png").write_bytes(png(render(filled, ORANGE)))
    (folder / "window-icon.rgba").write_bytes(render(filled, ORANGE, filter_bytes=False))


if __name__ == "__main__":
    main()
