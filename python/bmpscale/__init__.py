# SPDX-License-Identifier: MIT
"""Bit-exact rescaling of 24-bit bitmaps with fourteen kernels.

Pictures are numpy uint8 arrays of shape (height, width, 3): red, green,
blue, top row first, as Pillow's ``numpy.asarray(image)`` gives them. The
bytes are those of the bmpscale command-line tool, on every build and CPU::

    import bmpscale
    img = bmpscale.read_bmp("in.bmp")
    out = bmpscale.resize(img, 300, 200, kernel=bmpscale.Kernel.LANCZOS3)
    bmpscale.write_bmp("out.bmp", out)
    bmpscale.resize_file("in.bmp", "out.bmp", 300, 200, kernel=10)
"""

from ._bmpscale import Kernel, __version__, read_bmp, resize, resize_file, write_bmp

__all__ = ["Kernel", "__version__", "read_bmp", "resize", "resize_file", "write_bmp"]
