#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time bmpscale end to end beside the rescalers a user would pick instead.

Every tool runs as a whole process, bitmap file in, bitmap file out, forked
by a small launcher (child_usage) that times it from fork to exit and
reports its own peak resident set size; each row reports the median wall
time of --runs runs and the largest peak of those runs. The runs of one
row are interleaved across the tools, so a burst of load from elsewhere on
the machine hits them all alike; the ratios are what to read on a busy box.

Peers, single-threaded unless the multi-threaded table says otherwise:
ImageMagick 6 (convert-im6.q16 -limit thread 1), GraphicsMagick
(OMP_NUM_THREADS=1), Pillow, OpenCV (cv2.setNumThreads(1)) and libvips
(VIPS_CONCURRENCY=1). The Python peers are timed as a whole `python3 -c`
process and also without the start-up of the interpreter and their imports
(the script times its own load, resize and save); the ratios use the
latter, the stricter comparison.

Two floors, neither doing any pixel work: the I/O floor reads the whole
source into memory and writes a whole buffer of the output's size; the
streaming floor reads the source and writes the output's bytes through one
reused 1 MiB buffer (to a temporary file renamed over the destination, as
bmpscale saves), the cost of a tool that holds neither image.

The large cases (3000×2000 → 24000×16000 and back, the large input being
the small picture tiled) take seconds per run and run only when named:
--cases large or --cases all. On them the peers run only on the reduction
with bilinear (their Triangle filter): the others refuse such files or need
gigabytes for them.

The window cases (--cases windows) reduce many rows to two or three, so
that one output row's window spans thousands of source rows, each with the
kernels named beside it in WINDOW_KERNELS; they time bmpscale against the
floors only.

Every row also times the same job with each instruction set's loops forced
(bench/file_bench, a bench-only build of the tool's file-to-file job; the
tool itself always runs the widest set the processor has), and a 256 MiB
memcpy (file_bench --copy) interleaved with the runs gives the machine's
copy bandwidth in the same run, printed beside the results.

Every row also reports the bytes bmpscale read (the child's rchar from
/proc/PID/io, every byte its read calls returned) against the size of the
source file: a tool that reads each source row once reads the file once.

    bench/make_inputs.py --out build/bench-data   # run_bench does it when missing
    bench/run_bench.py --runs 5               # the three 6–24 MP cases
    bench/run_bench.py --cases enlarge --kernels lanczos3 --runs 3 --no-mt
    bench/run_bench.py --cases large --runs 3 --no-mt --csv large.csv
    bench/run_bench.py --cases windows --runs 3 --no-mt
