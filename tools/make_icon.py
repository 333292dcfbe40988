#!/usr/bin/env python3
"""Writes app/lumbra.ico: 48, 32 and 16 pixels, each in 256 colours and 32-bit colour."""
import os
import struct

BACKGROUND = (40, 44, 70)
MARK = (240, 200, 90)
PALETTE = [(0, 0, 0), BACKGROUND, MARK] + [(0, 0, 0)] * 253


def colour(size, x, y):
    """A dark square with a light "L"; None where the icon is transparent."""
    cx, cy = (x + 0.5) / size, (y + 0.5) / size
    if not (0.06 < cx < 0.94 and 0.06 < cy < 0.94):
        return None
    mark = (0.28 < cx < 0.42 and 0.2 < cy < 0.8) or (0.28 < cx < 0.72 and 0.66 < cy < 0.8)
    return MARK if mark else BACKGROUND


def padded(row):
    return row + b"\0" * ((4 - len(row) % 4) % 4)


def image(size, bpp):
    xor, mask = b"", b""
    for y in range(size - 1, -1, -1):  # bitmaps are stored bottom-up
        row, bits, mask_row = b"", 0, b""
        for x in range(size):
            c = colour(size, x, y)
            if bpp == 32:
                row += bytes([c[2], c[1], c[0], 255]) if c else b"\0\0\0\0"
            else:
                row += bytes([PALETTE.index(c) if c else 0])
            bits = (bits << 1) | (0 if c else 1)
            if x % 8 == 7:
                mask_row += bytes([bits])
                bits = 0
        xor += padded(row)
        mask += padded(mask_row)
    colours = 256 if bpp == 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(xor) + len(mask), 0, 0, colours, 0)
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in PALETTE) if bpp == 8 else b""
    return header + palette + xor + mask


def main():
    images = [(size, bpp, image(size, bpp)) for size in (48, 32, 16) for bpp in (8, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, _, data in images)
    path = os.path.join(os.path.dirname(__file__), "..", "app", "lumbra.ico")
    with open(path, "wb") as icon:
        icon.write(out)


if __name__ == "__main__":
    main()
