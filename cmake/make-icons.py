#!/usr/bin/python3
"""Draws the programs' icons: QLBalanceTool.ico (a scale with its display)
and qlbalance.ico (the same scale in a console window), each at 16, 32 and
48 pixels, 32-bit with alpha.

Usage: make-icons.py OUT_DIR"""
import struct
import sys

BLUE, DARK, GREY, GREEN, WHITE, LIGHT = ((0, 90, 200), (40, 40, 48), (150, 150, 160),
                                         (40, 210, 90), (255, 255, 255), (225, 228, 235))


def inside(u, v, x0, y0, x1, y1):
    return x0 <= u < x1 and y0 <= v < y1


def scale(u, v):
    """A platter on a column and a base with a green display; None is clear."""
    if inside(u, v, 0.10, 0.18, 0.90, 0.30):
        return BLUE                      # platter
    if inside(u, v, 0.44, 0.30, 0.56, 0.55):
        return GREY                      # column
    if inside(u, v, 0.06, 0.55, 0.94, 0.92):
        if inside(u, v, 0.18, 0.64, 0.82, 0.82):
            return GREEN                 # display
        return DARK                      # base
    return None


def console(u, v):
    """A console window: title bar, dark screen, a prompt and a small scale."""
    if not inside(u, v, 0.03, 0.06, 0.97, 0.94):
        return None
    if v < 0.22:
        return BLUE if not inside(u, v, 0.78, 0.10, 0.90, 0.18) else WHITE
    if inside(u, v, 0.12, 0.34, 0.20, 0.42) or inside(u, v, 0.20, 0.42, 0.28, 0.50) \
            or inside(u, v, 0.12, 0.50, 0.20, 0.58):
        return GREEN                     # ">"
    if inside(u, v, 0.32, 0.54, 0.50, 0.58):
        return GREEN                     # "_"
    if inside(u, v, 0.56, 0.56, 0.90, 0.62) or inside(u, v, 0.70, 0.62, 0.76, 0.74) \
            or inside(u, v, 0.58, 0.74, 0.88, 0.86):
        return LIGHT                     # a small scale
    return DARK


def image(draw, size):
    # Four samples a pixel, so edges at small sizes are soft.
    rows = []
    for y in range(size - 1, -1, -1):    # bottom-up
        row = b""
        for x in range(size):
            hits = [draw((x + dx) / size, (y + dy) / size) for dx in (0.25, 0.75)
                    for dy in (0.25, 0.75)]
            colours = [c for c in hits if c]
            if not colours:
                row += b"\0\0\0\0"
                continue
            r, g, b = (sum(c[i] for c in colours) // len(colours) for i in range(3))
            row += bytes((b, g, r, 255 * len(colours) // 4))
        rows.append(row)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\0" * mask_row * size


def icon(draw, path):
    images = [(s, image(draw, s)) for s in (16, 32, 48)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] in ("--help", "-h"):
        print(__doc__)
        sys.exit(0 if len(sys.argv) == 2 else 2)
    icon(scale, f"{sys.argv[1]}/QLBalanceTool.ico")
    icon(console, f"{sys.argv[1]}/qlbalance.ico")