"""

import argparse
import csv
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys

import loop_sets  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
IM = "/usr/bin/convert-im6.q16"  # by full path: `convert` may be something else

CASES = {
    # name: (source size, destination size)
    "enlarge": ((3000, 2000), (6000, 4000)),
    "reduce": ((6000, 4000), (1500, 1000)),
    "odd": ((4000, 3000), (3001, 2249)),
    "large-enlarge": ((3000, 2000), (24000, 16000)),
    "large-reduce": ((24000, 16000), (3000, 2000)),
    "large-to-two-rows": ((24000, 16000), (24000, 2)),
    "tall-to-two-rows": ((64, 100000), (6000, 2)),
    "wider-to-three-rows": ((6000, 4000), (12000, 3)),
}
SMALL = ["enlarge", "reduce", "odd"]
LARGE = ["large-enlarge", "large-reduce"]
WINDOWS = ["large-to-two-rows", "tall-to-two-rows", "wider-to-three-rows"]
CASE_GROUPS = {"small": SMALL, "large": LARGE, "windows": WINDOWS,
               "all": SMALL + LARGE + WINDOWS}
# The window cases run with these kernels only (of those asked for).
WINDOW_KERNELS = {"large-to-two-rows": ["average", "gaussian"],
                  "tall-to-two-rows": ["average"],
                  "wider-to-three-rows": ["average"]}
# The loop sets file_bench can force, as it names them, and their labels.
LOOP_SETS = dict(loop_sets.loop_sets())
# MiB of the memcpy that measures the copy bandwidth.
COPY_MIB = 256

# Source bytes read / source file size that bmpscale should stay within.
READ_TARGET = 1.05

# On the large cases the peers run on one row only: the others would take
# minutes and gigabytes each, where they accept the file at all.
LARGE_PEER_ROWS = {("large-reduce", "bilinear")}

# name: (bmpscale kernel number, label)
KERNELS = {
    "nearest": (1, "nearest"),
    "average": (2, "average"),
    "bilinear": (3, "bilinear"),
    "catrom": (13, "Catmull-Rom"),
    "mitchell": (5, "Mitchell"),
    "lanczos3": (10, "Lanczos-3"),
    "gaussian": (14, "Gaussian"),
}

# bmpscale's average kernel reduces with a tent of half-width the reduction
# factor: the magicks' Triangle and libvips' linear kernel do the same when
# reducing. Pillow's BOX and OpenCV's INTER_AREA are boxes (marked s).
MAGICK_FILTER = {"nearest": "Point", "average": "Triangle", "bilinear": "Triangle",
                 "catrom": "Catrom", "mitchell": "Mitchell", "lanczos3": "Lanczos",
                 "gaussian": "Gaussian"}
PIL_FILTER = {"nearest": "NEAREST", "average": "BOX", "bilinear": "BILINEAR",
              "catrom": "BICUBIC", "lanczos3": "LANCZOS"}
CV_FILTER = {"nearest": "INTER_NEAREST", "average": "INTER_AREA", "bilinear": "INTER_LINEAR",
             "catrom": "INTER_CUBIC", "lanczos3": "INTER_LANCZOS4"}
VIPS_KERNEL = {"nearest": "nearest", "average": "linear", "bilinear": "linear",
               "catrom": "cubic", "mitchell": "mitchell", "lanczos3": "lanczos3"}

# bmpscale / streaming floor, whole process, that each kernel should reach;
# Mitchell is held to the other cubic's. Peak RSS should stay within
# RSS_TARGET on every row.
STREAM_TARGET = {"nearest": 1.25, "bilinear": 1.5, "catrom": 2.0, "mitchell": 2.0,
                 "lanczos3": 2.0, "average": 2.5, "gaussian": 2.5}
RSS_TARGET = 64 * 2**20
PEER_TARGET = 0.5

# Kernels whose window bmpscale keeps at a fixed number of source pixels when
# reducing; the peers marked "w" stretch theirs by the reduction factor and
# so visit more taps per output value. (bmpscale's Gaussian stretches too.)
FIXED_WINDOW = {"bilinear", "catrom", "mitchell", "lanczos3"}

# The Python peers time their own load, resize and save after the imports
# and print it: the whole process minus its start-up, measured in the same
# run rather than subtracted from another one (the start-up of cv2 alone
# varies by a few hundred ms from run to run).
PIL_STARTUP = "from PIL import Image"
PIL_SCRIPT = ("import time\nfrom PIL import Image\n{limit}"
              "t = time.perf_counter()\n"
              "im = Image.open({src!r})\n"
              "im.resize(({w}, {h}), Image.Resampling.{f}).save({dst!r})\n"
              "print(time.perf_counter() - t)\n")
CV_STARTUP = "import cv2\n{threads}"
CV_SCRIPT = ("import time\nimport cv2\n{threads}"
             "t = time.perf_counter()\n"
             "im = cv2.imread({src!r}, cv2.IMREAD_COLOR)\n"
             "cv2.imwrite({dst!r}, cv2.resize(im, ({w}, {h}), interpolation=cv2.{f}))\n"
             "print(time.perf_counter() - t)\n")


class Job:
    """One command to time: argv, extra environment, the mark for the table."""

    def __init__(self, argv, env=None, mark="", reports=False):
        self.argv = argv
        self.env = env or {}
        self.mark = mark
        self.reports = reports  # prints its own time without start-up


def reducing(case):
    (sw, sh), (dw, dh) = CASES[case]
    return dw < sw or dh < sh


def job_bmpscale(args, case, kernel, src, dst, w, h, mt):
    return Job([args.bmpscale, "--src", src, "--dst", dst, "--width", str(w),
                "--height", str(h), "--kernel", str(KERNELS[kernel][0])])


def job_loops(loop_set):
    def make(args, case, kernel, src, dst, w, h, mt):
        return Job([args.file_bench, "--loops", loop_set, src, dst, str(w), str(h),
                    str(KERNELS[kernel][0])])
    return make


def job_copy(args, case, kernel, src, dst, w, h, mt):
    return Job([args.file_bench, "--copy", str(COPY_MIB)], reports=True)


def job_floor(args, case, kernel, src, dst, w, h, mt):
    return Job([args.io_floor, src, dst, str(w), str(h)])


def job_streaming(args, case, kernel, src, dst, w, h, mt):
    return Job([args.streaming_floor, src, dst, str(w), str(h)])


def widen_mark(case, kernel):
    if kernel == "average":
        (sw, _), (dw, _) = CASES[case]
        # Enlarging beyond twice, bmpscale's average snaps to the nearest
        # pixel near each source pixel; the peers interpolate throughout.
        return "s" if dw > 2 * sw else ""
    return "w" if reducing(case) and kernel in FIXED_WINDOW else ""


def job_im(args, case, kernel, src, dst, w, h, mt):
    limit = [] if mt else ["-limit", "thread", "1"]
    return Job([IM] + limit + [src, "-filter", MAGICK_FILTER[kernel], "-resize",
                               f"{w}x{h}!", "BMP3:" + dst],
               env={} if mt else {"OMP_NUM_THREADS": "1"}, mark=widen_mark(case, kernel))


def job_gm(args, case, kernel, src, dst, w, h, mt):
    return Job(["gm", "convert", src, "-filter", MAGICK_FILTER[kernel], "-resize",
                f"{w}x{h}!", "BMP3:" + dst],
               env={} if mt else {"OMP_NUM_THREADS": "1"}, mark=widen_mark(case, kernel))


def job_pillow(args, case, kernel, src, dst, w, h, mt):
    if kernel not in PIL_FILTER:
        return None
    # Pillow refuses images above 179 MP as decompression bombs by default.
    limit = "Image.MAX_IMAGE_PIXELS = None\n" if case in LARGE else ""
    script = PIL_SCRIPT.format(src=src, dst=dst, w=w, h=h, f=PIL_FILTER[kernel], limit=limit)
    mark = "s" if kernel == "average" else widen_mark(case, kernel)
    return Job([PYTHON, "-c", script], mark=mark, reports=True)


def cv_threads(mt):
    return "" if mt else "cv2.setNumThreads(1)\n"


def job_opencv(args, case, kernel, src, dst, w, h, mt):
    if kernel not in CV_FILTER:
        return None
    script = CV_SCRIPT.format(src=src, dst=dst, w=w, h=h, f=CV_FILTER[kernel],
                              threads=cv_threads(mt))
    # OpenCV's cubic is a = -0.75, not Catmull-Rom; its Lanczos has 4 lobes;
    # INTER_AREA is a box.
    mark = "s" if kernel in ("catrom", "lanczos3", "average") else ""
    return Job([PYTHON, "-c", script], mark=mark, reports=True)


def job_vips(args, case, kernel, src, dst, w, h, mt):
    if kernel not in VIPS_KERNEL:
        return None
    (sw, sh), _ = CASES[case]
    # gap 0: the whole reduction goes through the kernel, no box pre-shrink.
    argv = ["vips", "resize", src, dst, repr(w / sw), "--vscale", repr(h / sh),
            "--kernel", VIPS_KERNEL[kernel], "--gap", "0"]
    mark = widen_mark(case, kernel)
    if not reducing(case) and kernel in ("mitchell", "lanczos3"):
        mark = "s"  # vips enlarges with its bicubic interpolator for these
    return Job(argv, env={} if mt else {"VIPS_CONCURRENCY": "1"}, mark=mark)


SINGLE = [("ImageMagick", job_im), ("GraphicsMagick", job_gm), ("Pillow", job_pillow),
          ("OpenCV", job_opencv), ("libvips", job_vips)]
MULTI = [("ImageMagick", job_im), ("GraphicsMagick", job_gm), ("OpenCV", job_opencv),
         ("libvips", job_vips)]

STARTUPS = {
    "pillow": [PYTHON, "-c", PIL_STARTUP],
    "opencv": [PYTHON, "-c", CV_STARTUP.format(threads=cv_threads(False))],
    "opencv-mt": [PYTHON, "-c", CV_STARTUP.format(threads=cv_threads(True))],
}

THREAD_VARS = ("OMP_NUM_THREADS", "VIPS_CONCURRENCY", "OPENCV_FOR_THREADS_NUM")


def base_env():
    env = dict(os.environ)
    for var in THREAD_VARS:
        env.pop(var, None)
    return env


class Failed(RuntimeError):
    """A run that did not succeed: `refused` when the program ended with a
    failure status of its own (it declined the job), not by a signal."""

    def __init__(self, text, refused=False, reason=""):
        super().__init__(text)
        self.refused = refused
        self.reason = reason


CHILD_USAGE = os.path.join(ROOT, "build/release/bench/child_usage")  # --child-usage


def run_once(argv, env):
    """Wall seconds, peak RSS in bytes, bytes read (-1 when unknown) and
    standard output of one whole process, which runs as a child of its own, forked by the small
    child_usage launcher: a child forked from this interpreter would count
    the interpreter's pages in its peak."""
    exe = argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0])
    if exe is None:
        raise Failed(f"{argv[0]} not found")
    devnull = os.open(os.devnull, os.O_RDWR)
    read_end, write_end = os.pipe()
    report_read, report_write = os.pipe()
    os.set_inheritable(report_write, True)
    try:
        pid = os.posix_spawn(CHILD_USAGE, [CHILD_USAGE, str(report_write), exe] + argv[1:], env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2),
                                           (os.POSIX_SPAWN_CLOSE, read_end),
                                           (os.POSIX_SPAWN_CLOSE, report_read)])
        os.close(write_end)
        write_end = -1
        os.close(report_write)
        report_write = -1
        chunks = []
        while chunk := os.read(read_end, 65536):
            chunks.append(chunk)
        os.waitpid(pid, 0)
        report = b""
        while chunk := os.read(report_read, 4096):
            report += chunk
    finally:
        for fd in (devnull, read_end, write_end, report_read, report_write):
            if fd >= 0:
                os.close(fd)
    fields = report.split()
    if len(fields) != 4:
        raise Failed(f"{' '.join(argv)[:200]}: no report from child_usage")
    elapsed, rss_kib, code = float(fields[0]), int(fields[1]), int(fields[2])
    chars = int(fields[3])
    if code != 0:
        out = subprocess.run(argv, env=env, capture_output=True, text=True)
        # The first two lines say why, without this machine's paths.
        lines = [re.sub(r"(?<![\w.])/(?:[^\s/'\"`]+/)+", "", ln.strip())
                 for ln in (out.stderr + out.stdout).splitlines() if ln.strip()]
        reason = " / ".join(lines[:2])[:240] if lines else f"status {code}"
        raise Failed(f"{' '.join(argv)[:200]} failed:\n{out.stdout}{out.stderr}",
                     refused=0 < code < 128, reason=reason)
    return elapsed, rss_kib * 1024, chars, b"".join(chunks).decode(errors="replace")


