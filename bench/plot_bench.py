#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the benchmark as bar charts: one panel per case, a group of bars per
kernel, one bar per tool (bmpscale, the I/O floor and each peer), the
median time in ms on a logarithmic axis, so that equal ratios are equal
heights and the fast tools stay as readable as the slow ones.

    /usr/bin/python3 bench/plot_bench.py <results.csv> <chart.png> [--title TEXT]
        [--subtitle TEXT]

The subtitle says what the figures were measured on: by default this
machine's processor and the loop set the tool picks on it, right for a
chart drawn where the figures were measured (as all_figures.py does).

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


def measured_on():
    """This machine's processor and the loop set the tool picks on it."""
    model, flags = "an x86-64 processor", set()
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for line in cpuinfo:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                model = value.strip()
            elif key.strip() == "flags":
                flags = set(value.split())
    loops = "baseline"
    if "avx2" in flags:
        loops = "AVX2"
    if {"avx512f", "avx512bw", "avx512vl"} <= flags:
        loops = "AVX-512 VBMI" if "avx512vbmi" in flags else "AVX-512"
    return (f"{os.cpu_count()} cores of an {model}; bmpscale ran its {loops} loops; "
            "each tool on one thread")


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


def grid_values(low, high):
    """The 1, 2, 5 steps of each decade from `low` to `high`."""
    values = []
    for exponent in range(math.floor(math.log10(low)) - 1, math.ceil(math.log10(high)) + 1):
        for factor in (1, 2, 5):
            value = factor * 10.0 ** exponent
            if low * 0.999 <= value <= high * 1.001:
                values.append(value)
    return values


def draw_chart(cases, kernels, tools, times, title, subtitle):
    bar, bar_gap, group_gap = 9, 1, 18
    plot_height, pad, axis_width = 220, 14, 46
    title_font, label_font, small_font = font(16, True), font(13, True), font(11)
    widest = max(len(kernels[case]) for case in cases)
    group_width = len(tools) * (bar + bar_gap) + group_gap
    plot_width = widest * group_width
    legend_top = 42 + (20 if subtitle else 0)
    legend_height = 24 * math.ceil(len(tools) / 5)
    panel_height = 26 + plot_height + 34
    width = pad + axis_width + plot_width + pad
    height = legend_top + 2 + legend_height + len(cases) * (panel_height + pad) + pad
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    draw.text((pad, 12), title, font=title_font, fill=INK)
    if subtitle:
        draw.text((pad, 36), subtitle, font=small_font, fill=INK)

    colours = {tool: PALETTE[index % len(PALETTE)] for index, tool in enumerate(tools)}
    for index, tool in enumerate(tools):
        x = pad + (index % 5) * ((width - 2 * pad) // 5)
        y = legend_top + 24 * (index // 5)
        draw.rectangle([x, y + 3, x + 14, y + 15], fill=colours[tool])
        draw.text((x + 20, y + 1), tool, font=small_font, fill=INK)

    top = legend_top + 2 + legend_height
    for case in cases:
        draw.text((pad, top + 4), case, font=label_font, fill=INK)
        plot_top = top + 26
        plot_bottom = plot_top + plot_height
        left = pad + axis_width
        shown = [times[(case, k, t)] for k in kernels[case] for t in tools
                 if (case, k, t) in times]
        # From a grid line well below the fastest, so that its bar shows, to
        # the first at or above the slowest.
        fastest, slowest = max(min(shown), 1e-3), max(max(shown), 1e-3)
        steps = grid_values(fastest / 100, slowest * 10)
        low = max(v for v in steps if v <= fastest / 1.5)
        high = min(v for v in steps if v >= slowest)

        def height_of(ms):
            ms = min(max(ms, low), high)
            return math.log10(ms / low) / math.log10(high / low) * plot_height

        for value in grid_values(low, high):
            y = plot_bottom - height_of(value)
            draw.line([(left, y), (left + plot_width, y)], fill=GRID)
            draw.text((pad, y - 7), f"{value:g}", font=small_font, fill=MUTED)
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
                y = plot_bottom - max(height_of(ms), 1)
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
    parser.add_argument("--title", default="End-to-end time per kernel, median ms on a log scale "
                        "(lower is faster)")
    parser.add_argument("--subtitle",
                        help="what the figures were measured on (default: this machine)")
    parser.add_argument("--table", default="files",
                        help="the rows of this table, when the CSV has a column `table`")
    args = parser.parse_args()
    cases, kernels, tools, times = read_results(args.results, args.table)
    subtitle = measured_on() if args.subtitle is None else args.subtitle
    chart = draw_chart(cases, kernels, tools, times, args.title, subtitle)
    chart.save(args.chart, format="PNG", optimize=True)
    print(f"wrote {args.chart}")


if __name__ == "__main__":
    main()
