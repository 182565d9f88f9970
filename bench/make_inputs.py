#!/usr/bin/env python3
"""Write the photo-like 24-bit bitmaps that the benchmark resizes.

Each image mixes what makes photographs cost what they cost: smooth
gradients (sky, skin), sharp edges (buildings, silhouettes) and sensor
noise, so that no kernel meets a flat or trivially repetitive picture.
The seed is fixed: the same command always writes the same bytes.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bmpfile  # noqa: E402  (found through the path above)

SIZES = [(3000, 2000), (6000, 4000), (4000, 3000)]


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default="bench-data", help="directory to write into")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--force", action="store_true", help="rewrite existing files")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for i, (w, h) in enumerate(SIZES):
        path = os.path.join(args.out, input_name(w, h))
        if os.path.exists(path) and not args.force:
            print(f"{path} exists")
            continue
        # 2835 pixels per metre (72 dpi) in the header, as always written.
        bmpfile.write(path, make_picture(w, h, args.seed + i).tobytes(), w, h,
                      pixels_per_metre=2835)
        print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
