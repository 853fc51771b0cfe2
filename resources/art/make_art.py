#!/usr/bin/env python3
"""Draws the program's pictures: the icon (32x32, 16 colours, also as a PNG for the
desktop's icon theme), the same icon smoothed at the theme's other sizes and as SVG, and
the maker's mark (185x150, 4 bits per pixel, uncompressed).
Run from this folder; writes into ../."""
import math
import os
import struct
import zlib

# The standard 16-colour palette (index: (r, g, b)).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARKRED, GREY, LIGHTGREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = (
    0, 1, 8, 7, 9, 10, 11, 12, 13, 14, 15)


def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]


def _box(img, cx, cy, r):
    """The rows and columns that a circle of radius r around (cx, cy) can touch."""
    h, w = len(img), len(img[0])
    return (range(max(0, int(cy - r) - 1), min(h, int(cy + r) + 2)),
            range(max(0, int(cx - r) - 1), min(w, int(cx + r) + 2)))


def disc(img, cx, cy, r, colour):
    rows, cols = _box(img, cx, cy, r)
    for y in rows:
        for x in cols:
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                img[y][x] = colour


def ring(img, cx, cy, r_out, r_in, colour):
    rows, cols = _box(img, cx, cy, r_out)
    for y in rows:
        for x in cols:
            d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            if r_in * r_in <= d <= r_out * r_out:
                img[y][x] = colour


def wheel_shapes(cx, cy, r):
    """A filter wheel: a grey disc with five coloured filters; the top one, in the light
    path, is ringed in white. Painted in order as ("disc", cx, cy, r, colour) and
    ("ring", cx, cy, r_out, r_in, colour), so that pixels and SVG draw the same picture."""
    shapes = [("disc", cx, cy, r, GREY), ("ring", cx, cy, r, r - max(1, r / 12), BLACK)]
    for i, colour in enumerate((RED, GREEN, BLUE, YELLOW, CYAN)):
        a = -math.pi / 2 + i * 2 * math.pi / 5
        fx, fy = cx + 0.58 * r * math.cos(a), cy + 0.58 * r * math.sin(a)
        shapes.append(("disc", fx, fy, 0.27 * r, WHITE if i == 0 else BLACK))
        shapes.append(("disc", fx, fy, 0.20 * r, colour))
    shapes.append(("disc", cx, cy, 0.12 * r, BLACK))
    return shapes


def paint(img, shapes, scale=1):
    for kind, *args in shapes:
        *geometry, colour = args
        (disc if kind == "disc" else ring)(img, *(v * scale for v in geometry), colour)


def wheel(img, cx, cy, r):
    paint(img, wheel_shapes(cx, cy, r))


def rows_4bpp(img):
    out = b""
    for row in reversed(img):  # bottom-up
        line = bytearray()
        for x in range(0, len(row), 2):
            hi = row[x] & 15  # 16 marks a transparent pixel: black under the mask
            lo = row[x + 1] & 15 if x + 1 < len(row) else 0
            line.append((hi << 4) | lo)
        while len(line) % 4:
            line.append(0)
        out += bytes(line)
    return out


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def dib_header(w, h, image_size, height_factor=1):
    return struct.pack("<IiiHHIIiiII", 40, w, h * height_factor, 1, 4, 0, image_size,
                       3780, 3780, 16, 0)


def write_bmp(path, img):
    h, w = len(img), len(img[0])
    pixels = rows_4bpp(img)
    offset = 14 + 40 + 64
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + dib_header(w, h, len(pixels)) + palette_bytes() + pixels)


def write_ico(path, img, transparent):
    h, w = len(img), len(img[0])
    pixels = rows_4bpp(img)
    mask = b""
    for row in reversed(img):
        bits = 0
        line = bytearray()
        for x, c in enumerate(row):
            bits = (bits << 1) | (1 if c == transparent else 0)
            if x % 8 == 7:
                line.append(bits)
                bits = 0
        while len(line) % 4:
            line.append(0)
        mask += bytes(line)
    # Transparent pixels are black in the colour image and set in the mask.
    image = dib_header(w, h, len(pixels) + len(mask), 2) + palette_bytes() + pixels + mask
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", w, h, 16, 0, 1, 4, len(image), 6 + 16))
        f.write(image)


