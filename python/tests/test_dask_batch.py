# SPDX-License-Identifier: MIT
"""examples/dask_batch.py: its refusals, local clusters, and a TLS cluster of
separate processes."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import bmpscale
from conftest import ROOT

SCRIPT = ROOT / "examples" / "dask_batch.py"


def run_script(*arguments, timeout=300):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, arguments)],
                          capture_output=True, text=True, check=False, timeout=timeout)


def test_batch_of_200_files_with_failures(tmp_path, run_tool):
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
    # A corrupt file alone in its folder, which must not be left empty in
    # the output, and entries named .bmp that cannot be read at all.
    (source / "broken" / "deeper").mkdir(parents=True)
    corrupt = source / "broken" / "deeper" / "corrupt.bmp"
    corrupt.write_bytes((source / names[1]).read_bytes()[:60])
    (source / "loop.bmp").symlink_to("loop.bmp")
    (source / "dangling.bmp").symlink_to("nowhere.bmp")
    os.mkfifo(source / "pipe.bmp")

    result = run_script(source, tmp_path / "out", "--width", 23, "--height", 17, "--kernel", 10,
                        "--workers", 4)

    assert result.returncode == 1, result.stdout + result.stderr
    for path, message in [(corrupt, "ValueError: Abrupt error reading file."),
                          (source / "loop.bmp", "OSError: Too many levels of symbolic links"),
                          (source / "dangling.bmp", "FileNotFoundError: No such file or directory"),
                          (source / "pipe.bmp", "not a regular file")]:
        assert f"FAILED {path}: {message}\n" in result.stdout, result.stdout
    assert "Rescaled 199 of 203 files to 23x17 with kernel 10; 4 failed." in result.stdout
    assert not (tmp_path / "out" / "broken").exists()
    for name in names:
        expected = run_tool(source / name, tmp_path / "tool.bmp", 23, 17, 10)
        assert (tmp_path / "out" / name).read_bytes() == expected, name


REFUSALS = [
    # (arguments after the folders, destination or None for out/, message)
    (["--workers", "0"], None, "argument --workers: must be at least 1, not 0"),
    (["--workers", "-1"], None, "argument --workers: must be at least 1, not -1"),
    (["--width", "0"], None, "Output dimensions must be in the range of (0, 1,048,576]."),
    (["--height", "1048577"], None, "Output dimensions must be in the range of (0, 1,048,576]."),
    (["--width", "1048576", "--height", "1048576"], None,
     "Output dimensions are too large for a bitmap file."),
    (["--width", str(2**64)], None, f"argument --width: {2**64} is beyond 64 bits"),
    (["--kernel", "0"], None, "Kernel must be a number from 1 to 14, not 0."),
    (["--kernel", "15"], None, "Kernel must be a number from 1 to 14, not 15."),
    (["--tls-ca-file", "ca.pem", "--tls-cert", "c.pem"], None,
     "the --tls options are for a cluster joined with --scheduler"),
    (["--scheduler", "tls://127.0.0.1:1", "--tls-cert", "c.pem"], None,
     "TLS needs both --tls-ca-file and --tls-cert"),
    (["--scheduler", "tls://127.0.0.1:1", "--tls-ca-file", "absent.pem", "--tls-cert", "c.pem"],
     None, "--tls-ca-file absent.pem: no such file"),
    ([], "in", "is the source folder or inside it"),
    ([], "in/deeper/out", "is the source folder or inside it"),
    ([], "link/out", "is the source folder or inside it"),        # a link to in/
    ([], "in/deeper/../../in", "is the source folder or inside it"),
]


@pytest.mark.parametrize("arguments, destination, message", REFUSALS)
def test_refused_before_anything_starts(tmp_path, arguments, destination, message):
    source = tmp_path / "in"
    (source / "deeper").mkdir(parents=True)
    bmpscale.write_bmp(source / "deeper" / "a.bmp", np.zeros((4, 5, 3), dtype=np.uint8))
    (tmp_path / "link").symlink_to("in")
    before = sorted(tmp_path.rglob("*"))
    result = run_script(source, tmp_path / (destination or "out"), "--width", 10, "--height", 10,
                        *arguments, timeout=60)
    assert result.returncode == 2, result.stdout + result.stderr
    assert len(result.stderr.splitlines()) == 1 and message in result.stderr, result.stderr
    assert result.stdout == ""  # no cluster, no progress bar
    assert sorted(tmp_path.rglob("*")) == before


def search_as_user(top):
    """dask_batch.find_bitmaps(".") from `top` in a child process that is
    not root (root reads any folder, so as root the child drops to nobody;
    starting from `top` spares it the folders above)."""
    spec = importlib.util.spec_from_file_location("dask_batch", SCRIPT)
    script = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(script)
    reading, writing = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(reading)
            os.chdir(top)
            if os.geteuid() == 0:
                os.setgroups([])
                os.setresgid(65534, 65534, 65534)
                os.setresuid(65534, 65534, 65534)
            os.write(writing, json.dumps(script.find_bitmaps(".", None)).encode())
        finally:
            os._exit(0)
    os.close(writing)
    with os.fdopen(reading) as answer:
        text = answer.read()
    os.waitpid(child, 0)
    return json.loads(text)


def test_a_folder_that_cannot_be_read_counts_as_failed(tmp_path):
    (tmp_path / "locked").mkdir()
    (tmp_path / "locked" / "hidden.bmp").write_bytes(b"")
    (tmp_path / "seen.bmp").write_bytes(b"")
    (tmp_path / "locked").chmod(0)
    tmp_path.chmod(0o755)
    try:
        found, failures = search_as_user(tmp_path)
    finally:
        (tmp_path / "locked").chmod(0o755)
    assert found == ["./seen.bmp"]
    assert failures == [["./locked", "PermissionError: Permission denied"]]


def test_destination_in_the_source_when_asked(tmp_path, run_tool):
    source = tmp_path / "in"
    (source / "deeper").mkdir(parents=True)
    rng = np.random.default_rng(5)
    for name in ["a.bmp", "deeper/b.bmp"]:
        bmpscale.write_bmp(source / name, rng.integers(0, 256, size=(30, 20, 3), dtype=np.uint8))
    expected = {name: run_tool(source / name, tmp_path / "tool.bmp", 8, 6, 2)
                for name in ["a.bmp", "deeper/b.bmp"]}
    originals = {name: (source / name).read_bytes() for name in expected}

    # A folder inside: not searched, so a second run finds the same files.
    for _ in range(2):
        result = run_script(source, source / "small", "--width", 8, "--height", 6, "--kernel", 2,
                            "--workers", 1, "--inside-source")
        assert result.returncode == 0, result.stdout + result.stderr
        assert "Rescaled 2 of 2 files" in result.stdout
    for name, data in expected.items():
        assert (source / "small" / name).read_bytes() == data
        assert (source / name).read_bytes() == originals[name]

    # The folder itself: every original replaced by its result.
    shutil.rmtree(source / "small")
    result = run_script(source, source, "--width", 8, "--height", 6, "--kernel", 2,
                        "--workers", 1, "--inside-source")
    assert result.returncode == 0, result.stdout + result.stderr
    for name, data in expected.items():
        assert (source / name).read_bytes() == data


def wait_for_file(path, process, seconds):
    deadline = time.monotonic() + seconds
    while not path.exists() or path.stat().st_size == 0:
        assert process.poll() is None, "the scheduler ended early"
        assert time.monotonic() < deadline, f"no {path.name} after {seconds} s"
        time.sleep(0.1)


def make_certificates(folder):
    """A certificate authority and a signed certificate with its key for
    each role, as the cluster's documented recipe makes them."""
    def openssl(*arguments):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        *arguments], cwd=folder, check=True, capture_output=True)
    openssl("-subj", "/CN=authority", "-keyout", "ca-key.pem", "-out", "ca.pem")
    for role in ["scheduler", "worker", "client"]:
        openssl("-subj", f"/CN={role}", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                "-addext", "basicConstraints=critical,CA:FALSE",
                "-keyout", f"{role}-key.pem", "-out", f"{role}.pem")
    return {role: ["--tls-ca-file", str(folder / "ca.pem"),
                   "--tls-cert", str(folder / f"{role}.pem"),
                   "--tls-key", str(folder / f"{role}-key.pem")]
            for role in ["scheduler", "worker", "client"]}