def bmp_size(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if len(head) < 26 or head[:2] != b"BM":
        return None
    w, h = struct.unpack("<ii", head[18:26])
    return w, abs(h)


class Result:
    def __init__(self, mark=""):
        self.times = []
        self.inner = []  # the run's own time without start-up, if it reports one
        self.rss = 0
        self.read = 0  # most bytes read in one run
        self.mark = mark
        self.error = None
        self.refused = None  # the program's own reason, when it declined

    def median(self):
        return statistics.median(self.times) if self.times else None

    def net(self):
        if self.inner:
            return statistics.median(self.inner)
        return self.median()


def time_row(args, case, kernel, data, work, env0):
    (sw, sh), (dw, dh) = CASES[case]
    src = os.path.join(data, f"photo_{sw}x{sh}.bmp")
    tools = [("bmpscale", job_bmpscale, False), ("I/O floor", job_floor, False),
             ("streaming floor", job_streaming, False)]
    peers = args.peers
    if case in WINDOWS:
        peers = []
    elif case in LARGE:
        peers = [p for p in peers if p != "OpenCV"] if (case, kernel) in LARGE_PEER_ROWS else []
    tools += [(f"bmpscale {LOOP_SETS[s]}", job_loops(s), False) for s in args.loop_sets]
    if args.loop_sets:
        tools.append(("copy", job_copy, False))
    tools += [(n, f, False) for n, f in SINGLE if n in peers]
    if args.mt and case not in LARGE and case not in WINDOWS:
        tools += [(n + " (mt)", f, True) for n, f in MULTI if n in peers]
    jobs, results = [], {}
    for name, make, mt in tools:
        slug = "".join(ch for ch in name.split(" (")[0] if ch.isalnum()).lower()
        dst = os.path.join(work, f"out_{slug}_{'mt' if mt else 'st'}.bmp")
        job = make(args, case, kernel, src, dst, dw, dh, mt)
        if job is None:
            continue
        env = dict(env0)
        env.update(job.env)
        results[name] = Result(job.mark)
        jobs.append((name, job, env, dst))
    for i in range(args.warmup + args.runs):
        for name, job, env, dst in jobs:
            res = results[name]
            if res.error:
                continue
            if os.path.exists(dst):
                os.unlink(dst)  # every tool creates a new file
            try:
                t, rss, chars, stdout = run_once(job.argv, env)
            except Failed as e:
                res.error = str(e)
                if e.refused and not name.startswith("bmpscale") and "floor" not in name:
                    res.refused = e.reason
                    print(f"  {name} refused: {e.reason}", file=sys.stderr)
                else:
                    print(f"  {name}: {e}", file=sys.stderr)
                continue
            if i == 0 and "floor" not in name and name != "copy" and bmp_size(dst) != (dw, dh):
                res.error = f"wrote {bmp_size(dst)}, not {dw}x{dh}"
                print(f"  {name}: {res.error}", file=sys.stderr)
                continue
            res.rss = max(res.rss, rss)
            res.read = max(res.read, chars)
            if i >= args.warmup:
                res.times.append(t)
                if job.reports:
                    res.inner.append(float(stdout.split()[-1]))
    for _, _, _, dst in jobs:
        if os.path.exists(dst):
            os.unlink(dst)
    return results


def ms(seconds):
    return "—" if seconds is None else f"{seconds * 1000:.0f}"


def mib(b):
    return f"{b / 2**20:.0f}"


def cell(res):
    if res is None:
        return "—"
    if res.refused:
        return "refused"
    if res.error:
        return "fail"
    text = ms(res.median())
    if res.inner:
        text = f"{ms(res.median())} / {ms(res.net())}"
    return text + (f" {res.mark}" if res.mark else "")


def ratio(a, b):
    return a / b if a and b else None


def fmt_ratio(r):
    return f"{r:.2f}" if r else "—"


def fastest(res, names, suffix=""):
    best_name, best = None, None
    for p in names:
        r = res.get(p + suffix)
        if r is None or r.error or not r.times:
            continue
        t = r.net()
        if best is None or t < best:
            best_name, best = p, t
    return best_name, best


def write_csv(path, rows, st_peers, mt_peers, loop_tools=()):
    """One line per tool and row, for charts: the time the ratios use (for
    the Python peers, without their start-up), the whole process, peak RSS."""
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["table", "case", "source", "destination", "kernel", "tool", "ms",
                      "ms_whole", "rss_mib", "read_mb", "status", "mark"])
        for case, kernel, res in rows:
            (sw, sh), (dw, dh) = CASES[case]
            tools = [("files", n, n) for n in ["bmpscale", "I/O floor", "streaming floor"] + st_peers]
            tools += [("files-mt", n, n + " (mt)") for n in mt_peers]
            tools += [("files-loops", n, n) for n in loop_tools]
            for table, label, key in tools:
                r = res.get(key)
                if r is None:
                    continue
                status = "refused" if r.refused else "fail" if r.error else "ok"
                ok = status == "ok" and r.times
                out.writerow([table, case, f"{sw}x{sh}", f"{dw}x{dh}", KERNELS[kernel][1], label,
                              f"{r.net() * 1000:.2f}" if ok else "",
                              f"{r.median() * 1000:.2f}" if ok else "",
                              f"{r.rss / 2**20:.1f}" if ok else "",
                              f"{r.read / 1e6:.1f}" if ok and r.read >= 0 else "", status, r.mark])


