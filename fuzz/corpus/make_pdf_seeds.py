#!/usr/bin/env python3
"""Writes the seed inputs of the PDF picture and TrueType fuzzers: small PNGs
(RGB, palette with transparency, 16-bit grey with alpha, interlaced), JPEG
frame skeletons, a minimal TrueType font with format 4 and 12 cmaps, and a
collection of two faces with outlines (a composite glyph among them)."""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(w, h, depth, ctype, rows, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def jpeg(sof, precision, comps, before=b""):
    frame = bytes([0xFF, sof, 0, 8 + 3 * comps, precision, 0, 4, 0, 4, comps])
    frame += b"".join(bytes([i + 1, 0x11, 0]) for i in range(comps))
    return b"\xff\xd8" + before + frame + b"\xff\xd9"


def font():
    def sub4():
        return struct.pack(">HHHHHHHHHHHHhhHH", 4, 32, 0, 4, 0, 0, 0, 0x102, 0xFFFF, 0, 0x100, 0xFFFF,
                           1 - 0x100, 1, 0, 0)
    sub12 = struct.pack(">HHIIIIII", 12, 0, 28, 0, 1, 0x1F600, 0x1F602, 1)
    cmap = struct.pack(">HHHHIHHI", 0, 2, 3, 1, 20, 3, 10, 20 + 32) + sub4() + sub12
    head = bytearray(54)
    head[18:20] = struct.pack(">H", 2048)
    hhea = bytearray(36)
    hhea[34:36] = struct.pack(">H", 3)
    hmtx = struct.pack(">HhHhHh", 1000, 0, 1200, 0, 100, 0)
    tables = [(b"cmap", cmap), (b"head", bytes(head)), (b"hhea", bytes(hhea)), (b"hmtx", hmtx)]
    out = b"\0\1\0\0" + struct.pack(">HHHH", len(tables), 0, 0, 0)
    at = 12 + 16 * len(tables)
    data = b""
    for tag, t in tables:
        out += tag + struct.pack(">III", 0, at + len(data), len(t))
        data += t
    return out + data


def sfnt(tables, base):
    """A face whose tables count their offsets from `base` in the file."""
    out = b"\0\1\0\0" + struct.pack(">HHHH", len(tables), 0, 0, 0)
    at = base + 12 + 16 * len(tables)
    data = b""
    for tag, t in tables:
        out += tag + struct.pack(">III", 0, at + len(data), len(t))
        data += t + b"\0" * (-len(t) % 4)
    return out + data


def outline_face(first, base):
    sub4 = struct.pack(">HHHHHHHHHHHHhhHH", 4, 32, 0, 4, 0, 0, 0, first + 2, 0xFFFF, 0, first, 0xFFFF,
                       1 - first, 1, 0, 0)
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub4
    head = bytearray(54)
    head[18:20] = struct.pack(">H", 1000)
    hhea = bytearray(36)
    hhea[34:36] = struct.pack(">H", 4)
    maxp = struct.pack(">IH", 0x5000, 4)
    hmtx = b"".join(struct.pack(">Hh", 500 + 100 * g, 7) for g in range(4))
    composite = struct.pack(">h4hHHbb", -1, 0, 0, 0, 0, 0x0002, 3, 0, 0)
    glyphs = [bytes(12), b"\1" * 12, composite, b"\3" * 8]
    glyf, loca = b"", b""
    for g in glyphs:
        loca += struct.pack(">H", len(glyf) // 2)
        glyf += g
    loca += struct.pack(">H", len(glyf) // 2)
    return sfnt([(b"cmap", cmap), (b"glyf", glyf), (b"head", bytes(head)), (b"hhea", bytes(hhea)),
                 (b"hmtx", hmtx), (b"loca", loca), (b"maxp", maxp), (b"prep", b"\xb0\x01")], base)


def collection():
    first = 12 + 8
    face0 = outline_face(0x4E00, first)
    second = first + len(face0)
    return b"ttcf" + struct.pack(">III", 0x10000, 2, first) + struct.pack(">I", second) + face0 + \
        outline_face(0x41, second)


def write(folder, name, data):
    with open(os.path.join(here, folder, name), "wb") as f:
        f.write(data)


write("pdf_image", "rgb.png", png(2, 2, 8, 2, [b"\xff\0\0\0\xff\0", b"\0\0\xff\xff\xff\xff"]))
write("pdf_image", "palette_trns.png",
      png(2, 1, 8, 3, [b"\0\1"], extra=chunk(b"PLTE", b"\xff\0\0\0\0\xff") + chunk(b"tRNS", b"\0")))
write("pdf_image", "grey_alpha16.png", png(1, 1, 16, 4, [b"\x80\0\x40\0"]))
write("pdf_image", "interlaced.png", png(1, 1, 8, 6, [b"\1\2\3\x80"], interlace=1))
write("pdf_image", "baseline.jpg", jpeg(0xC0, 8, 3))
write("pdf_image", "cmyk_adobe.jpg", jpeg(0xC2, 8, 4, b"\xff\xee\0\x0eAdobe\0\x64\0\0\0\0\2"))
write("pdf_truetype", "tiny.ttf", font())
write("pdf_truetype", "outlines.ttc", collection())
