#!/usr/bin/env python3
"""Draws the product icon, app.ico: three linked nodes (the computer joining the team's network) in
teal on a dark rounded square. Run from this folder after changing the drawing: python3 make_icon.py"""
import math
import struct
import zlib

SIZES_BMP = [16, 24, 32, 48, 64]
SIZE_PNG = 256

BACKGROUND = (24, 30, 40)
ACCENT = (38, 198, 178)
LIGHT = (236, 242, 247)


def coverage(distance, pixel):
    """Anti-aliased coverage of a shape at signed distance (negative inside), in pixels."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def rounded_square(x, y, radius):
    qx, qy = abs(x - 0.5) - (0.5 - radius), abs(y - 0.5) - (0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t)


NODES = [(0.30, 0.34), (0.70, 0.30), (0.52, 0.72)]


def pixel_colour(x, y, pixel):
    """RGBA at the centre (x, y) of a pixel, coordinates in 0..1."""
    alpha = coverage(rounded_square(x, y, 0.2), pixel)
    colour = BACKGROUND
    links = min(segment(x, y, *NODES[i], *NODES[(i + 1) % 3]) for i in range(3)) - 0.035
    mix = coverage(links, pixel)
    colour = tuple(c + (a - c) * mix for c, a in zip(colour, ACCENT))
    for index, (nx, ny) in enumerate(NODES):
        ring = math.hypot(x - nx, y - ny) - 0.11
        mix = coverage(ring, pixel)
        colour = tuple(c + (a - c) * mix for c, a in zip(colour, ACCENT))
        core = math.hypot(x - nx, y - ny) - 0.055
        mix = coverage(core, pixel) if index != 2 else 0.0
        colour = tuple(c + (l - c) * mix for c, l in zip(colour, LIGHT))
    return tuple(int(round(c)) for c in colour) + (int(round(alpha * 255)),)


def render(size):
    # 4x4 supersampling per pixel on top of the analytic anti-aliasing keeps small sizes crisp.
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(4):
                for sx in range(4):
                    x = (column + (sx + 0.5) / 4) / size
                    y = (row + (sy + 0.5) / 4) / size
                    for i, value in enumerate(pixel_colour(x, y, 1.0 / size)):
                        total[i] += value
            line.append(tuple(v // 16 for v in total))
        rows.append(line)
    return rows


def bmp_entry(size):
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = bytearray()
    for line in reversed(pixels):  # bottom-up rows
        for r, g, b, a in line:
            data += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    data += bytes(mask_row * size)  # the alpha channel decides; the AND mask stays clear
    return header + bytes(data)


def png_entry(size):
    pixels = render(size)
    raw = b"".join(b"\x00" + bytes(v for p in line for v in p) for line in pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = [(size, bmp_entry(size)) for size in SIZES_BMP] + [(SIZE_PNG, png_entry(SIZE_PNG))]
    offset = 6 + 16 * len(images)
    directory = b""
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open("app.ico", "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
