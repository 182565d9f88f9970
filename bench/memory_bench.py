#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time ResampleImage in memory beside OpenCV's cv2.resize and Pillow's
Image.resize, on the same pixels, in one run.

No files are read or written inside the timing. bmpscale runs in
resample_bench (built with the benchmarks), which this script drives line by
line: ResampleImage into a destination written once before the first timed
call. OpenCV runs on one thread (cv2.setNumThreads(1)) into a preallocated
destination; Pillow's resize allocates its result, as it always does. The
runs of a row are interleaved across the tools and a large memcpy, so that
load from elsewhere on the machine hits them alike; each figure is the median
of --runs runs.

The memory-traffic floor of a row is the time to move the bytes a single
pass must read and write at this machine's copy bandwidth, measured by the
memcpy in the same run: the source's 64-byte lines in the rows and columns
that some tap of non-zero weight reads, plus the destination. The per-tap
cost counts the taps of non-zero weight of both passes, for comparing
kernels of different widths.

    bench/memory_bench.py                          # the whole table, medians of 7
    bench/memory_bench.py --kernels bilinear --cases reduce --runs 3
    bench/memory_bench.py --loops avx2             # bmpscale on the AVX2 loops

bmpscale runs the widest loop set the processor has unless --loops names
one (as BMPSCALE_LOOP_SETS in resample/pass_loops.h lists them), a
benchmark's way to see another processor's speed on this one; the library
itself has no such switch.
"""

import argparse
import csv
import os
import statistics
import struct
import subprocess
import sys
import time

import numpy as np

import loop_sets  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"

CASES = {
    # name: (source size, destination size)
    "enlarge": ((3000, 2000), (6000, 4000)),
    "reduce": ((6000, 4000), (1500, 1000)),
    "odd": ((4000, 3000), (3001, 2249)),
}

# name: (bmpscale kernel number, label, OpenCV flag, Pillow filter, cases,
# whether the peers' counterpart is another kernel). Gaussian and Mitchell
# have no counterpart in either library and sit beside the nearest, cubic.
KERNELS = {
    "nearest": (1, "nearest", "INTER_NEAREST", "NEAREST", None, ""),
    "bilinear": (3, "bilinear", "INTER_LINEAR", "BILINEAR", None, ""),
    "average": (2, "average", "INTER_AREA", "BOX", ["reduce", "odd"], "s"),
    "catrom": (13, "Catmull-Rom", "INTER_CUBIC", "BICUBIC", None, ""),
    "lanczos3": (10, "Lanczos-3", "INTER_LANCZOS4", "LANCZOS", None, ""),
    "gaussian": (14, "Gaussian", "INTER_CUBIC", "BICUBIC", None, "s"),
    "mitchell": (5, "Mitchell", "INTER_CUBIC", "BICUBIC", None, "s"),
}
NO_PEER = {"gaussian", "mitchell"}  # no target against the peers' cubic
# OpenCV's cubic is a = -0.75 and its Lanczos has 4 lobes: other kernels.
CV_OTHER = {"catrom", "lanczos3"}

PEER_TARGET = 0.5
# Where the peers already run at memory speed, bmpscale need only match them.
MEMORY_SPEED_ROWS = {("nearest", c) for c in CASES} | {("bilinear", "reduce")}

COPY_MIB = 256
LINE = 64


def read_bmp(path):
    """The pixel rows of one of the benchmark's bitmaps, as stored: (height,
    width, 3) bytes, bottom row first, blue, green, red."""
    with open(path, "rb") as f:
        head = f.read(54)
        offset, = struct.unpack("<I", head[10:14])
        width, height = struct.unpack("<ii", head[18:26])
        f.seek(offset)
        stride = (width * 3 + 3) & ~3
        rows = np.frombuffer(f.read(stride * abs(height)), np.uint8).reshape(abs(height), stride)
    return np.ascontiguousarray(rows[:, :width * 3].reshape(abs(height), width, 3))


# --- Which source pixels a kernel reads -------------------------------------
#
# Positions are mapped corner to corner: output j samples source position
# j × scale, scale = (source − 1) / (destination − 1), in single precision.

def positions(src, dst):
    scale = np.float32((src - 1) / (dst - 1)) if dst > 1 else np.float32(1.0)
    return np.arange(dst, dtype=np.float32) * scale, float(scale)


def cubic_weight(b, c, d):
    d = np.abs(d)
    near = ((12 - 9 * b - 6 * c) * d**3 + (-18 + 12 * b + 6 * c) * d**2 + (6 - 2 * b)) / 6
    far = ((-b - 6 * c) * d**3 + (6 * b + 30 * c) * d**2 + (-12 * b - 48 * c) * d
           + (8 * b + 24 * c)) / 6
    w = np.where(d < 1, near, np.where(d < 2, far, 0.0))
    return np.maximum(w, 0.0)


CUBIC_BC = {"catrom": (0.0, 0.5), "mitchell": (1 / 3, 1 / 3)}


def taps(kernel, src, dst):
    """(tap index array, mask of taps that read the source with a non-zero
    weight), one row per output position."""
    p, s = positions(src, dst)
    p = p.astype(np.float64)
    k = np.floor(p)
    if kernel == "nearest":
        t = np.clip(np.floor(p + 0.5), 0, src - 1)[:, None]
        return t.astype(np.int64), np.ones_like(t, dtype=bool)
    if kernel in ("bilinear", "catrom") or (kernel == "average" and s < 1):
        # Catmull-Rom's outer taps weigh at most 0 (the cut lobes).
        t = k[:, None] + np.arange(0, 2)[None, :]
        live = np.abs(p[:, None] - t) < 1
    elif kernel == "average":
        n = int(s + 1)
        t = k[:, None] + np.arange(1 - n, n + 1)[None, :]
        live = np.abs(p[:, None] - t) < s
    elif kernel == "mitchell":
        t = k[:, None] + np.arange(-2, 2)[None, :]
        live = cubic_weight(*CUBIC_BC[kernel], p[:, None] - t) > 0
    elif kernel == "lanczos3":
        t = k[:, None] + np.arange(-3, 3)[None, :]
        live = np.abs(p[:, None] - t) <= 3  # whole-number distances weigh a hair, not 0
    elif kernel == "gaussian":
        r = int(s + 1)
        t = k[:, None] + np.arange(-r, r + 1)[None, :]
        live = np.ones(t.shape, dtype=bool)
    else:
        raise ValueError(kernel)
    live &= (t >= 0) & (t <= src - 1)
    return t.astype(np.int64), live


def reached(kernel, src, dst):
    t, live = taps(kernel, src, dst)
    return np.unique(t[live]), int(live.sum())


def traffic(kernel, case):
    """Bytes a single pass must move, and the taps of non-zero weight of
    both passes."""
    (sw, sh), (dw, dh) = CASES[case]
    cols, taps_h = reached(kernel, sw, dw)
    rows, taps_v = reached(kernel, sh, dh)
    row_bytes = sw * 3
    per_offset = {}
    read = 0
    for r in rows:
        off = (int(r) * row_bytes) % LINE
        if off not in per_offset:
            first = (off + 3 * cols) // LINE
            last = (off + 3 * cols + 2) // LINE
            per_offset[off] = len(np.union1d(first, last)) * LINE
        read += per_offset[off]
    write = dw * dh * 3
    # First pass: every output column of every source row the second pass
    # reads; second pass: every output pixel.
    pass_taps = len(rows) * taps_h + dw * taps_v
    return read + write, pass_taps


# --- The tools ---------------------------------------------------------------

class Resampler:
    """resample_bench, driven one command at a time."""

    def __init__(self, exe):
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer or answer.startswith("error"):
            raise RuntimeError(f"resample_bench: {line}: {answer or 'no answer'}")
        return answer

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--resample-bench",
                    default=os.path.join(ROOT, "build/release/bench/resample_bench"))
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"),
                    help="directory of the inputs (made there when missing)")
    ap.add_argument("--cases", default=",".join(CASES), help="comma list of " + ", ".join(CASES))
    ap.add_argument("--kernels", default=",".join(KERNELS),
                    help="comma list of " + ", ".join(KERNELS))
    ap.add_argument("--peers", default="OpenCV,Pillow", help="comma list of OpenCV, Pillow")
    ap.add_argument("--runs", type=int, default=7, help="timed runs per tool and row")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs first")
    ap.add_argument("--csv", help="also write every figure to this CSV file")
    ap.add_argument("--loops", choices=[name for name, _ in loop_sets.loop_sets()],
                    help="the loop set bmpscale runs (default: the widest)")
    args = ap.parse_args()
    cases = [c for c in args.cases.split(",") if c]
    kernels = [k for k in args.kernels.split(",") if k]
    peers = [p for p in args.peers.split(",") if p and p != "none"]
    for c in cases:
        if c not in CASES:
            ap.error(f"unknown case {c}")
    for k in kernels:
        if k not in KERNELS:
            ap.error(f"unknown kernel {k}")
    for p in peers:
        if p not in ("OpenCV", "Pillow"):
            ap.error(f"unknown peer {p}")
    if not os.access(args.resample_bench, os.X_OK):
        ap.error(f"{args.resample_bench} is not built (configure with -DBMPSCALE_BUILD_BENCH=ON)")

    cv2 = Image = None
    if "OpenCV" in peers:
        import cv2
        cv2.setNumThreads(1)
    if "Pillow" in peers:
        from PIL import Image

    data = os.path.abspath(args.data)
    subprocess.run([PYTHON, os.path.join(HERE, "make_inputs.py"), "--out", data],
                   check=True, stdout=subprocess.DEVNULL)

    rows = [(k, c) for k in kernels for c in cases
            if KERNELS[k][4] is None or c in KERNELS[k][4]]
    bench = Resampler(args.resample_bench)
    if args.loops:
        bench.ask(f"loops {args.loops}")
    results = []  # (kernel, case, {tool: [ms...]})
    copies = []
    loaded = {}
    try:
        for kernel, case in rows:
            (sw, sh), (dw, dh) = CASES[case]
            number, label, cv_flag, pil_filter, _, _ = KERNELS[kernel]
            print(f"{case} {label} ...", file=sys.stderr, flush=True)
            path = os.path.join(data, f"photo_{sw}x{sh}.bmp")
            if path not in loaded:
                loaded.clear()  # one source at a time in memory
                pixels = read_bmp(path)
                loaded[path] = (pixels, Image.fromarray(pixels, "RGB") if Image else None)
                bench.ask(f"load {path}")
            pixels, pil_image = loaded[path]
            dst = np.empty((dh, dw, 3), np.uint8)
            tools = [("bmpscale", lambda: float(bench.ask(f"time {dw} {dh} {number}")))]

            def timed(call):
                start = time.perf_counter()
                call()
                return (time.perf_counter() - start) * 1000

            if cv2 is not None:
                flag = getattr(cv2, cv_flag)
                tools.append(("OpenCV", lambda: timed(
                    lambda: cv2.resize(pixels, (dw, dh), dst=dst, interpolation=flag))))
            if Image is not None:
                pil = getattr(Image.Resampling, pil_filter)
                tools.append(("Pillow", lambda: timed(
                    lambda: pil_image.resize((dw, dh), pil))))
            times = {name: [] for name, _ in tools}
            for i in range(args.warmup + args.runs):
                for name, run in tools:
                    t = run()
                    if i >= args.warmup:
                        times[name].append(t)
                t = float(bench.ask(f"copy {COPY_MIB}"))
                if i >= args.warmup:
                    copies.append(t)
            results.append((kernel, case, times))
    finally:
        bench.close()

    # Bytes moved per second by memcpy: each byte read once and written once.
    bandwidth = 2 * (COPY_MIB << 20) / (statistics.median(copies) / 1000)

    def shape(case):
        (sw, sh), (dw, dh) = CASES[case]
        return f"{sw}×{sh} → {dw}×{dh}"

    loops = f", {args.loops} loops" if args.loops else ""
    out = [f"In memory, one thread{loops}, median ms of {args.runs} runs; copy bandwidth "
           f"{bandwidth / 1e9:.1f} GB/s (read + write, memcpy of {COPY_MIB} MiB, same run).", ""]
    head = ["kernel (peers' counterpart)", "shape", "bmpscale"] + peers + [
        "fastest peer", "bmpscale / fastest", "floor ms", "bmpscale / floor", "bmpscale ns/tap"]
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    misses = []
    per_tap = {}
    csv_rows = []
    for kernel, case, times in results:
        number, label, cv_flag, pil_filter, _, other = KERNELS[kernel]
        (sw, sh), (dw, dh) = CASES[case]
        med = {name: statistics.median(ts) for name, ts in times.items()}
        b = med["bmpscale"]
        best_name = min((p for p in peers), key=lambda p: med[p]) if peers else None
        best = med[best_name] if best_name else None
        moved, n_taps = traffic(kernel, case)
        floor = moved / bandwidth * 1000
        per_tap[(kernel, case)] = b * 1e6 / n_taps
        names = {"OpenCV": cv_flag, "Pillow": pil_filter}
        counterpart = ", ".join(f"`{names[p]}`" for p in peers)
        marks = {p: "s" if other or (p == "OpenCV" and kernel in CV_OTHER) else "" for p in peers}
        cells = [f"{label} ({counterpart})" if counterpart else label, shape(case), f"{b:.1f}"]
        cells += [f"{med[p]:.1f}" + (f" {marks[p]}" if marks[p] else "") for p in peers]
        r = b / best if best else None
        cells += [f"{best_name} {best:.1f}" if best_name else "—", f"{r:.2f}" if r else "—",
                  f"{floor:.1f}", f"{b / floor:.2f}", f"{per_tap[(kernel, case)]:.2f}"]
        out.append("| " + " | ".join(cells) + " |")
        target = 1.0 if (kernel, case) in MEMORY_SPEED_ROWS else PEER_TARGET
        if r is not None and kernel not in NO_PEER and r > target:
            misses.append(f"{label}, {shape(case)}: bmpscale / fastest peer {r:.2f} > {target}")
        for name in times:
            csv_rows.append(["memory", case, f"{sw}x{sh}", f"{dw}x{dh}", label, name,
                             f"{med[name]:.3f}", "", "", "ok",
                             marks.get(name, "")])
        csv_rows.append(["memory", case, f"{sw}x{sh}", f"{dw}x{dh}", label, "memory floor",
                         f"{floor:.3f}", "", "", "ok", ""])
    for kernel in ("gaussian", "mitchell"):
        for case in cases:
            mine = per_tap.get((kernel, case))
            refs = {KERNELS[k][1]: per_tap[(k, case)] for k in ("catrom", "lanczos3")
                    if (k, case) in per_tap}
            if mine is not None and refs and mine > min(refs.values()):
                misses.append(f"{KERNELS[kernel][1]}, {shape(case)}: {mine:.2f} ns per tap, "
                              "slower than " + ", ".join(
                                  f"{name} {v:.2f}" for name, v in refs.items() if mine > v))
    out.append("")
    out.append("s: another kernel than the row's: OpenCV's cubic is a = −0.75 (not "
               "Catmull-Rom) and its Lanczos has 4 lobes; INTER_AREA and BOX are boxes where "
               "bmpscale's average is a tent; Gaussian and Mitchell have no counterpart and sit "
               "beside the peers' cubic. OpenCV resizes 8-bit images in fixed point. "
               "Floor: the source lines that taps of non-zero weight read plus the destination, "
               "at the copy bandwidth. ns/tap: bmpscale's time over the taps of non-zero weight "
               "of both passes.")
    out.append("")
    if misses:
        out.append(f"Targets missed (bmpscale ≤ {PEER_TARGET} × fastest peer, ≤ 1.0 × where "
                   "the peer runs at memory speed: nearest, bilinear 6000×4000 → 1500×1000; "
                   "Gaussian and Mitchell no slower per tap than Catmull-Rom and Lanczos-3):")
        out.append("")
        out += [f"- {m}" for m in misses]
    else:
        out.append("Every target met.")
    print("\n".join(out))
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["table", "case", "source", "destination", "kernel", "tool", "ms",
                        "ms_whole", "rss_mib", "status", "mark"])
            w.writerows(csv_rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