def write_rgba_png(path, rows):
    """An 8-bit RGBA PNG of rows of (r, g, b, a) pixels."""
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)  # no filter

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_png(path, img, transparent):
    """A palette image as a PNG; the transparent index gets alpha 0."""
    write_rgba_png(path, [[PALETTE[c] + (255,) if c != transparent else (0, 0, 0, 0)
                           for c in row] for row in img])


def smooth_rows(size, shapes_at, transparent, k=4):
    """The shapes painted at k times the size and each k-by-k block averaged, so that
    larger icons have smooth edges in the same colours."""
    big = canvas(size * k, size * k, transparent)
    paint(big, shapes_at(size), k)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            block = [big[y * k + j][x * k + i] for j in range(k) for i in range(k)]
            solid = [PALETTE[c] for c in block if c != transparent]
            if not solid:
                row.append((0, 0, 0, 0))
                continue
            mean = tuple(round(sum(p[n] for p in solid) / len(solid)) for n in range(3))
            row.append(mean + (round(255 * len(solid) / len(block)),))
        rows.append(row)
    return rows


def write_svg(path, size, shapes):
    """The same shapes as an SVG drawing on a size-by-size canvas."""
    def hex_colour(c):
        return "#%02x%02x%02x" % PALETTE[c]

    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
             'viewBox="0 0 %d %d">' % (size, size, size, size)]
    for kind, *args in shapes:
        if kind == "disc":
            cx, cy, r, colour = args
            lines.append('  <circle cx="%.4g" cy="%.4g" r="%.4g" fill="%s"/>'
                         % (cx, cy, r, hex_colour(colour)))
        else:
            cx, cy, r_out, r_in, colour = args
            lines.append('  <circle cx="%.4g" cy="%.4g" r="%.4g" fill="none" stroke="%s" '
                         'stroke-width="%.4g"/>'
                         % (cx, cy, (r_out + r_in) / 2, hex_colour(colour), r_out - r_in))
    lines.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def icon_shapes(size):
    """The icon's wheel on a size-by-size canvas: at 32 pixels, centre 16 and radius 15."""
    return wheel_shapes(size / 2, size / 2, size * 15 / 32)


# The sizes that desktops ask the hicolor theme for, besides the 32-pixel original.
THEME_SIZES = (16, 24, 48, 64, 128, 256)


def make_icon():
    img = canvas(32, 32, 16)  # 16: outside the wheel, transparent
    paint(img, icon_shapes(32))
    write_ico("../vek.ico", img, 16)
    write_png("../vek-controller.png", img, 16)


def make_theme_icons():
    """The same wheel, smoothed, at the theme's other sizes, and as an SVG drawing."""
    for size in THEME_SIZES:
        folder = "../icons/%dx%d" % (size, size)
        os.makedirs(folder, exist_ok=True)
        write_rgba_png(folder + "/vek-controller.png", smooth_rows(size, icon_shapes, 16))
    os.makedirs("../icons/scalable", exist_ok=True)
    write_svg("../icons/scalable/vek-controller.svg", 32, icon_shapes(32))


def letter_z(img, left, top, right, bottom, thick, colour):
    for y in range(top, bottom):
        for x in range(left, right):
            t = (y - top) / (bottom - top)
            diag_x = right - t * (right - left)
            if y < top + thick or y >= bottom - thick or abs(x - diag_x) < thick * 0.75:
                img[y][x] = colour


def make_mark():
    """The maker's mark: a badge in dark red, edged in white, with a white Z and a filter
    wheel. It fills its rectangle, as it is stretched over a small control."""
    img = canvas(185, 150, DARKRED)
    for y in range(150):
        for x in range(185):
            if 7 <= x < 178 and 7 <= y < 143 and not (13 <= x < 172 and 13 <= y < 137):
                img[y][x] = WHITE
    letter_z(img, 28, 30, 118, 120, 20, WHITE)
    wheel(img, 135, 97, 30)
    write_bmp("../maker-mark.bmp", img)


if __name__ == "__main__":
    make_mark()
    make_icon()
    make_theme_icons()
