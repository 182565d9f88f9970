# SPDX-License-Identifier: MIT
"""The Python module against the tool, the pinned digests and the
project's independent encoder."""

import ast
import errno
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import tracemalloc
from pathlib import Path

import numpy as np
import pytest

import bmpfile
import bmpscale
from conftest import ROOT, SAMPLE, buffer_digest, encode, golden_digests

KERNELS = list(range(1, 15))
RANGE_MESSAGE = "Output dimensions must be in the range of (0, 1,048,576]."


def test_kernel_names_and_numbers():
    assert issubclass(bmpscale.Kernel, int)
    assert [(k.name, k.value) for k in bmpscale.Kernel] == [
        ("NEAREST", 1), ("AVERAGE", 2), ("BILINEAR", 3), ("BICUBIC", 4),
        ("MITCHELL_NETRAVALI", 5), ("CARDINAL", 6), ("BSPLINE", 7), ("LANCZOS1", 8),
        ("LANCZOS2", 9), ("LANCZOS3", 10), ("LANCZOS4", 11), ("LANCZOS5", 12),
        ("CATMULL_ROM", 13), ("GAUSSIAN", 14)]


def test_version_is_the_projects():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    assert bmpscale.__version__ == re.search(r"project\(bmpscale VERSION ([0-9.]+)", text)[1]


def test_the_stub_names_what_the_module_has():
    stub = ast.parse((Path(bmpscale.__file__).parent / "__init__.pyi").read_text())
    functions = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    assert functions == {name for name in bmpscale.__all__ if callable(getattr(bmpscale, name))
                         and name != "Kernel"}
    kernel = next(node for node in stub.body
                  if isinstance(node, ast.ClassDef) and node.name == "Kernel")
    members = [(statement.targets[0].id, statement.value.value) for statement in kernel.body
               if isinstance(statement, ast.Assign)]
    assert members == [(k.name, k.value) for k in bmpscale.Kernel]


def test_every_function_has_a_docstring():
    for function in (bmpscale.read_bmp, bmpscale.write_bmp, bmpscale.resize,
                     bmpscale.resize_file):
        assert function.__doc__ and len(function.__doc__) > 80, function.__name__


# ---------------------------------------------------------------------------
# The bytes


def test_read_bmp_gives_the_picture_top_row_first(tmp_path):
    rng = np.random.default_rng(1)
    image = rng.integers(0, 256, size=(5, 7, 3), dtype=np.uint8)
    path = tmp_path / "in.bmp"
    path.write_bytes(encode(image))
    loaded = bmpscale.read_bmp(path)
    assert loaded.flags.c_contiguous and loaded.flags.writeable
    np.testing.assert_array_equal(loaded, image)
    bmpscale.write_bmp(tmp_path / "out.bmp", loaded)
    assert (tmp_path / "out.bmp").read_bytes() == path.read_bytes()


def top_down(image):
    """The file of `image` with its rows stored top row first (a negative height)."""
    height, width, _ = image.shape
    data = bmpfile.rows(image[::-1].tobytes(), width, height)
    return bmpfile.headers(width, -height, len(data)) + data


def with_gap(image):
    """The file of `image` with 6 unknown bytes between the headers and the rows."""
    height, width, _ = image.shape
    data = bmpfile.rows(image.tobytes(), width, height)
    return bmpfile.headers(width, height, len(data), off_bits=60) + bytes(6) + data


STORED = {f"width {w}": (w, encode) for w in (1, 2, 3, 4, 5, 9)}
STORED.update({"top row first": (7, top_down), "rows after a gap": (6, with_gap)})


@pytest.mark.parametrize("width, encoder", STORED.values(), ids=STORED.keys())
def test_read_bmp_of_every_row_layout(tmp_path, width, encoder):
    # Heights beyond one batch of rows read at once.
    image = np.random.default_rng(width).integers(0, 256, size=(1100, width, 3), dtype=np.uint8)
    path = tmp_path / "in.bmp"
    path.write_bytes(encoder(image))
    np.testing.assert_array_equal(bmpscale.read_bmp(path), image)


@pytest.mark.parametrize("kernel", KERNELS)
def test_pinned_digests(sample, kernel):
    for k, width, height, digest in golden_digests():
        if k == kernel:
            out = bmpscale.resize(sample, width, height, kernel=kernel)
            assert out.shape == (height, width, 3) and out.flags.c_contiguous
            assert buffer_digest(out) == digest, f"{width}x{height}"


