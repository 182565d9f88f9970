# SPDX-License-Identifier: MIT
"""examples/dask_batch.py on a local cluster of 4 worker processes."""

import json
import shutil
import subprocess
import sys
import time

import numpy as np

import bmpscale
from conftest import ROOT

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


def wait_for_file(path, process, seconds):
    deadline = time.monotonic() + seconds
    while not path.exists() or path.stat().st_size == 0:
        assert process.poll() is None, "the scheduler ended early"
        assert time.monotonic() < deadline, f"no {path.name} after {seconds} s"
        time.sleep(0.1)


def test_the_real_cluster_recipe(tmp_path, run_tool):
    """`dask scheduler` and `dask worker ADDRESS` as separate commands, as on
    a cluster of hosts, here all on this one."""
    dask = shutil.which("dask")
    assert dask, "the dask command (Debian: python3-distributed) is not on PATH"
    source = tmp_path / "in"
    source.mkdir()
    rng = np.random.default_rng(4)
    for i in range(20):
        bmpscale.write_bmp(source / f"p{i}.bmp",
                           rng.integers(0, 256, size=(9 + i, 31 - i, 3), dtype=np.uint8))
    address_file = tmp_path / "scheduler.json"
    started = []
    try:
        scheduler = subprocess.Popen(
            [dask, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(address_file)],
            cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(scheduler)
        wait_for_file(address_file, scheduler, 60)
        address = json.loads(address_file.read_text())["address"]
        started.append(subprocess.Popen(
            [dask, "worker", address, "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
             "--local-directory", str(tmp_path / "worker")],
            cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        result = subprocess.run(
            [sys.executable, str(SCRIPT), str(source), str(tmp_path / "out"), "--width", "12",
             "--height", "8", "--kernel", "14", "--scheduler", address],
            capture_output=True, text=True, check=False, timeout=300)
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Rescaled 20 of 20 files to 12x8 with kernel 14; 0 failed." in result.stdout
    for i in range(20):
        expected = run_tool(source / f"p{i}.bmp", tmp_path / "tool.bmp", 12, 8, 14)
        assert (tmp_path / "out" / f"p{i}.bmp").read_bytes() == expected
