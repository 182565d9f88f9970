#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Write the photo-like 24-bit bitmaps that the benchmark resizes.

Each image mixes what makes photographs cost what they cost: smooth
gradients (sky, skin), sharp edges (buildings, silhouettes) and sensor
noise, so that no kernel meets a flat or trivially repetitive picture.
The seed is fixed: the same command always writes the same bytes.

With --large it also writes a 24000×16000 bitmap (1.15 GB), the 3000×2000
picture tiled 8 × 8 without resampling, streamed to the file a band at a
time.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bmpfile  # noqa: E402  (found through the path above)

SIZES = [(3000, 2000), (6000, 4000), (4000, 3000), (64, 100000)]
LARGE = (24000, 16000)
TILE = SIZES[0]  # the picture the large one repeats
PIXELS_PER_METRE = 2835  # 72 dpi in the header, as always written


def input_name(width, height):
    return f"photo_{width}x{height}.bmp"


def make_picture(width, height, seed):
    rng = np.random.default_rng(seed)
    y = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None]
    x = np.linspace(0.0, 1.0, width, dtype=np.float32)[None, :]
    img = np.empty((height, width, 3), dtype=np.float32)
    for c in range(3):
        # A few broad waves of random direction and phase: the smooth part.
        base = np.full((height, width), 40.0 + 60.0 * c, dtype=np.float32)
        for _ in range(4):
            fx, fy = rng.uniform(0.3, 3.0, 2)
            phase = rng.uniform(0, 2 * np.pi)
            amp = rng.uniform(15, 45)
            base += amp * np.sin(2 * np.pi * (fx * x + fy * y) + phase)
        img[:, :, c] = base
    # Hard-edged shapes with their own flat-ish colours: the edges.
    yy = np.arange(height, dtype=np.float32)[:, None]
    xx = np.arange(width, dtype=np.float32)[None, :]
    for _ in range(40):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        rx, ry = rng.uniform(0.02, 0.15) * width, rng.uniform(0.02, 0.15) * height
        colour = rng.uniform(0, 255, 3).astype(np.float32)
        if rng.random() < 0.5:
            mask = ((xx - cx) / rx) ** 2 + ((yy - cy) / ry) ** 2 <= 1.0
        else:
            mask = (np.abs(xx - cx) <= rx) & (np.abs(yy - cy) <= ry)
        img[mask] = 0.35 * img[mask] + 0.65 * colour
    # Fine texture and sensor noise.
    img += rng.normal(0.0, 6.0, size=img.shape).astype(np.float32)
    return np.clip(img, 0, 255).astype(np.uint8)


def write_tiled(path, tile, width, height):
    """The tile repeated across and down, written one band of tile rows at a
    time (width × tile height pixels, not the whole image). The tile's
    height divides the image's, so the file's bottom-up rows tile the same
    way as the picture's."""
    th, tw, _ = tile.shape
    assert width % tw == 0 and height % th == 0 and bmpfile.row_padding(tw) == 0
    stored = np.frombuffer(bmpfile.rows(tile.tobytes(), tw, th), np.uint8).reshape(th, tw * 3)
    band = np.tile(stored, (1, width // tw))
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(bmpfile.headers(width, height, bmpfile.row_size(width) * height,
                                  pixels_per_metre=PIXELS_PER_METRE))
        for _ in range(height // th):
            out.write(band.data)
    os.replace(temporary, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default="bench-data", help="directory to write into")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--force", action="store_true", help="rewrite existing files")
    ap.add_argument("--large", action="store_true",
                    help=f"also write the {LARGE[0]}x{LARGE[1]} tiled picture (1.15 GB)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for i, (w, h) in enumerate(SIZES):
        path = os.path.join(args.out, input_name(w, h))
        if os.path.exists(path) and not args.force:
            print(f"{path} exists")
            continue
        bmpfile.write(path, make_picture(w, h, args.seed + i).tobytes(), w, h,
                      pixels_per_metre=PIXELS_PER_METRE)
        print(f"wrote {path}")
    if args.large:
        path = os.path.join(args.out, input_name(*LARGE))
        if os.path.exists(path) and not args.force:
            print(f"{path} exists")
        else:
            write_tiled(path, make_picture(*TILE, args.seed + SIZES.index(TILE)), *LARGE)
            print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