@pytest.mark.parametrize("kernel", KERNELS)
def test_same_file_as_the_tool(tmp_path, sample, run_tool, kernel):
    width, height = 173, 211  # enlarges one axis and reduces the other
    expected = run_tool(SAMPLE, tmp_path / "tool.bmp", width, height, kernel)
    bmpscale.write_bmp(tmp_path / "array.bmp",
                       bmpscale.resize(bmpscale.read_bmp(SAMPLE), width, height, kernel))
    assert (tmp_path / "array.bmp").read_bytes() == expected
    bmpscale.resize_file(SAMPLE, tmp_path / "file.bmp", width, height, kernel=kernel)
    assert (tmp_path / "file.bmp").read_bytes() == expected


def test_kernel_as_member_or_int_and_default(sample):
    by_member = bmpscale.resize(sample, 50, 40, kernel=bmpscale.Kernel.LANCZOS3)
    np.testing.assert_array_equal(by_member, bmpscale.resize(sample, 50, 40, 10))
    np.testing.assert_array_equal(bmpscale.resize(sample, 50, 40),
                                  bmpscale.resize(sample, 50, 40, bmpscale.Kernel.BILINEAR))


# ---------------------------------------------------------------------------
# Arrays of every layout give what their contiguous copy gives


def bottom_up_buffer(image):
    """A top-first view over rows stored bottom first: read without a copy."""
    return np.ascontiguousarray(image[::-1])[::-1]


def read_only(image):
    view = image.view()
    view.setflags(write=False)
    return view


