#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the start-up picture, src/resources/splash.png (800 x 600).

A quill over a dark ink-blue ground, its stroke trailing off to the right. The program writes
its name over the band y 40..100 and the organisation's over y 500..550, so both bands hold
only the smooth ground. Standard library only; the output is the same on every run.

    tools/make_splash.py [output.png]
"""
import math
import os
import random
import struct
import sys
import zlib

W, H = 800, 600


def ground(x, y):
    """Vertical blend from deep ink blue to near black, lightened a little round the quill."""
    t = y / (H - 1)
    top, bottom = (18, 24, 44), (10, 12, 20)
    c = [top[i] * (1 - t) + bottom[i] * t for i in range(3)]
    # A soft glow behind the feather, kept clear of the text bands.
    d = math.hypot((x - 400) / 300, (y - 290) / 150)
    glow = max(0.0, 1 - d) ** 2 * 28
    return [c[0] + glow * 0.5, c[1] + glow * 0.6, c[2] + glow]


class Canvas:
    def __init__(self):
        self.px = [ground(x, y) for y in range(H) for x in range(W)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0:
            return
        xi, yi = int(math.floor(x)), int(math.floor(y))
        fx, fy = x - xi, y - yi
        # Spread the point over its four neighbours so lines come out smooth.
        for dx, dy, w in ((0, 0, (1 - fx) * (1 - fy)), (1, 0, fx * (1 - fy)), (0, 1, (1 - fx) * fy), (1, 1, fx * fy)):
            px, py = xi + dx, yi + dy
            if 0 <= px < W and 0 <= py < H:
                a = min(1.0, alpha * w)
                p = self.px[py * W + px]
                for i in range(3):
                    p[i] = p[i] * (1 - a) + colour[i] * a

    def line(self, x0, y0, x1, y1, colour, alpha, width=1.0):
        length = math.hypot(x1 - x0, y1 - y0)
        steps = max(1, int(length * 2))
        nx, ny = (-(y1 - y0) / length, (x1 - x0) / length) if length else (0, 0)
        offsets = [k * 0.5 - (width - 1) / 2 for k in range(int(width * 2) - 1)] if width > 1 else [0.0]
        for s in range(steps + 1):
            t = s / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for o in offsets:
                self.blend(x + nx * o, y + ny * o, colour, alpha)

    def png(self):
        raw = bytearray()
        for y in range(H):
            raw.append(0)
            for x in range(W):
                raw.extend(max(0, min(255, int(round(v)))) for v in self.px[y * W + x])

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def bezier(p0, p1, p2, t):
    return tuple((1 - t) ** 2 * p0[i] + 2 * (1 - t) * t * p1[i] + t * t * p2[i] for i in range(2))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src", "resources", "splash.png")
    random.seed(7)
    c = Canvas()

    # The shaft: from the nib at the lower left up to the tip at the upper right.
    nib, bend, tip = (300, 430), (420, 300), (585, 150)
    samples = 400
    shaft = [bezier(nib, bend, tip, s / samples) for s in range(samples + 1)]

    # Barbs on both sides; the vane is widest two thirds up.
    warm, rose = (236, 176, 96), (214, 110, 120)
    for side in (1, -1):
        for s in range(40, samples, 1):
            t = s / samples
            x, y = shaft[s]
            x1, y1 = shaft[min(samples, s + 1)]
            dx, dy = x1 - x, y1 - y
            n = math.hypot(dx, dy)
            dx, dy = dx / n, dy / n
            profile = math.sin(math.pi * min(1.0, (t - 0.1) / 0.9)) ** 0.8
            length = 70 * profile * (1 + 0.08 * math.sin(s * 0.9)) + random.uniform(-3, 3)
            if length <= 2:
                continue
            # Pointing outward and forward, toward the tip, as on a real feather.
            ox, oy = -dy * side, dx * side
            bx, by = ox * 0.75 + dx * 0.66, oy * 0.75 + dy * 0.66
            colour = tuple(warm[i] * (1 - t) + rose[i] * t for i in range(3))
            # A few gaps between barbs, as real feathers split.
            alpha = 0.05 if random.random() < 0.04 else 0.16
            c.line(x, y, x + bx * length, y + by * length, colour, alpha)

    # The shaft itself, thinning toward the tip.
    for s in range(samples):
        (x0, y0), (x1, y1) = shaft[s], shaft[s + 1]
        c.line(x0, y0, x1, y1, (246, 236, 214), 0.55, width=3.0 - 2.0 * s / samples)

    # The nib: a dark steel point below the shaft's end.
    for k in range(26):
        t = k / 25
        half = 5 * (1 - t)
        cx, cy = nib[0] - 18 * t, nib[1] + 22 * t
        c.line(cx - half, cy - half * 0.6, cx + half, cy + half * 0.6, (120, 130, 150), 0.7)

    # The stroke the quill has just written, trailing off to the right (ends above y 480).
    prev = None
    for s in range(0, 361):
        t = s / 360
        x = 282 + 300 * t
        y = 456 + 14 * math.sin(t * math.pi * 3) * (1 - t) - 10 * t
        if prev:
            c.line(prev[0], prev[1], x, y, (150, 190, 230), 0.45 * (1 - t) + 0.1, width=2.2 * (1 - t) + 0.8)
        prev = (x, y)

    with open(out, "wb") as f:
        f.write(c.png())


if __name__ == "__main__":
    main()
