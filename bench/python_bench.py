#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time bmpscale.resize from Python beside Pillow's Image.resize and
cv2.resize (one thread), on the same arrays, and beside the C++ call it
wraps.

Every figure is the median of --runs calls from Python on an array already
in memory; no file is read or written inside the timing. bmpscale.resize
takes the (height, width, 3) array and returns a new one, as a user calls
it. Pillow resizes an Image made from the array beforehand (its own
format) and allocates its result; OpenCV runs on one thread
(cv2.setNumThreads(1)) and allocates its result. The C++ column is
ResampleImage on the same pixels in resample_bench (built with
-DBMPSCALE_BUILD_BENCH=ON) into a buffer written once before: the binding
passes a C-contiguous array and its fresh result array to the library as
they lie (rows top first), so it adds the call from Python and the new
array. The runs of a row are interleaved across the four, so that load from
elsewhere on the machine hits them alike. A last line times --threads calls at once against the same
calls one after the other: the GIL is released while pixels are computed.

The peers' kernels: nearest and bilinear are the same idea everywhere;
average is Pillow's BOX and OpenCV's INTER_AREA; Lanczos-3 is Pillow's
LANCZOS, while OpenCV has only a 4-lobe Lanczos (INTER_LANCZOS4), a wider
kernel. None of them gives bmpscale's bytes.

    PYTHONPATH=build/python/python bench/python_bench.py \\
        --resample-bench build/python/bench/resample_bench
