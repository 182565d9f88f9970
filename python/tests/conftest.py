# SPDX-License-Identifier: MIT
"""Shared fixtures: the tool to compare with, the bundled sample, the pinned
digests of the C++ suite, and the project's own bitmap encoder."""

import hashlib
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.bmp"
sys.path.insert(0, str(ROOT / "tools"))

import bmpfile  # noqa: E402  (found through the path above)


def golden_digests():
    """(kernel, width, height, digest) rows of tests/golden_digests.h: each
    digest is the SHA-256 of the destination buffer, rows bottom first, RGB."""
    text = (ROOT / "tests" / "golden_digests.h").read_text(encoding="utf-8")
    table = text[text.index("kGoldens[]"):]
    table = table[:table.index("};")]
    rows = [(int(k), int(w), int(h), d)
            for k, w, h, d in re.findall(r'\{(\d+), (\d+), (\d+), "([0-9a-f]{64})"\}', table)]
    assert len(rows) == 56, "the table of pinned digests has changed shape"
    return rows


def buffer_digest(image):
    """The digest the C++ suite pins: rows bottom first, packed RGB."""
    return hashlib.sha256(image[::-1].tobytes()).hexdigest()


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("BMPSCALE_TOOL")
    if not path:
        pytest.fail("BMPSCALE_TOOL must name the bmpscale tool (ctest sets it)")
    return path


@pytest.fixture(scope="session")
def run_tool(tool):
    def run(source, destination, width, height, kernel):
        result = subprocess.run(
            [tool, "--src", str(source), "--dst", str(destination), "--width", str(width),
             "--height", str(height), "--kernel", str(int(kernel))],
            capture_output=True, text=True, check=False)
        assert result.returncode == 0, result.stdout + result.stderr
        return Path(destination).read_bytes()
    return run


@pytest.fixture(scope="session")
def sample():
    import bmpscale
    image = bmpscale.read_bmp(SAMPLE)
    image.setflags(write=False)
    return image


def encode(image):
    """A classic bitmap file of a (height, width, 3) array, written by the
    project's independent encoder."""
    height, width, _ = image.shape
    return bmpfile.encode(image.tobytes(), width, height)
