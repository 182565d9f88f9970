# SPDX-License-Identifier: MIT
"""examples/dask_batch.py on a local cluster of 4 worker processes."""

import subprocess
import sys

import numpy as np
import pytest

import bmpscale
from conftest import ROOT

pytest.importorskip("dask.distributed")

SCRIPT = ROOT / "examples" / "dask_batch.py"


def test_batch_of_200_files_with_one_corrupt(tmp_path, run_tool):
    source = tmp_path / "in"
    rng = np.random.default_rng(3)
    names = []
    for i in range(199):
        name = f"{'deeper/' if i % 4 == 0 else ''}picture{i:03}.bmp"
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        size = rng.integers(1, 40, size=2)
        bmpscale.write_bmp(source / name,
                           rng.integers(0, 256, size=(size[0], size[1], 3), dtype=np.uint8))
        names.append(name)
    corrupt = source / "corrupt.bmp"
    corrupt.write_bytes((source / names[1]).read_bytes()[:60])

    result = subprocess.run(
        [sys.executable, str(SCRIPT), str(source), str(tmp_path / "out"), "--width", "23",
         "--height", "17", "--kernel", "10", "--workers", "4"],
        capture_output=True, text=True, check=False, timeout=300)

    assert result.returncode == 1, result.stdout + result.stderr
    assert f"FAILED {corrupt}: ValueError: Abrupt error reading file." in result.stdout
    assert "Rescaled 199 of 200 files to 23x17 with kernel 10; 1 failed." in result.stdout
    assert not (tmp_path / "out" / "corrupt.bmp").exists()
    for name in names:
        expected = run_tool(source / name, tmp_path / "tool.bmp", 23, 17, 10)
        assert (tmp_path / "out" / name).read_bytes() == expected, name
