#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the benchmark as bar charts: one panel per case, a group of bars per
kernel, one bar per tool (bmpscale, the I/O floor and each peer), the
median time in ms.

    /usr/bin/python3 bench/plot_bench.py <results.csv> <chart.png> [--title TEXT]

The CSV has a header line and the columns case,kernel,tool,ms (further
columns are ignored), as run_bench.py --csv writes it; rows appear in the
order they are to be drawn, a missing or empty ms is a tool without that
kernel (or one that refused the case). When there is a column `table`, only
the rows of one table are drawn (--table, default `files`: the
single-threaded runs). Cases, kernels and tools
are drawn in the order of their first appearance. Needs Pillow (Debian:
python3-pil).
"""

import argparse
import csv
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

BACKGROUND = (255, 255, 255)
INK = (32, 32, 32)
GRID = (225, 225, 225)
MUTED = (110, 110, 110)
# bmpscale first and strongest; the I/O floor grey; then the peers.
PALETTE = [(200, 70, 40), (150, 150, 150), (40, 90, 170), (90, 160, 210), (60, 150, 80),
           (150, 200, 110), (140, 90, 170), (200, 150, 60), (120, 120, 60), (60, 60, 60)]


def font(size, bold=False):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    for directory in ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu"):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def read_results(path, table):
    """Returns (cases, kernels per case, tools, {(case, kernel, tool): ms})."""
    cases, kernels, tools, times = [], {}, [], {}
    with open(path, newline="", encoding="utf-8") as stream:
        reader = csv.DictReader(stream)
        missing = {"case", "kernel", "tool", "ms"} - set(reader.fieldnames or [])
        if missing:
            sys.exit(f"{path}: missing columns {', '.join(sorted(missing))}")
        for row in reader:
            if "table" in row and row["table"] != table:
                continue
            case, kernel, tool = row["case"], row["kernel"], row["tool"]
            if not case or not kernel or not tool:
                sys.exit(f"{path}: line {reader.line_num} lacks its case, kernel or tool")
            if case not in kernels:
                cases.append(case)
                kernels[case] = []
            if kernel not in kernels[case]:
                kernels[case].append(kernel)
            if tool not in tools:
                tools.append(tool)
            text = (row["ms"] or "").strip()
            if text and text not in ("-", "—"):
                times[(case, kernel, tool)] = float(text)
    if not times:
        sys.exit(f"{path}: no times")
    # bmpscale leads wherever it is in the file.
    tools.sort(key=lambda tool: 0 if tool == "bmpscale" else 1)
    return cases, kernels, tools, times


def nice_step(top):
    """A round grid step giving 4 to 8 lines up to `top`."""
    raw = top / 6.0
    magnitude = 10 ** math.floor(math.log10(raw))
    for factor in (1, 2, 2.5, 5, 10):
        if raw <= factor * magnitude:
            return factor * magnitude
    return 10 * magnitude


def draw_chart(cases, kernels, tools, times, title):
    bar, bar_gap, group_gap = 9, 1, 18
    plot_height, pad, axis_width = 220, 14, 46
    title_font, label_font, small_font = font(16, True), font(13, True), font(11)
    widest = max(len(kernels[case]) for case in cases)
    group_width = len(tools) * (bar + bar_gap) + group_gap
    plot_width = widest * group_width
    legend_height = 24 * math.ceil(len(tools) / 5)
    panel_height = 26 + plot_height + 34
    width = pad + axis_width + plot_width + pad
    height = 44 + legend_height + len(cases) * (panel_height + pad) + pad
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    draw.text((pad, 12), title, font=title_font, fill=INK)

    colours = {tool: PALETTE[index % len(PALETTE)] for index, tool in enumerate(tools)}
    for index, tool in enumerate(tools):
        x = pad + (index % 5) * ((width - 2 * pad) // 5)
        y = 42 + 24 * (index // 5)
        draw.rectangle([x, y + 3, x + 14, y + 15], fill=colours[tool])
        draw.text((x + 20, y + 1), tool, font=small_font, fill=INK)

    top = 44 + legend_height
    for case in cases:
        draw.text((pad, top + 4), case, font=label_font, fill=INK)
        plot_top = top + 26
        plot_bottom = plot_top + plot_height
        left = pad + axis_width
        highest = max(times.get((case, k, t), 0.0) for k in kernels[case] for t in tools)
        step = nice_step(highest)
        scale_top = step * math.ceil(highest / step)
        value = 0.0
        while value <= scale_top + 1e-9:
            y = plot_bottom - value / scale_top * plot_height
            draw.line([(left, y), (left + plot_width, y)], fill=GRID)
            draw.text((pad, y - 7), f"{value:g}", font=small_font, fill=MUTED)
            value += step
        for group, kernel in enumerate(kernels[case]):
            x0 = left + group * group_width + group_gap // 2
            for index, tool in enumerate(tools):
                x = x0 + index * (bar + bar_gap)
                ms = times.get((case, kernel, tool))
                if ms is None:
                    # No such kernel: a small mark on the axis.
                    draw.line([(x + 2, plot_bottom - 3), (x + bar - 2, plot_bottom - 3)],
                              fill=MUTED)
                    continue
                y = plot_bottom - ms / scale_top * plot_height
                draw.rectangle([x, y, x + bar - 1, plot_bottom], fill=colours[tool])
            label_width = draw.textlength(kernel, font=small_font)
            centre = x0 + (len(tools) * (bar + bar_gap)) / 2
            draw.text((centre - label_width / 2, plot_bottom + 6), kernel, font=small_font,
                      fill=INK)
        draw.line([(left, plot_bottom), (left + plot_width, plot_bottom)], fill=INK)
        top += panel_height + pad
    return sheet


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", help="CSV with the columns case,kernel,tool,ms")
    parser.add_argument("chart", help="PNG file to write")
    parser.add_argument("--title", default="End-to-end time per kernel, median ms (lower is faster)")
    parser.add_argument("--table", default="files",
                        help="the rows of this table, when the CSV has a column `table`")
    args = parser.parse_args()
    cases, kernels, tools, times = read_results(args.results, args.table)
    draw_chart(cases, kernels, tools, times, args.title).save(args.chart, format="PNG",
                                                               optimize=True)
    print(f"wrote {args.chart}")


if __name__ == "__main__":
    main()
