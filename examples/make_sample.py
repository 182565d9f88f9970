#!/usr/bin/env python3
"""Converts a photograph to the 24-bit bitmap bundled as examples/sample.bmp.

Usage: make_sample.py [input.png] [output.bmp]

The default input is the "chelsea" photograph that Debian's python3-skimage
package ships (CC0, by Stefan van der Walt). The bitmap is written by hand
with the classic 14 + 40 byte header, bottom row first, so that its layout
does not depend on what a library's BMP writer prefers.
"""
import struct
import sys

from PIL import Image

DEFAULT_INPUT = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png"


def write_bitmap(image, path):
    image = image.convert("RGB")
    width, height = image.size
    pad = width % 4
    row_size = width * 3 + pad
    data = image.tobytes()
    with open(path, "wb") as out:
        out.write(b"BM")
        out.write(struct.pack("<IHHI", 54 + row_size * height, 0, 0, 54))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0,
                              row_size * height, 0, 0, 0, 0))
        for y in range(height - 1, -1, -1):
            row = data[y * width * 3:(y + 1) * width * 3]
            # Pixels are stored blue, green, red.
            swapped = bytearray(row)
            swapped[0::3], swapped[2::3] = row[2::3], row[0::3]
            out.write(swapped)
            out.write(b"\0" * pad)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_INPUT
    target = sys.argv[2] if len(sys.argv) > 2 else "sample.bmp"
    write_bitmap(Image.open(source), target)


if __name__ == "__main__":
    main()
