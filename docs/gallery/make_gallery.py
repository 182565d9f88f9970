#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Regenerates the kernel gallery of the README from the built tool.

    /usr/bin/python3 docs/gallery/make_gallery.py <path to bmpscale> [output dir]

Every resampled pixel comes from running bmpscale on BMP files, written by
tools/bmpfile.py; Pillow only draws the test chart, crops the sample photo,
reads the results and lays the pictures out (Debian: python3-pil,
python3-numpy). Writes into docs/gallery/ by default, or the directory given:

  chart.png           the generated test chart (zone plate and hard edges)
  kernels-chart.png   every kernel on the chart: a crop enlarged 4x, the
                      whole chart reduced to 1/3
  kernels-photo.png   the same for the sample photograph
  weights.png         each kernel's weight over distance, measured with the
                      tool, when enlarging 4x and when reducing to 1/3
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import bmpfile  # noqa: E402  (found through the path above)

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "examples", "sample.bmp")

KERNELS = [
    (1, "nearest"),
    (2, "average"),
    (3, "bilinear (default)"),
    (4, "bicubic"),
    (5, "Mitchell-Netravali"),
    (6, "Cardinal"),
    (7, "B-spline"),
    (8, "Lanczos (radius 1)"),
    (9, "Lanczos-2"),
    (10, "Lanczos-3"),
    (11, "Lanczos-4"),
    (12, "Lanczos-5"),
    (13, "Catmull-Rom"),
    (14, "Gaussian"),
]

# The kernels in the groups of the README's guide to choosing one.
GROUPS = [
    ("Reducing: widen with the reduction", [2, 14]),
    ("The default", [3]),
    ("Enlarging, sharpest, with ringing", [9, 10, 11, 12]),
    ("Enlarging, crisp, without ringing", [13, 6, 4]),
    ("Enlarging, soft", [7, 5]),
    ("Enlarging, blocky", [1, 8]),
]
assert sorted(k for _, ks in GROUPS for k in ks) == [k for k, _ in KERNELS]

ENLARGE_CROP = 40      # source side of the enlarged crop
ENLARGE_FACTOR = 4     # 40 -> 160
REDUCE_SOURCE = 240    # source side of the reduced picture
REDUCE_TARGET = 80     # 240 -> 80, one third
TILE = 160             # side of every picture in the gallery
BACKGROUND = (255, 255, 255)
INK = (32, 32, 32)


def font(size, bold=False):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    for directory in ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu"):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


