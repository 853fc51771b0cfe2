#!/usr/bin/env python3
"""Draws the program's pictures: the icon (32x32, 16 colours, also as a PNG for the
desktop's icon theme) and the maker's mark (185x150, 4 bits per pixel, uncompressed).
Run from this folder; writes into ../."""
import math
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


def disc(img, cx, cy, r, colour):
    for y in range(len(img)):
        for x in range(len(img[0])):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                img[y][x] = colour


def ring(img, cx, cy, r_out, r_in, colour):
    for y in range(len(img)):
        for x in range(len(img[0])):
            d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            if r_in * r_in <= d <= r_out * r_out:
                img[y][x] = colour


def wheel(img, cx, cy, r):
    """A filter wheel: a grey disc with five coloured filters; the top one, in the light
    path, is ringed in white."""
    disc(img, cx, cy, r, GREY)
    ring(img, cx, cy, r, r - max(1, r / 12), BLACK)
    for i, colour in enumerate((RED, GREEN, BLUE, YELLOW, CYAN)):
        a = -math.pi / 2 + i * 2 * math.pi / 5
        fx, fy = cx + 0.58 * r * math.cos(a), cy + 0.58 * r * math.sin(a)
        disc(img, fx, fy, 0.27 * r, WHITE if i == 0 else BLACK)
        disc(img, fx, fy, 0.20 * r, colour)
    disc(img, cx, cy, 0.12 * r, BLACK)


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


def write_png(path, img, transparent):
    """An 8-bit RGBA PNG of a palette image; the transparent index gets alpha 0."""
    raw = b""
    for row in img:
        raw += b"\0"  # no filter
        for c in row:
            raw += bytes(PALETTE[c] + (255,)) if c != transparent else b"\0\0\0\0"

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", len(img[0]), len(img), 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def make_icon():
    img = canvas(32, 32, 16)  # 16: outside the wheel, transparent
    wheel(img, 16, 16, 15)
    write_ico("../vek.ico", img, 16)
    write_png("../vek-controller.png", img, 16)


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
