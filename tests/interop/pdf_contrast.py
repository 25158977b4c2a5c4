#!/usr/bin/env python3
"""Checks that the text of PDFs can be read: every word that pdftotext places
(-bbox) must stand out from what lies behind it on the page as pdftoppm
renders it.

Words that hold no letter or digit (dashes, dots: strokes too thin to sample)
and words that run over the page's edge (cut off, as a spreadsheet's cells
at a page break) are not checked. For each other word, the background is the most common colour on a thin ring just
outside the word's box, and the text colour is the pixel inside the box that
differs most from it; their contrast ratio (as WCAG defines it, 1 to 21) must
reach --min-ratio. Text drawn in the colour of its background, or near it,
fails; anti-aliasing only lowers the ratio of very thin strokes, which the
resolution keeps above the threshold for ordinary text.

    pdf_contrast.py [--min-ratio 2.0] [--dpi 96] [--require-text] file.pdf...

Prints one line per word that fails and a summary line per file; exits 1
when any word fails (or, with --require-text, a file has no text), 2 when a
tool fails. Needs only python3 and poppler-utils.
"""
import argparse
import html
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter

WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')
PAGE = re.compile(r'<page width="([\d.]+)" height="([\d.]+)">')


def words_by_page(pdf):
    """[(page_width_pt, page_height_pt, [(x0, y0, x1, y1, text)])] per page."""
    out = subprocess.run(["pdftotext", "-bbox", "-enc", "UTF-8", pdf, "-"], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"pdftotext failed on {pdf}: {out.stderr.strip()}")
    pages = []
    for chunk in out.stdout.split("<page ")[1:]:
        m = PAGE.match("<page " + chunk)
        if not m:
            continue
        words = [(float(a), float(b), float(c), float(d), html.unescape(t)) for a, b, c, d, t in WORD.findall(chunk)]
        pages.append((float(m.group(1)), float(m.group(2)), words))
    return pages


def read_ppm(path):
    """(width, height, bytes) of a binary PPM (P6, maxval 255)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise RuntimeError(f"unexpected image format in {path}")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def render_pages(pdf, dpi, folder):
    subprocess.run(["pdftoppm", "-r", str(dpi), pdf, os.path.join(folder, "page")], check=True,
                   capture_output=True)
    files = sorted((f for f in os.listdir(folder) if f.endswith(".ppm")),
                   key=lambda f: int(re.search(r"(\d+)\.ppm$", f).group(1)))
    return [os.path.join(folder, f) for f in files]


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    hi, lo = max(la, lb), min(la, lb)
    return (hi + 0.05) / (lo + 0.05)


def check_word(image, scale, box):
    """(contrast ratio, text colour, background colour) of one word, or None
    for a box too small to sample."""
    width, height, px = image
    x0, y0, x1, y1 = (int(box[0] * scale), int(box[1] * scale), int(box[2] * scale + 0.999),
                      int(box[3] * scale + 0.999))
    x0, y0 = max(x0, 0), max(y0, 0)
    x1, y1 = min(x1, width), min(y1, height)
    if x1 - x0 < 2 or y1 - y0 < 2:
        return None

    def at(x, y):
        i = (y * width + x) * 3
        return (px[i], px[i + 1], px[i + 2])

    ring = Counter()
    pad = 2
    for x in range(max(x0 - pad, 0), min(x1 + pad, width)):
        for y in (y0 - pad, y1 + pad - 1):
            if 0 <= y < height:
                ring[at(x, y)] += 1
    for y in range(max(y0 - pad, 0), min(y1 + pad, height)):
        for x in (x0 - pad, x1 + pad - 1):
            if 0 <= x < width:
                ring[at(x, y)] += 1
    if not ring:
        return None
    background = ring.most_common(1)[0][0]
    best, ink = 1.0, background
    for y in range(y0, y1):
        for x in range(x0, x1):
            c = at(x, y)
            if c == background:
                continue
            r = ratio(c, background)
            if r > best:
                best, ink = r, c
    return best, ink, background


def hex_of(rgb):
    return "#%02X%02X%02X" % rgb


def check_pdf(pdf, min_ratio, dpi, require_text):
    """Number of failures in one file (printed as they are found)."""
    pages = words_by_page(pdf)
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory(prefix="pdf_contrast_") as folder:
        images = render_pages(pdf, dpi, folder)
        if len(images) != len(pages):
            print(f"{pdf}: pdftoppm gave {len(images)} pages, pdftotext {len(pages)}", file=sys.stderr)
            return 1
        for number, ((w_pt, h_pt, words), path) in enumerate(zip(pages, images), start=1):
            image = read_ppm(path)
            scale = image[0] / w_pt if w_pt else dpi / 72.0
            for x0, y0, x1, y1, text in words:
                if not any(c.isalnum() for c in text):
                    continue
                if x0 < 0 or y0 < 0 or x1 > w_pt or y1 > h_pt:
                    continue
                result = check_word(image, scale, (x0, y0, x1, y1))
                if result is None:
                    continue
                checked += 1
                value, ink, background = result
                if value < min_ratio:
                    failures += 1
                    print(f"{pdf}: page {number}: \"{text}\" contrast {value:.2f} "
                          f"(text {hex_of(ink)} on {hex_of(background)})")
    if require_text and checked == 0:
        print(f"{pdf}: no text found")
        failures += 1
    print(f"{pdf}: {len(pages)} pages, {checked} words, {failures} below {min_ratio:.1f}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pdfs", nargs="+")
    parser.add_argument("--min-ratio", type=float, default=2.0,
                        help="least contrast ratio between a word and its background (default 2.0)")
    parser.add_argument("--dpi", type=int, default=96, help="rendering resolution (default 96)")
    parser.add_argument("--require-text", action="store_true", help="a file without any word fails")
    args = parser.parse_args()
    failures = 0
    try:
        for pdf in args.pdfs:
            failures += check_pdf(pdf, args.min_ratio, args.dpi, args.require_text)
    except (RuntimeError, subprocess.CalledProcessError, OSError) as e:
        print(f"pdf_contrast: {e}", file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