LAYOUTS = {
    "contiguous": lambda a: np.array(a),
    "rows reversed": lambda a: a[::-1],
    "columns reversed": lambda a: a[:, ::-1],
    "channels reversed": lambda a: a[..., ::-1],
    "rows stored bottom first": bottom_up_buffer,
    "sliced with steps": lambda a: a[7:250:3, 400:2:-2],
    "one row": lambda a: a[100:101],
    "one column": lambda a: a[:, 9:10],
    "Fortran order": np.asfortranarray,
    "transposed": lambda a: a.transpose(1, 0, 2),
    "read-only": read_only,
    "channels of a wider array": lambda a: np.concatenate([a, a[..., :1]], axis=2)[..., :3],
    "broadcast row": lambda a: np.broadcast_to(a[50], (120, a.shape[1], 3)),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_layouts_match_a_contiguous_copy(tmp_path, sample, layout):
    view = layout(sample)
    copy = np.ascontiguousarray(view)
    for kernel in (bmpscale.Kernel.NEAREST, bmpscale.Kernel.LANCZOS3):
        np.testing.assert_array_equal(bmpscale.resize(view, 61, 47, kernel),
                                      bmpscale.resize(copy, 61, 47, kernel))
    bmpscale.write_bmp(tmp_path / "view.bmp", view)
    bmpscale.write_bmp(tmp_path / "copy.bmp", copy)
    assert (tmp_path / "view.bmp").read_bytes() == (tmp_path / "copy.bmp").read_bytes()
    np.testing.assert_array_equal(bmpscale.read_bmp(tmp_path / "view.bmp"), copy)


def test_input_is_left_unchanged(tmp_path, sample):
    image = np.array(sample)
    bmpscale.resize(image, 30, 20)
    bmpscale.write_bmp(tmp_path / "out.bmp", image)
    np.testing.assert_array_equal(image, sample)


# ---------------------------------------------------------------------------
# Errors: the right exception, the message as its text


def shape_message(description):
    return ("Expected a uint8 array of shape (height, width, 3) with a height and a width of "
            f"at least 1, not a {description}.")


BAD_ARRAYS = {
    "float": (np.zeros((4, 4, 3)), shape_message("float64 array of shape (4, 4, 3)")),
    "int8": (np.zeros((4, 4, 3), np.int8), shape_message("int8 array of shape (4, 4, 3)")),
    "grey": (np.zeros((4, 4), np.uint8), shape_message("uint8 array of shape (4, 4)")),
    "RGBA": (np.zeros((4, 4, 4), np.uint8), shape_message("uint8 array of shape (4, 4, 4)")),
    "flat": (np.zeros(48, np.uint8), shape_message("uint8 array of shape (48,)")),
    "no rows": (np.zeros((0, 4, 3), np.uint8), shape_message("uint8 array of shape (0, 4, 3)")),
    "no columns": (np.zeros((4, 0, 3), np.uint8),
                   shape_message("uint8 array of shape (4, 0, 3)")),
    "list": ([[[0, 0, 0]]],
             "Expected a numpy uint8 array of shape (height, width, 3), not list."),
}


@pytest.mark.parametrize("image, message", BAD_ARRAYS.values(), ids=BAD_ARRAYS.keys())
def test_bad_arrays(tmp_path, image, message):
    with pytest.raises(ValueError) as raised:
        bmpscale.resize(image, 2, 2)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        bmpscale.write_bmp(tmp_path / "out.bmp", image)
    assert str(raised.value) == message
    assert not (tmp_path / "out.bmp").exists()


BAD_REQUESTS = {
    "width 0": ((0, 5, 3), RANGE_MESSAGE),
    "height 0": ((5, 0, 3), RANGE_MESSAGE),
    "negative width": ((-1, 5, 3), RANGE_MESSAGE),
    "width beyond the limit": ((1048577, 5, 3), RANGE_MESSAGE),
    "kernel 0": ((5, 5, 0), "Kernel must be a number from 1 to 14, not 0."),
    "kernel 15": ((5, 5, 15), "Kernel must be a number from 1 to 14, not 15."),
    "kernel 259": ((5, 5, 259), "Kernel must be a number from 1 to 14, not 259."),
    "width beyond 64 bits": ((2**64, 5, 3), RANGE_MESSAGE),
    "height below -2**63": ((5, -2**70, 3), RANGE_MESSAGE),
    "kernel beyond 64 bits": ((5, 5, 2**64 + 3),
                              "Kernel must be a number from 1 to 14, not 18446744073709551619."),
}


@pytest.mark.parametrize("request_, message", BAD_REQUESTS.values(), ids=BAD_REQUESTS.keys())
def test_bad_sizes_and_kernels(tmp_path, sample, request_, message):
    width, height, kernel = request_
    with pytest.raises(ValueError) as raised:
        bmpscale.resize(sample, width, height, kernel)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        bmpscale.resize_file(SAMPLE, tmp_path / "out.bmp", width, height, kernel)
    assert str(raised.value) == message
    assert not (tmp_path / "out.bmp").exists()


def test_integers_of_other_types(sample):
    np.testing.assert_array_equal(bmpscale.resize(sample, np.int64(9), np.uint16(7), np.int8(3)),
                                  bmpscale.resize(sample, 9, 7, 3))
    with pytest.raises(TypeError):
        bmpscale.resize(sample, 9.0, 7)


PATH_CALLS = {
    "read_bmp": lambda path, _: bmpscale.read_bmp(path),
    "write_bmp": lambda path, image: bmpscale.write_bmp(path, image),
    "resize_file source": lambda path, _: bmpscale.resize_file(path, "out.bmp", 5, 5),
    "resize_file destination": lambda path, _: bmpscale.resize_file(SAMPLE, path, 5, 5),
}


@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
def test_paths_as_open_takes_them(tmp_path, monkeypatch, sample, call):
    for bad in ("in\0.bmp", b"in\0.bmp"):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call(bad, sample)
    with pytest.raises(TypeError):
        call(7, sample)
    # bytes and os.PathLike name files as str does.
    monkeypatch.chdir(tmp_path)
    bmpscale.write_bmp(b"in.bmp", sample)
    call(tmp_path / "in.bmp", sample)
    call(b"in.bmp", sample)


def test_resize_file_refuses_what_the_tool_refuses(tmp_path):
    with pytest.raises(ValueError, match=r"^Output dimensions are too large for a bitmap file\.$"):
        bmpscale.resize_file(SAMPLE, tmp_path / "out.bmp", 1048576, 1048576)
    with pytest.raises(ValueError, match=r"^You must specify a valid source and destination "
                                         r"filename\.$"):
        bmpscale.resize_file(SAMPLE, "", 5, 5)


def truncated(data, size):
    return data[:size]


def header_with(**fields):
    return bmpfile.headers(4, 4, 64, **fields) + bytes(64)


MALFORMED = {
    "empty": (b"", "Failed to read bitmap file header"),
    "short file header": (truncated(SAMPLE.read_bytes(), 10), "Failed to read bitmap file header"),
    "short info header": (truncated(SAMPLE.read_bytes(), 40), "Failed to read bitmap info header."),
    "32 bits per pixel": (header_with(bit_count=32), "Unsupported bitmap data format."),
    "rows missing": (truncated(SAMPLE.read_bytes(), 5000), "Abrupt error reading file."),
}


@pytest.mark.parametrize("data, message", MALFORMED.values(), ids=MALFORMED.keys())
def test_malformed_bitmaps(tmp_path, data, message):
    source = tmp_path / "bad.bmp"
    source.write_bytes(data)
    with pytest.raises(ValueError) as raised:
        bmpscale.read_bmp(source)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        bmpscale.resize_file(source, tmp_path / "out.bmp", 5, 5)
    assert str(raised.value) == message
    assert not (tmp_path / "out.bmp").exists()


def test_a_bitmap_without_rows(tmp_path):
    source = tmp_path / "empty.bmp"
    source.write_bytes(bmpfile.headers(5, 0, 0))
    image = bmpscale.read_bmp(source)
    assert image.shape == (0, 5, 3) and image.dtype == np.uint8
    with pytest.raises(ValueError, match=r"^Invalid inputs to ResampleBitmapFile\.$"):
        bmpscale.resize_file(source, tmp_path / "out.bmp", 4, 4)
    assert not (tmp_path / "out.bmp").exists()


def test_missing_and_unopenable_sources(tmp_path):
    cases = [(tmp_path / "missing.bmp", FileNotFoundError, errno.ENOENT),
             (tmp_path, IsADirectoryError, errno.EISDIR),
             (tmp_path / "missing" / "in.bmp", FileNotFoundError, errno.ENOENT)]
    for path, kind, code in cases:
        for call in (lambda: bmpscale.read_bmp(path),
                     lambda: bmpscale.resize_file(path, tmp_path / "out.bmp", 5, 5)):
            with pytest.raises(kind) as raised:
                call()
            assert str(raised.value) == "Failed to read bitmap file header"
            assert raised.value.errno == code
    assert not (tmp_path / "out.bmp").exists()


def test_unwritable_destinations(tmp_path, sample):
    (tmp_path / "file").write_bytes(b"")
    cases = [(tmp_path / "missing" / "out.bmp", FileNotFoundError, errno.ENOENT),
             (tmp_path, IsADirectoryError, errno.EISDIR),
             (tmp_path / "file" / "out.bmp", NotADirectoryError, errno.ENOTDIR)]
    for path, kind, code in cases:
        for call in (lambda: bmpscale.write_bmp(path, sample),
                     lambda: bmpscale.resize_file(SAMPLE, path, 5, 5)):
            with pytest.raises(kind) as raised:
                call()
            assert str(raised.value) == "Failed to write bitmap file header"
            assert raised.value.errno == code
    assert not (tmp_path / "missing").exists()


# CI runs as root, who may read and write anything: the permission cases run
# in a child that gives up root first.
PERMISSIONS = r"""
import os, sys
import bmpscale, numpy  # while the build tree may still be out of reach
if os.getuid() == 0:
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
directory = sys.argv[1]
for call in (lambda: bmpscale.read_bmp(directory + "/locked.bmp"),
             lambda: bmpscale.resize_file(directory + "/locked.bmp", directory + "/out.bmp", 5, 5),
             lambda: bmpscale.write_bmp(directory + "/closed/out.bmp", numpy.zeros((2, 2, 3), "u1")),
             lambda: bmpscale.resize_file(directory + "/open.bmp", directory + "/closed/out.bmp", 5, 5)):
    try:
        call()
    except PermissionError as e:
        print(type(e).__name__, e.errno, e)
"""


def test_permission_refused(sample):
    # Out of pytest's own folder, which only root may enter.
    with tempfile.TemporaryDirectory() as name:
        tmp_path = Path(name)
        os.chmod(tmp_path, 0o755)
        permission_cases(tmp_path, sample)


def permission_cases(tmp_path, sample):
    bmpscale.write_bmp(tmp_path / "locked.bmp", sample)
    os.chmod(tmp_path / "locked.bmp", 0)
    bmpscale.write_bmp(tmp_path / "open.bmp", sample)
    os.chmod(tmp_path / "open.bmp", 0o644)
    (tmp_path / "closed").mkdir(mode=0o555)
    result = subprocess.run([sys.executable, "-c", PERMISSIONS, str(tmp_path)],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        f"PermissionError {errno.EACCES} Failed to read bitmap file header"] * 2 + [
        f"PermissionError {errno.EACCES} Failed to write bitmap file header"] * 2


# The child's address space is capped: neither the output array nor the
# pixels of a large (sparse) file can be had.
NO_MEMORY = r"""
import resource, sys
import numpy
import bmpscale
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
for call in (lambda: bmpscale.resize(numpy.zeros((2, 2, 3), numpy.uint8), 1048576, 1024),
             lambda: bmpscale.read_bmp(sys.argv[1])):
    try:
        call()
    except MemoryError as e:
        print("MemoryError", e)
"""


def test_memory_that_cannot_be_had(tmp_path):
    large = tmp_path / "large.bmp"
    side = 20000  # 1.2 GB of pixels
    large.write_bytes(bmpfile.headers(side, side, bmpfile.row_size(side) * side))
    os.truncate(large, bmpfile.HEADERS_SIZE + bmpfile.row_size(side) * side)
    result = subprocess.run([sys.executable, "-c", NO_MEMORY, str(large)], capture_output=True,
                            text=True, check=False)
    lines = result.stdout.splitlines()
    assert len(lines) == 2 and lines[0].startswith("MemoryError"), result.stdout + result.stderr
    assert lines[1] == "MemoryError Not enough memory to load the bitmap."


# ---------------------------------------------------------------------------
# Files: pipes, and nothing half written


def test_resize_file_into_a_pipe(tmp_path, run_tool):
    expected = run_tool(SAMPLE, tmp_path / "tool.bmp", 90, 60, 10)
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()))
    reader.start()
    bmpscale.resize_file(SAMPLE, pipe, 90, 60, kernel=10)
    reader.join(timeout=60)
    assert received == [expected]