def test_a_cluster_of_separate_processes_with_tls(tmp_path, run_tool):
    """A scheduler and workers started apart, as on a cluster of hosts, here
    all on this one, every connection TLS with certificates of one authority."""
    assert shutil.which("openssl"), "openssl (Debian: openssl) is not on PATH"
    source = tmp_path / "in"
    source.mkdir()
    rng = np.random.default_rng(4)
    for i in range(20):
        bmpscale.write_bmp(source / f"p{i}.bmp",
                           rng.integers(0, 256, size=(9 + i, 31 - i, 3), dtype=np.uint8))
    tls = make_certificates(tmp_path)
    address_file = tmp_path / "scheduler.json"
    dask = [sys.executable, "-m", "dask"]
    started = []
    try:
        scheduler = subprocess.Popen(
            [*dask, "scheduler", "--host", "127.0.0.1", "--port", "0", "--protocol", "tls",
             "--no-dashboard", "--scheduler-file", str(address_file), *tls["scheduler"]],
            cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(scheduler)
        wait_for_file(address_file, scheduler, 60)
        address = json.loads(address_file.read_text())["address"]
        assert address.startswith("tls://127.0.0.1:"), address
        started.append(subprocess.Popen(
            [*dask, "worker", address, "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
             "--local-directory", str(tmp_path / "worker"), *tls["worker"]],
            cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        result = run_script(source, tmp_path / "out", "--width", 12, "--height", 8,
                            "--kernel", 14, "--scheduler", address, *tls["client"])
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