class Tool:
    """Runs bmpscale on images in a scratch directory."""

    def __init__(self, path, scratch):
        self.path = path
        self.scratch = scratch

    def resample(self, image, width, height, kernel):
        source = os.path.join(self.scratch, "source.bmp")
        destination = os.path.join(self.scratch, "destination.bmp")
        rgb = image.convert("RGB")
        bmpfile.write(source, rgb.tobytes(), rgb.width, rgb.height)
        run = subprocess.run(
            [self.path, "--src", source, "--dst", destination,
             "--width", str(width), "--height", str(height), "--kernel", str(kernel)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        if run.returncode != 0:
            sys.exit(f"bmpscale failed (kernel {kernel}):\n{run.stdout}")
        with Image.open(destination) as result:
            return result.convert("RGB")


def make_chart():
    """A zone plate (frequency rising to the pixel limit at its rim) with hard
    edges in the corners: black and white steps, a slanted edge, one- and
    two-pixel lines, and a red-blue edge."""
    size = REDUCE_SOURCE
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    centre = (size - 1) / 2.0
    r2 = (x - centre) ** 2 + (y - centre) ** 2
    radius = size / 2.0
    # Local frequency k * r / pi cycles per pixel reaches 0.5 at the rim.
    k = 0.5 * math.pi / radius
    plate = 127.5 + 127.5 * np.cos(k * r2)
    grey = np.where(r2 <= radius * radius, plate, 128.0)
    rgb = np.repeat(grey[:, :, None], 3, axis=2)

    # Top-left corner, the part that is enlarged: a slanted black-white edge,
    # a white line of one pixel and one of two pixels, a red-blue edge.
    corner = np.zeros((ENLARGE_CROP, ENLARGE_CROP, 3))
    cy, cx = np.mgrid[0:ENLARGE_CROP, 0:ENLARGE_CROP]
    corner[cx > 14 + (cy - 20) * 0.15] = 255.0
    corner[:, 4] = 255.0
    corner[:, 8:10] = 255.0
    lower = cy >= 28
    corner[lower & (cx < 24)] = (200, 30, 30)
    corner[lower & (cx >= 24)] = (30, 60, 200)
    rgb[0:ENLARGE_CROP, 0:ENLARGE_CROP] = corner

    # Bottom-right corner: bars of 1 to 4 pixels for the reductions.
    bars = np.zeros((48, 48, 3))
    column = 2
    for width in (1, 1, 2, 2, 3, 3, 4, 4):
        bars[4:44, column:column + width] = 255.0
        column += 2 * width
    rgb[size - 48:, size - 48:] = bars
    return Image.fromarray(np.clip(rgb + 0.5, 0, 255).astype(np.uint8), "RGB")


def photo_sources():
    with Image.open(SAMPLE) as sample:
        sample = sample.convert("RGB")
    # The nose for enlarging: the hard edge of the nose and the nostril
    # against fine white fur. Eye to whiskers for reducing.
    enlarge = sample.crop((228, 222, 228 + ENLARGE_CROP, 222 + ENLARGE_CROP))
    reduce = sample.crop((30, 60, 30 + REDUCE_SOURCE, 60 + REDUCE_SOURCE))
    return enlarge, reduce


def kernel_grid(tool, title, enlarge_source, reduce_source):
    """The kernels group by group, two cells a row; each cell shows the
    enlarged crop and the reduction (replicated 2x so that its pixels stay
    visible)."""
    names = dict(KERNELS)
    label_font = font(13, bold=True)
    group_font = font(14, bold=True)
    title_font = font(15, bold=True)
    note_font = font(12)
    gap, label_height, group_height, pad = 4, 20, 26, 12
    cell_width = 2 * TILE + gap
    cell_height = label_height + TILE + pad
    header = 58
    columns = 2
    rows = sum((len(kernels) + columns - 1) // columns for _, kernels in GROUPS)
    width = pad + columns * (cell_width + pad)
    height = header + len(GROUPS) * group_height + rows * cell_height + pad
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    draw.text((pad, 10), title, font=title_font, fill=INK)
    draw.text((pad, 32),
              f"left: {ENLARGE_CROP}x{ENLARGE_CROP} crop enlarged {ENLARGE_FACTOR}x;  "
              f"right: {REDUCE_SOURCE}x{REDUCE_SOURCE} reduced to "
              f"{REDUCE_TARGET}x{REDUCE_TARGET}, shown at 2x",
              font=note_font, fill=INK)
    side = ENLARGE_CROP * ENLARGE_FACTOR
    top = header
    for group, kernels in GROUPS:
        draw.line([(pad, top + 2), (width - pad, top + 2)], fill=(190, 190, 190))
        draw.text((pad, top + 6), group, font=group_font, fill=(90, 60, 20))
        top += group_height
        for index, kernel in enumerate(kernels):
            column = index % columns
            left = pad + column * (cell_width + pad)
            draw.text((left, top + 2), f"{kernel}  {names[kernel]}", font=label_font, fill=INK)
            enlarged = tool.resample(enlarge_source, side, side, kernel)
            reduced = tool.resample(reduce_source, REDUCE_TARGET, REDUCE_TARGET, kernel)
            shown = reduced.resize((TILE, TILE), Image.NEAREST)
            sheet.paste(enlarged, (left, top + label_height))
            sheet.paste(shown, (left + TILE + gap, top + label_height))
            if column == columns - 1 or index == len(kernels) - 1:
                top += cell_height
    return sheet


# The weight profile: a row of mid-dark grey with a bright pixel every
# COMB_PERIOD columns, resampled by the tool. Each output pixel is
# background + (peak - background) x (the normalised weight of the bright tap
# at its distance), as long as only one bright pixel is in reach. Scale
# factors slightly off 1/4 and 3 make the output positions sweep every
# fraction of a pixel. The grey background leaves room for negative lobes.
COMB_PERIOD = 16
COMB_BACKGROUND = 64
COMB_PEAK = 255


def measure_profile(tool, kernel, source_width, destination_width):
    row = np.full((1, source_width, 3), COMB_BACKGROUND, np.uint8)
    row[0, COMB_PERIOD::COMB_PERIOD] = COMB_PEAK
    result = np.asarray(tool.resample(Image.fromarray(row, "RGB"),
                                      destination_width, 1, kernel))[0, :, 0]
    # Positions as the tool forms them: single precision, corner to corner.
    scale = np.float32((np.float32(source_width) - np.float32(1.0))
                       / np.float32(destination_width - 1))
    positions = np.arange(destination_width, dtype=np.float32) * scale
    nearest = np.round(positions / COMB_PERIOD) * COMB_PERIOD
    usable = (nearest >= COMB_PERIOD) & (nearest <= source_width - 1 - COMB_PERIOD)
    offsets = (nearest - positions)[usable].astype(np.float64)
    weights = (result[usable].astype(np.float64) - COMB_BACKGROUND) / (
        COMB_PEAK - COMB_BACKGROUND)
    order = np.argsort(offsets, kind="stable")
    return offsets[order], weights[order]


def weight_plots(tool):
    # 401 -> 1608: scale 400/1607, about 1/4. 3001 -> 1000: scale 3000/999.
    # The reduction is drawn thinner on top: where a kernel keeps its width
    # in source pixels, the two curves coincide.
    cases = [((401, 1608), (220, 90, 60), 4, "enlarging 4x"),
             ((3001, 1000), (30, 70, 190), 2, "reducing to 1/3")]
    upscale = 2  # drawn large, then reduced, for smooth lines
    panel_w, panel_h = 226, 150
    columns = 4
    rows = math.ceil((len(KERNELS) + 1) / columns)
    pad = 10
    width = pad + columns * (panel_w + pad)
    height = pad + rows * (panel_h + pad)
    sheet = Image.new("RGB", (width * upscale, height * upscale), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    label_font = font(13 * upscale, bold=True)
    tick_font = font(10 * upscale)
    x_range, y_range = (-6.0, 6.0), (-0.3, 1.1)

    def panel_origin(index):
        column, row = index % columns, index // columns
        return (pad + column * (panel_w + pad)) * upscale, (pad + row * (panel_h + pad)) * upscale

    plot_left, plot_top, plot_right, plot_bottom = 8, 22, panel_w - 8, panel_h - 20

    def to_pixel(ox, oy, u, v):
        px = plot_left + (u - x_range[0]) / (x_range[1] - x_range[0]) * (plot_right - plot_left)
        py = plot_bottom - (v - y_range[0]) / (y_range[1] - y_range[0]) * (plot_bottom - plot_top)
        return ox + px * upscale, oy + py * upscale

    for index, (kernel, name) in enumerate(KERNELS):
        ox, oy = panel_origin(index)
        draw.rectangle([ox, oy, ox + panel_w * upscale - 1, oy + panel_h * upscale - 1],
                       outline=(200, 200, 200), width=upscale)
        draw.text((ox + 8 * upscale, oy + 4 * upscale), f"{kernel}  {name}",
                  font=label_font, fill=INK)
        for u in range(int(x_range[0]), int(x_range[1]) + 1):
            a = to_pixel(ox, oy, u, y_range[0])
            b = to_pixel(ox, oy, u, y_range[1])
            shade = (170, 170, 170) if u == 0 else (228, 228, 228)
            draw.line([a, b], fill=shade, width=upscale)
            if u % 2 == 0:
                draw.text((a[0] - 4 * upscale, a[1] + 2 * upscale), str(u),
                          font=tick_font, fill=(110, 110, 110))
        for v, shade in ((0.0, (150, 150, 150)), (1.0, (228, 228, 228))):
            a = to_pixel(ox, oy, x_range[0], v)
            draw.line([a, to_pixel(ox, oy, x_range[1], v)], fill=shade, width=upscale)
            draw.text((a[0] + 2 * upscale, a[1] - 12 * upscale), str(int(v)),
                      font=tick_font, fill=(110, 110, 110))
        for (source_width, destination_width), colour, thickness, _ in cases:
            offsets, weights = measure_profile(tool, kernel, source_width, destination_width)
            inside = (offsets >= x_range[0]) & (offsets <= x_range[1])
            points = [to_pixel(ox, oy, u, v) for u, v in zip(offsets[inside], weights[inside])]
            draw.line(points, fill=colour, width=thickness * upscale, joint="curve")

    # Legend in the last panel.
    ox, oy = panel_origin(len(KERNELS))
    draw.text((ox + 8 * upscale, oy + 8 * upscale), "weight of a source pixel",
              font=label_font, fill=INK)
    draw.text((ox + 8 * upscale, oy + 26 * upscale), "over its distance from the",
              font=label_font, fill=INK)
    draw.text((ox + 8 * upscale, oy + 44 * upscale), "sample (source pixels)",
              font=label_font, fill=INK)
    for line, (_, colour, thickness, text) in enumerate(cases):
        y = oy + (76 + 22 * line) * upscale
        draw.line([(ox + 10 * upscale, y), (ox + 40 * upscale, y)], fill=colour, width=thickness * upscale)
        draw.text((ox + 48 * upscale, y - 8 * upscale), text, font=label_font, fill=INK)
    draw.text((ox + 8 * upscale, oy + 122 * upscale), "measured with the tool",
              font=tick_font, fill=(110, 110, 110))
    return sheet.resize((width, height), Image.LANCZOS)


def save_png(image, path):
    image.save(path, format="PNG", optimize=True)
    print(f"wrote {path} ({os.path.getsize(path) // 1024} KiB)")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tool_path = os.path.abspath(sys.argv[1])
    output = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else HERE
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        tool = Tool(tool_path, scratch)
        chart = make_chart()
        save_png(chart, os.path.join(output, "chart.png"))
        save_png(kernel_grid(tool, "Test chart: zone plate and hard edges",
                             chart.crop((0, 0, ENLARGE_CROP, ENLARGE_CROP)), chart),
                 os.path.join(output, "kernels-chart.png"))
        enlarge, reduce = photo_sources()
        save_png(kernel_grid(tool, "Sample photograph", enlarge, reduce),
                 os.path.join(output, "kernels-photo.png"))
        save_png(weight_plots(tool), os.path.join(output, "weights.png"))


if __name__ == "__main__":
    main()