def test_resize_file_from_a_pipe(tmp_path, run_tool):
    expected = run_tool(SAMPLE, tmp_path / "tool.bmp", 90, 60, 4)
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    writer = threading.Thread(target=lambda: pipe.write_bytes(SAMPLE.read_bytes()))
    writer.start()
    # While the call waits for the writer, the GIL must be free for it.
    bmpscale.resize_file(pipe, tmp_path / "out.bmp", 90, 60, kernel=4)
    writer.join(timeout=60)
    assert (tmp_path / "out.bmp").read_bytes() == expected


def test_read_bmp_from_a_pipe_leaves_the_gil_free(tmp_path, sample):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    writer = threading.Thread(target=lambda: pipe.write_bytes(SAMPLE.read_bytes()))
    writer.start()
    np.testing.assert_array_equal(bmpscale.read_bmp(pipe), sample)
    writer.join(timeout=60)


def test_a_failed_run_leaves_the_destination_as_it_was(tmp_path, sample):
    destination = tmp_path / "out.bmp"
    destination.write_bytes(b"old content")
    broken = tmp_path / "broken.bmp"
    broken.write_bytes(SAMPLE.read_bytes()[:20000])
    with pytest.raises(ValueError):
        bmpscale.resize_file(broken, destination, 40, 30)
    with pytest.raises(ValueError):
        bmpscale.write_bmp(destination, sample[..., :2])
    assert destination.read_bytes() == b"old content"


