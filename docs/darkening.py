#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How much darker each kernel leaves a picture, as determinism.md states it.

For each kernel the tool rescales the source to 3/2, 2, 3, 2/3 and 1/3 of
its width and height (each rounded to the nearest pixel, halves up). The
darkening at one scale is the mean of every byte of the output's pixels
(red, green and blue alike, padding left out) minus the same mean of the
source; the kernel's figure is the plain mean of its five darkenings, with
the smallest and the largest beside it.

    python3 docs/darkening.py [--tool bmpscale] [source.bmp]

The source defaults to examples/sample.bmp. The output is the same on every
processor, since the tool's bytes are.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

SCALES = [Fraction(3, 2), Fraction(2), Fraction(3), Fraction(2, 3), Fraction(1, 3)]
KERNELS = ["nearest", "average", "bilinear", "bicubic", "Mitchell-Netravali", "Cardinal",
           "B-spline", "Lanczos", "Lanczos-2", "Lanczos-3", "Lanczos-4", "Lanczos-5",
           "Catmull-Rom", "Gaussian"]


def pixel_mean(path):
    """The size of a 24-bit bitmap and the mean of its pixel bytes."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    height = abs(height)  # top-down files store a negative height
    stride = (width * 3 + 3) // 4 * 4
    total = sum(sum(data[offset + y * stride:offset + y * stride + width * 3])
                for y in range(height))
    return width, height, total / (width * height * 3)


def scaled(size, scale):
    return int(size * scale + Fraction(1, 2))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", nargs="?",
                        default=os.path.join(here, "..", "examples", "sample.bmp"))
    parser.add_argument("--tool", default="bmpscale")
    args = parser.parse_args()

    width, height, source_mean = pixel_mean(args.source)
    with tempfile.TemporaryDirectory() as scratch:
        destination = os.path.join(scratch, "out.bmp")
        for number, name in enumerate(KERNELS, start=1):
            darkenings = []
            for scale in SCALES:
                run = subprocess.run(
                    [args.tool, "--src", args.source, "--dst", destination,
                     "--width", str(scaled(width, scale)),
                     "--height", str(scaled(height, scale)), "--kernel", str(number)],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
                if run.returncode != 0:
                    sys.exit(f"bmpscale failed (kernel {number}):\n{run.stdout}")
                darkenings.append(pixel_mean(destination)[2] - source_mean)
            mean = sum(darkenings) / len(darkenings)
            print(f"{number:2} {name:18} {mean:+.2f} ({min(darkenings):+.2f} to "
                  f"{max(darkenings):+.2f})")


if __name__ == "__main__":
    main()
