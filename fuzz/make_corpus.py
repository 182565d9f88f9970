#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets.

Usage: make_corpus.py OUTPUT_DIRECTORY

Creates one directory per target (fuzz_bitmap_loader, fuzz_command_line,
fuzz_engine_vs_per_pixel, fuzz_file_vs_whole_image) under OUTPUT_DIRECTORY,
each filled with seed inputs made here from scratch: nothing is downloaded.
The seeds give the fuzzer a head start on the shapes that matter; the fuzzer
finds the rest.
"""

import os
import random
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bmpfile  # noqa: E402  (found through the path above)


# --- bitmap files ---------------------------------------------------------

def bitmap(width, height, bit_count=24, info_size=40, off_bits=None,
           extra_header=b"", gap=b"", trailing=b"", rows=None, pixel_seed=1,
           magic=b"BM"):
    """A bitmap file; height < 0 stores the rows top-down. `rows` overrides
    the number of stored rows (fewer than the header claims, say)."""
    stored = abs(height) if rows is None else rows
    header_end = 54 + len(extra_header)
    if off_bits is None:
        off_bits = header_end + len(gap)
    rng = random.Random(pixel_seed)
    data = bytearray()
    for _ in range(stored):
        data += bytes(rng.randrange(256) for _ in range(width * 3))
        data += bytes(bmpfile.row_padding(width))
    size = header_end + len(gap) + len(data)
    return (bmpfile.headers(width, height, len(data), file_size=size,
                            off_bits=off_bits, info_size=info_size,
                            bit_count=bit_count, magic=magic)
            + extra_header + gap + bytes(data) + trailing)


def bitmap_raw_size(width_bits, height_bits, bit_count=24, payload=b""):
    """A header with width and height given as raw 32-bit patterns."""
    return bmpfile.headers(width_bits, height_bits, 0,
                           file_size=bmpfile.HEADERS_SIZE + len(payload),
                           bit_count=bit_count) + payload


def loader_seeds():
    seeds = {}
    # Valid files of every pad length, both row orders.
    for width in range(1, 10):
        for height in (1, 2, 3):
            seeds[f"valid-w{width}-h{height}"] = bitmap(width, height)
            seeds[f"topdown-w{width}-h{height}"] = bitmap(width, -height)
    seeds["valid-w33-h5"] = bitmap(33, 5)
    seeds["valid-w64-h2-nopad"] = bitmap(64, 2)
    # Longer info headers (V4 and V5 sizes) and gaps before the rows.
    for info_size in (12, 52, 56, 108, 124):
        extra = bytes(range(max(0, info_size - 40)))
        seeds[f"infosize-{info_size}"] = bitmap(3, 2, info_size=info_size,
                                                extra_header=extra)
    for gap in (1, 2, 3, 4, 7, 64):
        seeds[f"offbits-gap-{gap}"] = bitmap(5, 2, gap=bytes([0xAA]) * gap)
    seeds["offbits-below-54"] = bitmap(3, 2, off_bits=10)
    seeds["offbits-past-end"] = bitmap(3, 2, off_bits=0xFFFFFFF0)
    seeds["offbits-zero"] = bitmap(3, 2, off_bits=0)
    # Every bit count that appears in practice and a few that do not.
    for bits in (0, 1, 2, 4, 8, 15, 16, 23, 25, 32, 48, 64, 0xFFFF):
        seeds[f"bitcount-{bits}"] = bitmap(3, 2, bit_count=bits)
    # Header fields that the decoder does not examine.
    seeds["magic-not-bm"] = bitmap(3, 2, magic=b"XX")
    seeds["trailing-bytes"] = bitmap(3, 2, trailing=b"\x01\x02\x03\x04\x05")
    # Truncations at every byte boundary of two small files, so each field,
    # row and pad byte is cut once.
    for name, whole in (("w3-h2", bitmap(3, 2)), ("w2-h3-topdown", bitmap(2, -3))):
        for length in range(len(whole)):
            seeds[f"truncated-{name}-at-{length}"] = whole[:length]
    # Fewer rows than the header claims, by a little and by a lot.
    seeds["rows-missing-one"] = bitmap(4, 5, rows=4)
    seeds["rows-missing-all"] = bitmap(4, 5, rows=0)
    seeds["claims-huge-few-rows"] = bitmap(5, 0x00100000, rows=2)
    # Sizes at the edges: zero, top bits set, products past 32 bits.
    for name, width, height in (
            ("w0-h4", 0, 4), ("w4-h0", 4, 0), ("w0-h0", 0, 0),
            ("w-neg", 0x80000000, 2), ("w-max", 0xFFFFFFFF, 1),
            ("h-neg-one", 3, 0xFFFFFFFF), ("h-most-negative", 3, 0x80000000),
            ("w-big", 0x7FFFFFFF, 1), ("h-big", 1, 0x7FFFFFFF),
            ("product-over-32bits", 0x10000, 0x10000),
            ("product-over-63bits", 0x7FFFFFFF, 0x7FFFFFFF)):
        seeds[f"size-{name}"] = bitmap_raw_size(width, height,
                                                payload=bytes(range(48)))
    return seeds


# --- argument vectors -------------------------------------------------------

# The files that fuzz_command_line puts in its working directory.
SOURCES = ["a.bmp", "t.bmp", "p.bmp", "q.bmp", "z.bmp", "c.bmp", "e.bmp",
           "dir", "missing.bmp"]


def command_line_seeds():
    vectors = [
        [],
        [""],
        ["x"],
        ["--help"],
        ["-h"],
        ["--src"],
        ["--src", "a.bmp", "--dst"],
        ["--src", "a.bmp", "--dst", "o.bmp"],
        ["-", "--", "---src", "a.bmp", "--Src", "a.bmp"],
        ["x.bmp", "dog.bmp", "o.bmp", "--src", "a.bmp", "-w", "4", "-h", "4"],
        ["--dst", "-w", "--src", "a.bmp", "-w", "3", "-h", "3"],
        ["--src", "a.bmp", "--src", "t.bmp", "--dst", "o.bmp", "-w", "6", "-h", "2"],
    ]
    for source in SOURCES:
        vectors.append(["--src", source, "--dst", "o.bmp", "--width", "7",
                        "--height", "5"])
    for kernel in list(range(0, 16)) + ["20", "255", "256", "259", "-1",
                                         "2147483647", "x"]:
        vectors.append(["--src", "a.bmp", "--dst", "o.bmp", "--width", "9",
                        "--height", "4", "--kernel", str(kernel)])
        vectors.append(["-s", "a.bmp", "-d", "o.bmp", "-w", "5", "-h", "3",
                        "-k", str(kernel)])  # the source's own size
    for size in ("0", "1", "-1", "abc", " 12", "+5", "12x", "1048576",
                 "1048577", "4294967297", "99999999999999999999", "-2147483648"):
        vectors.append(["--src", "a.bmp", "--dst", "o.bmp", "--width", size,
                        "--height", "2"])
        vectors.append(["--src", "a.bmp", "--dst", "o.bmp", "--width", "2",
                        "--height", size])
    vectors += [
        ["--src", "a.bmp", "--dst", "a.bmp", "-w", "3", "-h", "3"],
        ["--src", "a.bmp", "--dst", "dir", "-w", "3", "-h", "3"],
        ["--src", "a.bmp", "--dst", "", "-w", "3", "-h", "3"],
        ["--src", "", "--dst", "o.bmp", "-w", "3", "-h", "3"],
        ["--src", "t.bmp", "--dst", "o.bmp", "-w", "256", "-h", "256", "-k", "14"],
        ["--src", "q.bmp", "--dst", "o.bmp", "-w", "1", "-h", "1", "-k", "2"],
        ["--src", "p.bmp", "--dst", "o.bmp", "-w", "65536", "-h", "1", "-k", "12"],
    ]
    return {f"argv-{i:03d}": b"\0".join(a.encode() for a in v)
            for i, v in enumerate(vectors)}


# --- engine cases ---------------------------------------------------------

def engine_case(kernel, sw, sh, dw, dh, pixels, wide=False, fill=0x5A):
    flags = 1 if wide else 0
    return bytes([flags, kernel, sw & 0xFF, (sw >> 8) & 0xFF, sh, dw, dh,
                  fill]) + pixels


def engine_seeds():
    rng = random.Random(7)
    noise = bytes(rng.randrange(256) for _ in range(509))
    patterns = {
        "noise": noise,
        "black": b"\x00",
        "white": b"\xff",
        "stripes": b"\x00\x00\x00\xff\xff\xff",  # ringing, clamping
    }
    shapes = [
        (5, 3, 9, 7),    # enlarge both
        (9, 7, 5, 3),    # reduce both
        (8, 8, 8, 3),    # width kept
        (8, 8, 3, 8),    # height kept
        (1, 1, 4, 4),    # one pixel
        (4, 4, 1, 1),    # to one pixel
        (64, 2, 3, 64),  # extremes
        (2, 64, 64, 1),
        (3, 5, 3, 5),    # equal sizes: copy
        (0, 3, 4, 4),    # zero size
        (3, 3, 0, 4),
    ]
    seeds = {}
    for kernel in range(1, 15):
        for n, (sw, sh, dw, dh) in enumerate(shapes):
            for pname, pixels in patterns.items():
                if pname != "noise" and n % 3 != 0:
                    continue
                seeds[f"k{kernel}-{sw}x{sh}-to-{dw}x{dh}-{pname}"] = \
                    engine_case(kernel, sw, sh, dw, dh, pixels)
    for kernel in (0, 15, 16, 200, 255):
        seeds[f"k{kernel}-refused"] = engine_case(kernel, 5, 3, 9, 7, noise)
        seeds[f"k{kernel}-equal"] = engine_case(kernel, 5, 3, 5, 3, noise)
    # Long source rows reduced hard: windows wider than the engine's chunks.
    for kernel in (2, 14, 12, 3):
        for sw, dw in ((4096, 2), (3000, 64), (2049, 1), (4096, 3)):
            seeds[f"k{kernel}-wide-{sw}-to-{dw}"] = engine_case(
                kernel, sw, 2, dw, 3, noise, wide=True)
    return seeds


# --- source files with a destination size and kernel ------------------------

NEW, EXISTING, IN_PLACE = 0, 1, 2  # the destination of a file case


def file_case(kernel, width, height, source, destination=NEW):
    """The leading bytes of fuzz_file_vs_whole_image, then the source file."""
    return bytes([kernel, width & 0xFF, width >> 8, height & 0xFF,
                  height >> 8, destination]) + source


def file_seeds():
    loader = loader_seeds()
    # Destination sizes: enlarge, reduce, one pixel, the source's own size
    # (a copy), one long row, one tall column, a zero width.
    shapes = [(7, 5), (2, 1), (1, 1), (3, 2), (300, 1), (1, 200), (0, 3)]
    seeds = {}
    # Every loader seed once, its kernel, shape and destination taken in
    # turn, so that valid, top-down, long-header, truncated and out-of-range
    # files all reach both routes, writing new files, existing ones and the
    # source itself.
    for n, (name, source) in enumerate(sorted(loader.items())):
        kernel = 1 + n % 14
        width, height = shapes[n % len(shapes)]
        destination = n % 3
        seeds[f"{name}-k{kernel}-{width}x{height}-d{destination}"] = file_case(
            kernel, width, height, source, destination)
    # One valid file through every kernel, enlarged and reduced, and the
    # kernels that only a copy accepts.
    for kernel in range(0, 16):
        seeds[f"valid-w9-h7-k{kernel}-up"] = file_case(
            kernel, 13, 11, bitmap(9, 7, pixel_seed=kernel))
        seeds[f"topdown-w9-h7-k{kernel}-down"] = file_case(
            kernel, 4, 3, bitmap(9, -7, pixel_seed=kernel))
    for kernel in (0, 15, 255):
        seeds[f"valid-w5-h3-k{kernel}-same"] = file_case(kernel, 5, 3,
                                                         bitmap(5, 3))
    # V4 and V5 info headers, the rows right after them as bfOffBits says.
    for info_size in (108, 124):
        extra = bytes(range(info_size - 40))
        for height in (6, -6):
            seeds[f"info{info_size}-h{height}"] = file_case(
                12, 11, 4, bitmap(5, height, info_size=info_size,
                                  extra_header=extra))
    # Header fields near their limits: bfOffBits at and beyond the end of
    # the file, heights of +-2^31 and next to it, widths whose row size
    # (3 bytes a pixel and the pad) overflows 32 bits.
    whole = bitmap(3, 2)
    for off_bits in (len(whole) - 1, len(whole), 0x7FFFFFFF, 0xFFFFFFFF):
        seeds[f"offbits-{off_bits:#x}"] = file_case(
            3, 5, 5, bitmap(3, 2, off_bits=off_bits))
    for height in (0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE):
        seeds[f"height-{height:#x}"] = file_case(
            4, 6, 6, bitmap_raw_size(3, height, payload=bytes(range(64))))
    for width in (0x55555555, 0x55555556, 0x40000000, 0x3FFFFFFF,
                  0x7FFFFFFF, 0x80000000):
        seeds[f"width-{width:#x}"] = file_case(
            2, 4, 4, bitmap_raw_size(width, 1, payload=bytes(range(64))))
    # Truncated in the last row, in its pad bytes and after a few rows.
    for name, length in (("last-row", -5), ("last-pad", -1), ("mid", -30)):
        seeds[f"truncated-{name}"] = file_case(
            14, 6, 9, bitmap(7, 5)[:length])
    # Rows wide enough to be read in several read-ahead runs.
    seeds["wide-rows"] = file_case(13, 700, 3, bitmap(1500, 3))
    # Rows of 4 KiB and more, read one by one where the rows asked for lie
    # apart (nearest neighbour, bilinear reductions).
    seeds["wide-rows-far-apart"] = file_case(1, 3, 2, bitmap(1400, 8))
    seeds["wide-rows-jumps"] = file_case(3, 2, 3, bitmap(1366, -20))
    # An output row so wide and a vertical window (average, reducing) so
    # tall that the engine splits the columns into bands; the second reads
    # only part of every source row of 16 KiB and more.
    seeds["bands-partial-rows"] = file_case(2, 32768, 2, bitmap(5500, 24))
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    for target, seeds in (("fuzz_bitmap_loader", loader_seeds()),
                          ("fuzz_command_line", command_line_seeds()),
                          ("fuzz_engine_vs_per_pixel", engine_seeds()),
                          ("fuzz_file_vs_whole_image", file_seeds())):
        directory = out / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (directory / name).write_bytes(data)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
