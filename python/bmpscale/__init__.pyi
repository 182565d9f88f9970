# SPDX-License-Identifier: MIT
import enum
import os
from typing import Union

import numpy
import numpy.typing

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Image = numpy.typing.NDArray[numpy.uint8]

__version__: str

class Kernel(enum.IntEnum):
    NEAREST = 1
    AVERAGE = 2
    BILINEAR = 3
    BICUBIC = 4
    MITCHELL_NETRAVALI = 5
    CARDINAL = 6
    BSPLINE = 7
    LANCZOS1 = 8
    LANCZOS2 = 9
    LANCZOS3 = 10
    LANCZOS4 = 11
    LANCZOS5 = 12
    CATMULL_ROM = 13
    GAUSSIAN = 14

def read_bmp(path: _Path) -> _Image:
    """A bitmap file as a new (height, width, 3) uint8 array, RGB, top row first."""

def write_bmp(path: _Path, image: _Image) -> None:
    """Saves a (height, width, 3) uint8 array as a 24-bit bitmap, replacing a file only when complete."""

def resize(image: _Image, width: int, height: int, kernel: Union[Kernel, int] = ...) -> _Image:
    """A new (height, width, 3) array with the tool's bytes; any strides accepted; GIL released."""

def resize_file(
    source: _Path, destination: _Path, width: int, height: int, kernel: Union[Kernel, int] = ...
) -> None:
    """Rescales one bitmap file into another as the tool does, streaming, with its careful save."""