"""

import argparse
import os
import statistics
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from memory_bench import Resampler  # noqa: E402  (found through the path above)

CASES = {
    # name: (source size, destination size), width × height
    "enlarge": ((1500, 1000), (3000, 2000)),
    "reduce": ((3000, 2000), (750, 500)),
}

# name: (bmpscale kernel, Pillow filter, OpenCV flag, cases)
KERNELS = {
    "nearest": (1, "NEAREST", "INTER_NEAREST", ("enlarge", "reduce")),
    "bilinear": (3, "BILINEAR", "INTER_LINEAR", ("enlarge", "reduce")),
    "lanczos3": (10, "LANCZOS", "INTER_LANCZOS4", ("enlarge", "reduce")),
    "average": (2, "BOX", "INTER_AREA", ("reduce",)),
}


def photograph(width, height):
    """The bundled photograph enlarged to the size wanted: real picture
    content for every source."""
    import bmpscale
    sample = bmpscale.read_bmp(os.path.join(ROOT, "examples", "sample.bmp"))
    return bmpscale.resize(sample, width, height, bmpscale.Kernel.LANCZOS3)


def call_ms(tool, call):
    """Milliseconds of one call; resample_bench times its own call, so its
    figure leaves out the pipe."""
    if tool == "C++":
        return call()
    start = time.perf_counter()
    call()
    return (time.perf_counter() - start) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--resample-bench",
                    default=os.path.join(ROOT, "build/release/bench/resample_bench"))
    ap.add_argument("--cases", default=",".join(CASES), help="comma list of " + ", ".join(CASES))
    ap.add_argument("--kernels", default=",".join(KERNELS),
                    help="comma list of " + ", ".join(KERNELS))
    ap.add_argument("--runs", type=int, default=9, help="timed runs per tool and row")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs first")
    ap.add_argument("--threads", type=int, default=4,
                    help="threads of the parallel row (1: no such row)")
    ap.add_argument("--tool", default=None,
                    help="the bmpscale tool: time the file calls beside it instead")
    args = ap.parse_args()
    if args.tool:
        return files_table(args.tool, args.runs)
    if not os.access(args.resample_bench, os.X_OK):
        ap.error(f"{args.resample_bench} is not built (configure with -DBMPSCALE_BUILD_BENCH=ON)")

    import bmpscale
    import cv2
    from PIL import Image
    cv2.setNumThreads(1)

    native = Resampler(args.resample_bench)
    print("| case | kernel | binding / C++ | Pillow / bmpscale | OpenCV / bmpscale |"
          " bmpscale ms | C++ ms | Pillow ms | OpenCV ms |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    try:
        with tempfile.TemporaryDirectory() as scratch:
            for case in args.cases.split(","):
                (sw, sh), (dw, dh) = CASES[case]
                source = photograph(sw, sh)
                path = os.path.join(scratch, f"{case}.bmp")
                bmpscale.write_bmp(path, source)
                native.ask(f"load {path}")
                image = Image.fromarray(source)
                for name in args.kernels.split(","):
                    kernel, pil_filter, cv_flag, cases = KERNELS[name]
                    if case not in cases:
                        continue
                    calls = {
                        "bmpscale": lambda: bmpscale.resize(source, dw, dh, kernel),
                        "C++": lambda: float(native.ask(f"time {dw} {dh} {kernel}")),
                        "Pillow": lambda: image.resize((dw, dh), getattr(Image, pil_filter)),
                        "OpenCV": lambda: cv2.resize(source, (dw, dh),
                                                     interpolation=getattr(cv2, cv_flag)),
                    }
                    for call in calls.values():
                        for _ in range(args.warmup):
                            call()
                    times = {tool: [] for tool in calls}
                    for _ in range(args.runs):
                        for tool, call in calls.items():
                            times[tool].append(call_ms(tool, call))
                    ms = {tool: statistics.median(t) for tool, t in times.items()}
                    print(f"| {sw}×{sh} → {dw}×{dh} | {name} "
                          f"| {ms['bmpscale'] / ms['C++']:.2f} "
                          f"| {ms['Pillow'] / ms['bmpscale']:.2f} "
                          f"| {ms['OpenCV'] / ms['bmpscale']:.2f} "
                          f"| {ms['bmpscale']:.1f} | {ms['C++']:.1f} | {ms['Pillow']:.1f} "
                          f"| {ms['OpenCV']:.1f} |", flush=True)
    finally:
        native.close()
    if args.threads > 1:
        print()
        print(threads_row(args.threads, args.runs))
    return 0


FILE_CASES = [
    # (source size, destination size, kernel): equal sizes are a load and a save
    ((4000, 3000), (4000, 3000), 3),
    ((8000, 6000), (8000, 6000), 3),
    ((4000, 3000), (2000, 1500), 10),
    ((8000, 6000), (4000, 3000), 3),
]


def files_table(tool, runs):
    """File to file from Python beside the tool on the same files, one
    thread, new destinations: read_bmp → resize → write_bmp (resize left out
    at equal sizes) and resize_file. The tool's figure includes starting
    its process (about a millisecond). Then the cost of the Ctrl-C test:
    resize on the main thread, which takes the GIL every 20 ms, against
    the same call on another thread, which never does."""
    import subprocess
    import bmpscale
    print("| case | kernel | read+write / tool | resize_file / tool | read+write ms |"
          " resize_file ms | tool ms |")
    print("|---|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        for (sw, sh), (dw, dh), kernel in FILE_CASES:
            source = os.path.join(scratch, f"{sw}x{sh}.bmp")
            if not os.path.exists(source):
                bmpscale.write_bmp(source, photograph(sw, sh))
            out = os.path.join(scratch, "out.bmp")

            def arrays():
                image = bmpscale.read_bmp(source)
                if (dw, dh) != (sw, sh):
                    image = bmpscale.resize(image, dw, dh, kernel)
                bmpscale.write_bmp(out, image)

            calls = {
                "arrays": arrays,
                "resize_file": lambda: bmpscale.resize_file(source, out, dw, dh, kernel),
                "tool": lambda: subprocess.run(
                    [tool, "--src", source, "--dst", out, "--width", str(dw), "--height",
                     str(dh), "--kernel", str(kernel)], stdout=subprocess.DEVNULL, check=True),
            }
            times = {name: [] for name in calls}
            for _ in range(runs + 1):
                for name, call in calls.items():
                    if os.path.exists(out):
                        os.unlink(out)
                    start = time.perf_counter()
                    call()
                    times[name].append((time.perf_counter() - start) * 1000)
            ms = {name: statistics.median(t[1:]) for name, t in times.items()}
            print(f"| {sw}×{sh} → {dw}×{dh} | {kernel} | {ms['arrays'] / ms['tool']:.2f} "
                  f"| {ms['resize_file'] / ms['tool']:.2f} | {ms['arrays']:.1f} "
                  f"| {ms['resize_file']:.1f} | {ms['tool']:.1f} |", flush=True)
    # Long enough for several tests: a call shorter than one interval has none.
    (sw, sh), (dw, dh) = (1500, 1000), (12000, 8000)
    image = photograph(sw, sh)
    def on_a_thread():
        worker = threading.Thread(target=lambda: bmpscale.resize(image, dw, dh, 10))
        worker.start()
        worker.join()

    main_ms, thread_ms = [], []
    for _ in range(runs):
        for sink, call in ((main_ms, lambda: bmpscale.resize(image, dw, dh, 10)),
                           (thread_ms, on_a_thread)):
            start = time.perf_counter()
            call()
            sink.append((time.perf_counter() - start) * 1000)
    print()
    print(f"resize Lanczos-3 {sw}×{sh} → {dw}×{dh}: {statistics.median(main_ms):.1f} ms on the "
          f"main thread (with the Ctrl-C test), {statistics.median(thread_ms):.1f} ms on another "
          f"thread (without)")
    return 0


def threads_row(threads, runs):
    """The GIL is released while pixels are computed: `threads` calls at
    once against the same calls one after the other, Lanczos-3 on the
    enlarge case."""
    import bmpscale
    (sw, sh), (dw, dh) = CASES["enlarge"]
    source = photograph(sw, sh)

    def one():
        bmpscale.resize(source, dw, dh, bmpscale.Kernel.LANCZOS3)

    def parallel():
        workers = [threading.Thread(target=one) for _ in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    def serial():
        for _ in range(threads):
            one()

    times = {"serial": [], "parallel": []}
    for _ in range(runs):
        for name, call in (("serial", serial), ("parallel", parallel)):
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    speedup = statistics.median(times["serial"]) / statistics.median(times["parallel"])
    return (f"{threads} threads calling resize at once: {speedup:.2f} times the throughput of "
            f"one thread (Lanczos-3, {sw}×{sh} → {dw}×{dh})")


if __name__ == "__main__":
    sys.exit(main())
