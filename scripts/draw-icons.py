#!/usr/bin/env python3
"""Draws the programs' icons: the desktop program's window and bundle icons
into desktop/icons, and the icon groups of the installer (installer/icons)
and of the document service (server/icons).

A rounded square in Tavro's teal with a white "T" and a folded page corner
(the installer's with a downward arrow onto a tray instead of the "T", the
service's in slate), drawn with 4x4 supersampling and written as PNG (and
as an ICO that holds PNG images) with nothing but the standard library, so
the icons can be rebuilt anywhere: python3 scripts/draw-icons.py
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "desktop", "icons")
SAMPLES = 4


def inside_rounded(x, y, radius):
    # The unit square with corners rounded by `radius`.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_arrow(u, v):
    # A downward arrow (shaft and head) above a tray.
    if 0.44 <= u <= 0.56 and 0.20 <= v <= 0.52:
        return True
    if 0.52 <= v <= 0.68 and abs(u - 0.5) <= (0.68 - v) * 1.25:
        return True
    if 0.74 <= v <= 0.82 and 0.24 <= u <= 0.76:
        return True
    return False


def colour_at(x, y, kind="desktop"):
    """RGBA of one sample point in unit coordinates (0..1, y downwards)."""
    margin = 0.04
    u = (x - margin) / (1 - 2 * margin)
    v = (y - margin) / (1 - 2 * margin)
    if not (0 <= u <= 1 and 0 <= v <= 1 and inside_rounded(u, v, 0.22)):
        return (0, 0, 0, 0)
    # The folded corner at the top right.
    if u + (1 - v) > 1.72:
        return (0, 0, 0, 0) if u > 0.86 and v < 0.14 else (190, 232, 236, 255)
    if kind == "installer":
        if in_arrow(u, v):
            return (255, 255, 255, 255)
    elif (0.24 <= u <= 0.76 and 0.22 <= v <= 0.35) or (0.435 <= u <= 0.565 and 0.22 <= v <= 0.80):
        return (255, 255, 255, 255)  # the "T"
    t = (u + v) / 2  # darker towards the bottom right
    if kind == "server":
        return (int(58 - 14 * t), int(74 - 18 * t), int(92 - 20 * t), 255)  # slate
    return (int(27 - 12 * t), int(154 - 44 * t), int(170 - 30 * t), 255)  # teal


def draw(size, kind="desktop"):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type "none"
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size, kind)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, kind="desktop"):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(draw(size, kind), 9)) + chunk(b"IEND", b"")


def ico(images):
    # ICONDIR, one ICONDIRENTRY per image, then the PNG bytes.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    os.makedirs(OUT, exist_ok=True)
    made = {size: png(size) for size in (16, 32, 48, 128, 256)}
    files = {
        "32x32.png": made[32],
        "128x128.png": made[128],
        "128x128@2x.png": made[256],
        "icon.ico": ico([(16, made[16]), (32, made[32]), (48, made[48]), (256, made[256])]),
    }
    # The installer's icon group: seven images from 16 to 256 pixels; the
    # service's: the desktop program's sizes.
    installer = os.path.join(ROOT, "installer", "icons")
    server = os.path.join(ROOT, "server", "icons")
    os.makedirs(installer, exist_ok=True)
    os.makedirs(server, exist_ok=True)
    files[os.path.join(installer, "icon.ico")] = ico(
        [(size, png(size, "installer")) for size in (16, 24, 32, 48, 64, 128, 256)])
    files[os.path.join(server, "icon.ico")] = ico(
        [(size, png(size, "server")) for size in (16, 32, 48, 256)])
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{os.path.relpath(os.path.join(OUT, name), ROOT)}: {len(data)} bytes")


if __name__ == "__main__":
    main()