def main():
    global CHILD_USAGE
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--bmpscale", default=os.path.join(ROOT, "build/release/app/bmpscale"))
    ap.add_argument("--io-floor", default=os.path.join(ROOT, "build/release/bench/io_floor"))
    ap.add_argument("--streaming-floor",
                    default=os.path.join(ROOT, "build/release/bench/streaming_floor"))
    ap.add_argument("--file-bench", default=os.path.join(ROOT, "build/release/bench/file_bench"))
    ap.add_argument("--loop-sets", default=",".join(LOOP_SETS),
                    help="comma list of " + ", ".join(LOOP_SETS) + " (or none): the loop "
                    "sets timed beside the tool, each forced, and the copy bandwidth with them")
    ap.add_argument("--child-usage", default=CHILD_USAGE)
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"),
                    help="directory of the inputs (made there when missing) and outputs")
    ap.add_argument("--cases", default="small",
                    help="comma list of " + ", ".join(CASES) + ", or the groups small "
                    "(the default), large, all")
    ap.add_argument("--kernels", default=",".join(KERNELS),
                    help="comma list of " + ", ".join(KERNELS))
    ap.add_argument("--peers", default=",".join(n for n, _ in SINGLE),
                    help="comma list of " + ", ".join(n for n, _ in SINGLE) + " (or none)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per tool and row")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs first")
    ap.add_argument("--no-mt", dest="mt", action="store_false",
                    help="skip the multi-threaded defaults of the peers")
    ap.add_argument("--csv", help="also write every figure to this CSV file")
    args = ap.parse_args()
    CHILD_USAGE = args.child_usage
    cases = []
    for c in (c for c in args.cases.split(",") if c):
        for name in CASE_GROUPS.get(c, [c]):
            if name not in CASES:
                ap.error(f"unknown case {name}")
            if name not in cases:
                cases.append(name)
    args.cases = cases
    args.kernels = [k for k in args.kernels.split(",") if k]
    args.peers = [p for p in args.peers.split(",") if p and p != "none"]
    args.loop_sets = [s for s in args.loop_sets.split(",") if s and s != "none"]
    for s in args.loop_sets:
        if s not in LOOP_SETS:
            ap.error(f"unknown loop set {s}")
    for k in args.kernels:
        if k not in KERNELS:
            ap.error(f"unknown kernel {k}")
    for p in args.peers:
        if p not in dict(SINGLE):
            ap.error(f"unknown peer {p}")
    for tool in (args.bmpscale, args.io_floor, args.streaming_floor, CHILD_USAGE) + (
            (args.file_bench,) if args.loop_sets else ()):
        if not os.access(tool, os.X_OK):
            ap.error(f"{tool} is not built (configure with -DBMPSCALE_BUILD_BENCH=ON)")

    data = os.path.abspath(args.data)
    make = [PYTHON, os.path.join(HERE, "make_inputs.py"), "--out", data]
    if any(c in LARGE or c == "large-to-two-rows" for c in args.cases):
        make.append("--large")
    subprocess.run(make, check=True, stdout=subprocess.DEVNULL)
    work = os.path.join(data, "out")
    os.makedirs(work, exist_ok=True)
    env0 = base_env()

    startups = {}
    wanted = {"pillow"} if "Pillow" in args.peers else set()
    if "OpenCV" in args.peers:
        wanted |= {"opencv", "opencv-mt"} if args.mt else {"opencv"}
    for key in sorted(wanted):
        times = [run_once(STARTUPS[key], env0)[0] for _ in range(args.warmup + args.runs)]
        startups[key] = statistics.median(times[args.warmup:])

    rows = []
    for case in args.cases:
        for kernel in args.kernels:
            if case in WINDOWS and kernel not in WINDOW_KERNELS[case]:
                continue
            print(f"{case} {KERNELS[kernel][1]} ...", file=sys.stderr, flush=True)
            rows.append((case, kernel, time_row(args, case, kernel, data, work, env0)))

    def case_label(case):
        (sw, sh), (dw, dh) = CASES[case]
        return f"{case} {sw}×{sh}→{dw}×{dh}"

    st_peers = [n for n, _ in SINGLE if n in args.peers]
    mt_peers = [n for n, _ in MULTI if n in args.peers] if args.mt else []
    out = []
    intro = (f"Median wall time in ms of {args.runs} runs, whole process, bitmap in and out, "
             "one thread.")
    if startups:
        intro += (" Pillow and OpenCV: whole `python3 -c` process / its load, resize and save "
                  "alone, timed inside it after the imports (for scale, the start-up of the "
                  "interpreter and imports alone: " + ", ".join(
                      f"{k} {ms(v)} ms" for k, v in sorted(startups.items())) + ").")
    copies = [t for _, _, res in rows if "copy" in res for t in res["copy"].inner]
    bandwidth = 2 * (COPY_MIB << 20) / statistics.median(copies) if copies else None
    if bandwidth:
        intro += (f" Copy bandwidth {bandwidth / 1e9:.1f} GB/s (read + write, memcpy of "
                  f"{COPY_MIB} MiB, median of {len(copies)} interleaved with these runs).")
    out.append(intro)
    out.append("")
    head = ["case", "kernel", "bmpscale", "I/O floor", "streaming floor"] + st_peers + [
        "fastest peer", "bmpscale / fastest", "bmpscale / I/O floor",
        "bmpscale / streaming floor"]
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    misses = []
    refusals = []
    for case, kernel, res in rows:
        b = res["bmpscale"].median()
        floor = res["I/O floor"].median()
        stream = res["streaming floor"].median()
        best_name, best = fastest(res, st_peers)
        r_peer, r_floor, r_stream = ratio(b, best), ratio(b, floor), ratio(b, stream)
        label = f"{case_label(case)}, {KERNELS[kernel][1]}"
        if r_peer is not None and r_peer > PEER_TARGET:
            misses.append(f"{label}: bmpscale / fastest peer {r_peer:.2f} > {PEER_TARGET}")
        target = STREAM_TARGET[kernel]
        if r_stream is not None and r_stream > target:
            misses.append(f"{label}: bmpscale / streaming floor {r_stream:.2f} > {target}")
        for p in st_peers:
            if res.get(p) is not None and res[p].refused:
                refusals.append(f"{p} on {label}: {res[p].refused}")
        cells = [case_label(case), KERNELS[kernel][1], cell(res["bmpscale"]), ms(floor),
                 ms(stream)] + [cell(res.get(p)) for p in st_peers] + [
            f"{best_name} {ms(best)}" if best_name else "—",
            fmt_ratio(r_peer), fmt_ratio(r_floor), fmt_ratio(r_stream)]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append("w: the peer widens its kernel by the reduction factor where bmpscale keeps a "
               "fixed window, so it visits more taps. s: a different kernel from the row's: "
               "OpenCV's cubic is a = −0.75 (not Catmull-Rom) and its Lanczos has 4 lobes; "
               "libvips enlarges with its bicubic interpolator for Mitchell and Lanczos-3; "
               "Pillow's BOX and OpenCV's INTER_AREA are boxes where bmpscale's average is a "
               "tent (the magicks' Triangle and libvips' linear, when reducing), and bmpscale's "
               "average snaps to source pixels when enlarging beyond twice. "
               "—: the peer has no such kernel, or is not run on that row (the large cases "
               "run peers on the bilinear reduction only). The Gaussians differ in width "
               "between tools. OpenCV resizes 8-bit images in fixed point, not in floating "
               "point. libvips reads and writes bitmaps through ImageMagick's codec.")
    if refusals:
        out.append("")
        out.append("Refused (the peer's own message):")
        out.append("")
        out += [f"- {r}" for r in refusals]
    out.append("")
    out.append(f"Peak resident memory in MiB (largest of the runs, each run a child process "
               f"of its own); the target for bmpscale is {RSS_TARGET // 2**20} MiB in every row. "
               "Source bytes read by bmpscale (its rchar, most of the runs) in MB and over the "
               f"source file's size; the target is {READ_TARGET} at most.")
    out.append("")
    head = ["case", "kernel", "bmpscale", "within", "I/O floor", "streaming floor"] + st_peers + [
        "bmpscale read MB", "read / file"]
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    for case, kernel, res in rows:
        rss = res["bmpscale"].rss
        ok = rss <= RSS_TARGET
        if not ok:
            misses.append(f"{case_label(case)}, {KERNELS[kernel][1]}: peak memory "
                          f"{mib(rss)} MiB > {RSS_TARGET // 2**20} MiB")
        cells = [case_label(case), KERNELS[kernel][1], mib(rss), "yes" if ok else "NO",
                 mib(res["I/O floor"].rss), mib(res["streaming floor"].rss)]
        cells += ["refused" if res.get(p) is not None and res[p].refused else
                  "—" if res.get(p) is None or res[p].error else mib(res[p].rss)
                  for p in st_peers]
        (sw, sh), _ = CASES[case]
        size = os.path.getsize(os.path.join(data, f"photo_{sw}x{sh}.bmp"))
        read = res["bmpscale"].read
        if read >= 0 and read / size > READ_TARGET:
            misses.append(f"{case_label(case)}, {KERNELS[kernel][1]}: read "
                          f"{read / size:.2f} × the source file > {READ_TARGET}")
        cells += [f"{read / 1e6:.0f}" if read >= 0 else "—",
                  f"{read / size:.3f}" if read >= 0 else "—"]
        out.append("| " + " | ".join(cells) + " |")
    sets = [LOOP_SETS[s] for s in args.loop_sets]
    if sets:
        out.append("")
        out.append("Each instruction set's loops forced (bench/file_bench, the tool's file-to-file "
                   "job), median ms and / the streaming floor; the tool runs the widest set the "
                   "processor has. —: the processor lacks the set."
                   + (f" Copy bandwidth {bandwidth / 1e9:.1f} GB/s, same run." if bandwidth
                      else ""))
        out.append("")
        head = ["case", "kernel", "streaming floor"] + [f"{s} ms" for s in sets] + [
            f"{s} / streaming floor" for s in sets]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for case, kernel, res in rows:
            stream = res["streaming floor"].median()
            times = [res[f"bmpscale {s}"].median() if not res[f"bmpscale {s}"].error else None
                     for s in sets]
            cells = [case_label(case), KERNELS[kernel][1], ms(stream)] + [ms(t) for t in times]
            cells += [fmt_ratio(ratio(t, stream)) for t in times]
            out.append("| " + " | ".join(cells) + " |")
    mt_rows = [(c, k, r) for c, k, r in rows if c not in LARGE]
    if mt_peers and mt_rows:
        out.append("")
        out.append(f"The peers' multi-threaded defaults on {os.cpu_count()} cores (median ms, "
                   "OpenCV whole / without start-up) beside bmpscale on one thread.")
        out.append("")
        head = ["case", "kernel", "bmpscale"] + mt_peers + ["fastest", "bmpscale / fastest"]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for case, kernel, res in mt_rows:
            best_name, best = fastest(res, mt_peers, " (mt)")
            b = res["bmpscale"].median()
            cells = [case_label(case), KERNELS[kernel][1], ms(b)]
            cells += [cell(res.get(p + " (mt)")) for p in mt_peers]
            cells += [f"{best_name} {ms(best)}" if best_name else "—", fmt_ratio(ratio(b, best))]
            out.append("| " + " | ".join(cells) + " |")
    out.append("")
    if misses:
        out.append(f"Targets missed (bmpscale ≤ {PEER_TARGET} × fastest single-threaded peer; "
                   "bmpscale / streaming floor ≤ " + ", ".join(
                       f"{KERNELS[k][1]} {t}" for k, t in STREAM_TARGET.items()) +
                   f"; peak memory ≤ {RSS_TARGET // 2**20} MiB; source bytes read ≤ "
                   f"{READ_TARGET} × the file):")
        out.append("")
        out += [f"- {m}" for m in misses]
    else:
        out.append("Every target met.")
    print("\n".join(out))
    if args.csv:
        write_csv(args.csv, rows, st_peers, mt_peers,
                  [f"bmpscale {LOOP_SETS[s]}" for s in args.loop_sets])
    return 0


if __name__ == "__main__":
    sys.exit(main())
