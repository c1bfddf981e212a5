#!/usr/bin/env python3
"""Draws the pop-up notice's 32x32 icon (notice-icon.png beside this script): an orange disc
with a white microphone. Standard library only; shapes are supersampled for smooth edges."""
import math
import os
import struct
import zlib

SIZE = 32
SCALE = 8  # subsamples per pixel side


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def microphone(x, y):
    if inside_rounded_rect(x, y, 12.5, 6.0, 19.5, 19.0, 3.5):  # capsule
        return True
    r = math.hypot(x - 16.0, y - 15.5)  # holder: lower half ring around the capsule
    if y >= 15.5 and 6.0 <= r <= 7.6:
        return True
    if 15.2 <= x <= 16.8 and 22.5 <= y <= 25.5:  # stem
        return True
    return inside_rounded_rect(x, y, 11.5, 25.0, 20.5, 26.6, 0.8)  # base


def colour(x, y):
    """RGBA of one subsample."""
    r = math.hypot(x - 16.0, y - 16.0)
    if r > 15.5:
        return (0, 0, 0, 0)
    if r > 14.3:
        return (176, 72, 0, 255)  # rim
    if microphone(x, y):
        return (255, 255, 255, 255)
    shade = (y - 1.0) / 30.0  # light orange at the top, deep orange below
    return (255, int(176 - 72 * shade), int(64 - 64 * shade), 255)


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SCALE):
                for sx in range(SCALE):
                    c = colour(px + (sx + 0.5) / SCALE, py + (sy + 0.5) / SCALE)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            alpha = acc[3] / (SCALE * SCALE)
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3])])
            else:
                row += bytes([0, 0, 0])
            row.append(round(alpha))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notice-icon.png")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
