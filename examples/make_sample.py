#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Converts a photograph to the 24-bit bitmap bundled as examples/sample.bmp.

Usage: make_sample.py [input.png] [output.bmp]

The default input is the "chelsea" photograph that Debian's python3-skimage
package ships (CC0, by Stefan van der Walt). The bitmap is written by the
project's own tools/bmpfile.py with the classic 14 + 40 byte header, bottom
row first, so that its layout does not depend on what a library's BMP writer
prefers.
"""
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bmpfile  # noqa: E402  (found through the path above)

DEFAULT_INPUT = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png"


def write_bitmap(image, path):
    image = image.convert("RGB")
    width, height = image.size
    with open(path, "wb") as out:
        out.write(bmpfile.encode(image.tobytes(), width, height))


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_INPUT
    target = sys.argv[2] if len(sys.argv) > 2 else "sample.bmp"
    write_bitmap(Image.open(source), target)


if __name__ == "__main__":
    main()
