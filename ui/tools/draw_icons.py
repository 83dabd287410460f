#!/usr/bin/env python3
"""Draws the application's logo and icons: a blue-to-cyan rounded tile with a white H.

Writes ui/src/assets/logo.png and the icons/ files. Pure Python; run it again after changing the drawing.
"""
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SUB = 4  # samples per pixel along each axis


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """Colour (r, g, b, a) of the point (u, v) in the unit square, or None outside the tile."""
    if not rounded_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.22):
        return None
    t = (u + v) / 2
    top = (59, 130, 246)  # #3b82f6
    bottom = (6, 182, 212)  # #06b6d4
    base = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    # The H: two posts and a bar.
    white = (rounded_rect(u, v, 0.26, 0.22, 0.38, 0.78, 0.05)
             or rounded_rect(u, v, 0.62, 0.22, 0.74, 0.78, 0.05)
             or rounded_rect(u, v, 0.30, 0.445, 0.70, 0.555, 0.05))
    if white:
        return (255, 255, 255, 255)
    return base + (255,)


def render(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = shade((x + (sx + 0.5) / SUB) / size, (y + (sy + 0.5) / SUB) / size)
                    if c:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha == 0:
                row += b"\0\0\0\0"
            else:
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(alpha)])
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    icons = ROOT / "icons"
    icons.mkdir(exist_ok=True)
    (ROOT / "ui/src/assets/logo.png").write_bytes(png(128))
    (icons / "32x32.png").write_bytes(png(32))
    (icons / "128x128.png").write_bytes(png(128))
    (icons / "128x128@2x.png").write_bytes(png(256))
    (icons / "icon.png").write_bytes(png(512))
    (icons / "icon.ico").write_bytes(ico([16, 24, 32, 48, 64, 128, 256]))


if __name__ == "__main__":
    main()
