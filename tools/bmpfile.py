# SPDX-License-Identifier: MIT
"""Uncompressed 24-bit bitmap files, as the project's scripts write them.

The classic layout: a 14-byte file header, a 40-byte info header, then the
rows bottom row first, each pixel blue, green, red and each row padded with
zero bytes to a multiple of 4 bytes. The fuzz corpus also needs files that
break these rules, so the header fields can be set one by one.

The scripts import this module by its path:

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
    import bmpfile
"""

import os
import struct

HEADERS_SIZE = 54
INFO_HEADER_SIZE = 40
_FIELD = 0xFFFFFFFF  # the size, offset, width and height fields are 32 bits


def row_padding(width):
    """Zero bytes after each row: (4 - 3 * width % 4) % 4 is width % 4."""
    return width % 4


def row_size(width):
    return width * 3 + row_padding(width)


def headers(width, height, image_size, file_size=None, off_bits=HEADERS_SIZE,
            info_size=INFO_HEADER_SIZE, bit_count=24, magic=b"BM",
            pixels_per_metre=0):
    """The file header and the info header, 54 bytes. Width and height are
    stored as 32-bit patterns, so a negative height marks top-down rows;
    sizes and offsets are cut to 32 bits as the fields do. The file size
    defaults to the rows right after the headers."""
    if file_size is None:
        file_size = off_bits + image_size
    file_header = magic + struct.pack("<IHHI", file_size & _FIELD, 0, 0,
                                      off_bits & _FIELD)
    info_header = struct.pack("<IIIHHIIiiII", info_size, width & _FIELD,
                              height & _FIELD, 1, bit_count, 0,
                              image_size & _FIELD, pixels_per_metre,
                              pixels_per_metre, 0, 0)
    return file_header + info_header


def rows(rgb, width, height):
    """The stored rows of `rgb`: height rows of width red, green, blue
    pixels, top row first, as image libraries hand them out."""
    bgr = bytearray(rgb)
    bgr[0::3], bgr[2::3] = rgb[2::3], rgb[0::3]
    stride = width * 3
    pad = bytes(row_padding(width))
    return b"".join(bytes(bgr[y * stride:(y + 1) * stride]) + pad
                    for y in range(height - 1, -1, -1))


def encode(rgb, width, height, pixels_per_metre=0):
    """A whole classic file holding `rgb` (see rows)."""
    data = rows(rgb, width, height)
    return headers(width, height, len(data),
                   pixels_per_metre=pixels_per_metre) + data


def write(path, rgb, width, height, pixels_per_metre=0):
    """Writes encode(...) to `path` through a temporary file that replaces
    it once complete, so an interrupted run leaves no half-written file."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(encode(rgb, width, height, pixels_per_metre))
    os.replace(temporary, path)