def test_a_reader_that_leaves_early(tmp_path, sample):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)

    def read_a_little():
        with open(pipe, "rb") as reader:
            reader.read(100)

    reader = threading.Thread(target=read_a_little)
    reader.start()
    with pytest.raises(OSError, match=r"^Abrupt error writing file\.$"):
        bmpscale.write_bmp(pipe, sample)
    reader.join(timeout=60)


# ---------------------------------------------------------------------------
# Threads and references


def test_threads_get_the_serial_results(sample):
    requests = [(w, h, k) for k in KERNELS for w, h in ((97, 61), (600, 410))]
    serial = [bmpscale.resize(sample, *r) for r in requests]
    results = [None] * len(requests)

    def work(first):
        for i in range(first, len(requests), 4):
            results[i] = bmpscale.resize(sample, *requests[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, expected in zip(results, serial):
        np.testing.assert_array_equal(got, expected)


def resident_bytes():
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def test_ten_thousand_calls_keep_memory_flat(tmp_path):
    image = np.random.default_rng(2).integers(0, 256, size=(64, 64, 3), dtype=np.uint8)
    path = tmp_path / "small.bmp"
    bmpscale.write_bmp(path, image)

    def calls(count):
        for i in range(count):
            out = bmpscale.resize(image[::-1], 48, 40, kernel=i % 14 + 1)
            bmpscale.read_bmp(path)
            try:
                bmpscale.resize(image, 0, 1)
            except ValueError:
                pass
            try:
                bmpscale.read_bmp(tmp_path / "missing.bmp")
            except FileNotFoundError:
                pass
        return out

    calls(1000)  # the allocator settles
    references = sys.getrefcount(image)
    before = resident_bytes()
    # Python objects (a leaked exception, a string) are traced one by one;
    # the pixels the module allocates show in the resident size.
    tracemalloc.start()
    try:
        traced_before = tracemalloc.get_traced_memory()[0]
        calls(10000)
        traced = tracemalloc.get_traced_memory()[0] - traced_before
    finally:
        tracemalloc.stop()
    grown = resident_bytes() - before
    assert sys.getrefcount(image) == references
    assert traced < 64 << 10, f"Python objects grew by {traced} bytes"
    # One leaked array of either size per call would add over 50 MB.
    assert grown < 8 << 20, f"resident memory grew by {grown} bytes"


# ---------------------------------------------------------------------------
# Fresh processes: memory, first calls, Ctrl-C


def python_child(code, *args, **kwargs):
    """A fresh interpreter running `code` with the build's package in reach."""
    return subprocess.Popen([sys.executable, "-c", code, *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)


NO_COPY = """
import resource, sys
import numpy as np
import bmpscale
# 48 MB of picture in 3 bytes of memory, and its rows walked upwards.
image = np.broadcast_to(np.arange(3, dtype=np.uint8), (4000, 4000, 3))[::-1]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
bmpscale.write_bmp(sys.argv[1], image)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""


def test_write_bmp_saves_without_a_copy_of_the_picture(tmp_path):
    child = python_child(NO_COPY, tmp_path / "out.bmp")
    out, _ = child.communicate(timeout=120)
    assert child.returncode == 0, out
    # A copy of the picture would add 48 MB to the peak; the save's buffers
    # are a few MiB.
    assert int(out) < 16 << 20, out
    assert (tmp_path / "out.bmp").stat().st_size == 54 + 4000 * 4000 * 3


FIRST_CALLS = """
import sys, threading
import bmpscale  # and not numpy: the module's first use of it is under test
path, count = sys.argv[1], int(sys.argv[2])
start = threading.Barrier(count)
def call():
    start.wait()
    bmpscale.read_bmp(path)
threads = [threading.Thread(target=call) for _ in range(count)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("done")
"""


@pytest.mark.parametrize("threads", [2, 15])
def test_first_calls_from_several_threads(threads):
    # Each try is a fresh process: the fault was in the very first calls.
    children = [python_child(FIRST_CALLS, SAMPLE, threads) for _ in range(12)]
    hung = 0
    for child in children:
        try:
            out, _ = child.communicate(timeout=60)
            assert child.returncode == 0 and out.strip() == "done", out
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            hung += 1
    assert hung == 0, f"{hung} of {len(children)} processes hung"


INTERRUPTED = """
import os, signal, sys, threading, time
import numpy as np
import bmpscale
call, folder = sys.argv[1], sys.argv[2]
source = os.path.join(folder, "source.bmp")
destination = os.path.join(folder, "destination.bmp")
small = np.random.default_rng(0).integers(0, 256, (1000, 1000, 3), dtype=np.uint8)
calls = {
    "resize": lambda: bmpscale.resize(small, 12000, 9000, 12),
    "resize_file": lambda: bmpscale.resize_file(source, destination, 12000, 9000, 12),
    "write_bmp": lambda: bmpscale.write_bmp(destination,
                                            np.broadcast_to(small[:1, :1], (12000, 12000, 3))),
}
bmpscale.write_bmp(source, small)
with open(destination, "wb") as old:
    old.write(b"old content")
begun = threading.Event()
sent = []
def interrupt():
    begun.wait()
    time.sleep(0.005)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt).start()
try:
    begun.set()
    calls[call]()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - sent[0])
"""


@pytest.mark.parametrize("call", ["resize", "resize_file", "write_bmp"])
def test_ctrl_c_stops_a_long_call(tmp_path, call):
    child = python_child(INTERRUPTED, call, tmp_path)
    out, _ = child.communicate(timeout=120)
    words = out.split()
    assert child.returncode == 0 and words[:1] == ["interrupted"], out
    # About a tenth of a second; the bound leaves room for a loaded machine.
    assert float(words[1]) < 1.0, out
    assert (tmp_path / "destination.bmp").read_bytes() == b"old content"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["destination.bmp", "source.bmp"]
