#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the program's icon: a scalable SVG and PNGs at the usual sizes.

The same shapes feed both: each is a signed distance function, so every PNG size is
rendered directly with smooth edges instead of scaling one bitmap down. Python standard
library only.

    tools/make_icon.py [OUT_DIR]      (default: src/resources/icons)

The .ico and .icns versions beside them come from the 512 picture through our own writers:

    build/tools/quillmere-cli convert src/resources/icons/512.png src/resources/icons/org.brackenholt.Quillmere.ico
    build/tools/quillmere-cli convert src/resources/icons/512.png src/resources/icons/org.brackenholt.Quillmere.icns
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
APP_ID = "org.brackenholt.Quillmere"

# Colours, as (r, g, b).
TILE_TOP = (0x3b, 0x4f, 0x6b)
TILE_BOTTOM = (0x1c, 0x25, 0x33)
SUN = (0xf4, 0xb9, 0x42)
HILL_BACK = (0x2f, 0x9e, 0x8f)
HILL_FRONT = (0x1d, 0x74, 0x6a)
VANE = (0xf2, 0xf4, 0xf7)
SHAFT = (0x9a, 0xa8, 0xb8)

# Geometry in a unit square, y downwards.
TILE = (0.0625, 0.0625, 0.9375, 0.9375, 0.19)  # x0, y0, x1, y1, corner radius
SUN_C, SUN_R = (0.34, 0.33), 0.105
HILLS_BACK = [(0.0, 1.0), (0.0, 0.84), (0.38, 0.50), (0.74, 0.86), (0.74, 1.0)]
HILLS_FRONT = [(0.22, 1.0), (0.62, 0.56), (1.0, 0.90), (1.0, 1.0)]
FEATHER_C, FEATHER_ANGLE, FEATHER_A, FEATHER_B = (0.615, 0.415), -50.0, 0.30, 0.085
SHAFT_FROM, SHAFT_TO, SHAFT_W = (0.36, 0.75), (0.83, 0.15), 0.016


def rounded_box(x, y, box):
    x0, y0, x1, y1, r = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(x, y, c, r):
    return math.hypot(x - c[0], y - c[1]) - r


def polygon(x, y, pts):
    """Signed distance to a simple polygon (negative inside)."""
    d = float("inf")
    inside = False
    n = len(pts)
    for i in range(n):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)))
        d = min(d, math.hypot(x - ax - t * ex, y - ay - t * ey))
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / (ey or 1e-12):
            inside = not inside
    return -d if inside else d


def ellipse(x, y, c, angle_deg, a, b):
    """Distance to a rotated ellipse, to first order (exact enough for edge smoothing)."""
    t = math.radians(angle_deg)
    px, py = x - c[0], y - c[1]
    u = px * math.cos(t) + py * math.sin(t)
    v = -px * math.sin(t) + py * math.cos(t)
    k = math.hypot(u / a, v / b)
    if k == 0:
        return -min(a, b)
    grad = math.hypot(u / (a * a), v / (b * b)) / k
    return (k - 1.0) / grad


def segment(x, y, p, q, w):
    ex, ey = q[0] - p[0], q[1] - p[1]
    t = max(0.0, min(1.0, ((x - p[0]) * ex + (y - p[1]) * ey) / (ex * ex + ey * ey)))
    return math.hypot(x - p[0] - t * ex, y - p[1] - t * ey) - w / 2


def mix(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def coverage(d, px):
    """Share of a pixel of width px inside a shape at signed distance d from its centre."""
    return max(0.0, min(1.0, 0.5 - d / px))


def render(size):
    px = 1.0 / size
    rows = []
    for j in range(size):
        y = (j + 0.5) * px
        row = bytearray([0])  # PNG filter type: none
        for i in range(size):
            x = (i + 0.5) * px
            tile = coverage(rounded_box(x, y, TILE), px)
            if tile == 0.0:
                row += b"\0\0\0\0"
                continue
            g = (y - TILE[1]) / (TILE[3] - TILE[1])
            col = mix(TILE_TOP, TILE_BOTTOM, min(max(g, 0.0), 1.0))
            col = mix(col, SUN, coverage(circle(x, y, SUN_C, SUN_R), px))
            # The hills are cut by the tile's own edge, so clip them to it.
            inner = -rounded_box(x, y, TILE)
            col = mix(col, HILL_BACK, coverage(max(polygon(x, y, HILLS_BACK), -inner), px))
            col = mix(col, HILL_FRONT, coverage(max(polygon(x, y, HILLS_FRONT), -inner), px))
            col = mix(col, VANE, coverage(ellipse(x, y, FEATHER_C, FEATHER_ANGLE, FEATHER_A, FEATHER_B), px))
            col = mix(col, SHAFT, coverage(segment(x, y, SHAFT_FROM, SHAFT_TO, max(SHAFT_W, px)), px))
            row += bytes(int(round(c)) for c in col) + bytes([int(round(255 * tile))])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def hexcol(c):
    return "#%02x%02x%02x" % c


def svg():
    s = 512
    x0, y0, x1, y1, r = (v * s for v in TILE)
    pts = lambda ps: " ".join("%g,%g" % (x * s, y * s) for x, y in ps)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hexcol(TILE_TOP)}"/>
      <stop offset="1" stop-color="{hexcol(TILE_BOTTOM)}"/>
    </linearGradient>
    <clipPath id="inside">
      <rect x="{x0:g}" y="{y0:g}" width="{x1 - x0:g}" height="{y1 - y0:g}" rx="{r:g}"/>
    </clipPath>
  </defs>
  <rect x="{x0:g}" y="{y0:g}" width="{x1 - x0:g}" height="{y1 - y0:g}" rx="{r:g}" fill="url(#tile)"/>
  <circle cx="{SUN_C[0] * s:g}" cy="{SUN_C[1] * s:g}" r="{SUN_R * s:g}" fill="{hexcol(SUN)}"/>
  <g clip-path="url(#inside)">
    <polygon points="{pts(HILLS_BACK)}" fill="{hexcol(HILL_BACK)}"/>
    <polygon points="{pts(HILLS_FRONT)}" fill="{hexcol(HILL_FRONT)}"/>
  </g>
  <ellipse cx="{FEATHER_C[0] * s:g}" cy="{FEATHER_C[1] * s:g}" rx="{FEATHER_A * s:g}" ry="{FEATHER_B * s:g}"
           transform="rotate({FEATHER_ANGLE:g} {FEATHER_C[0] * s:g} {FEATHER_C[1] * s:g})" fill="{hexcol(VANE)}"/>
  <line x1="{SHAFT_FROM[0] * s:g}" y1="{SHAFT_FROM[1] * s:g}" x2="{SHAFT_TO[0] * s:g}" y2="{SHAFT_TO[1] * s:g}"
        stroke="{hexcol(SHAFT)}" stroke-width="{SHAFT_W * s:g}" stroke-linecap="round"/>
</svg>
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "resources", "icons")
    os.makedirs(out, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(out, f"{size}.png"), "wb") as f:
            f.write(png(size, render(size)))
    with open(os.path.join(out, f"{APP_ID}.svg"), "w", encoding="utf-8") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
