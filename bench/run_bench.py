#!/usr/bin/env python3
"""Time bmpscale end to end beside the rescalers a user would pick instead.

Every tool runs as a whole process, bitmap file in, bitmap file out, and is
timed from spawn to exit; each row reports the median wall time of --runs
runs and the largest peak resident set size of those runs. The runs of one
row are interleaved across the tools, so a burst of load from elsewhere on
the machine hits them all alike; the ratios are what to read on a busy box.

Peers, single-threaded unless the multi-threaded table says otherwise:
ImageMagick 6 (convert-im6.q16 -limit thread 1), GraphicsMagick
(OMP_NUM_THREADS=1), Pillow, OpenCV (cv2.setNumThreads(1)) and libvips
(VIPS_CONCURRENCY=1). The Python peers are timed as a whole `python3 -c`
process and also without the start-up of the interpreter and their imports
(the script times its own load, resize and save); the ratios use the
latter, the stricter comparison. The I/O floor reads the source and writes
a file of the output's size, nothing more.

    bench/make_inputs.py --out build/bench-data   # run_bench does it when missing
    bench/run_bench.py --runs 5               # the full table
    bench/run_bench.py --cases enlarge --kernels lanczos3 --runs 3 --no-mt
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
IM = "/usr/bin/convert-im6.q16"  # by full path: `convert` may be something else

CASES = {
    # name: (source size, destination size)
    "enlarge": ((3000, 2000), (6000, 4000)),
    "reduce": ((6000, 4000), (1500, 1000)),
    "odd": ((4000, 3000), (3001, 2249)),
}

# name: (bmpscale kernel number, label)
KERNELS = {
    "nearest": (1, "nearest"),
    "bilinear": (3, "bilinear"),
    "catrom": (13, "Catmull-Rom"),
    "mitchell": (5, "Mitchell"),
    "lanczos3": (10, "Lanczos-3"),
    "gaussian": (14, "Gaussian"),
}

MAGICK_FILTER = {"nearest": "Point", "bilinear": "Triangle", "catrom": "Catrom",
                 "mitchell": "Mitchell", "lanczos3": "Lanczos", "gaussian": "Gaussian"}
PIL_FILTER = {"nearest": "NEAREST", "bilinear": "BILINEAR", "catrom": "BICUBIC",
              "lanczos3": "LANCZOS"}
CV_FILTER = {"nearest": "INTER_NEAREST", "bilinear": "INTER_LINEAR",
             "catrom": "INTER_CUBIC", "lanczos3": "INTER_LANCZOS4"}
VIPS_KERNEL = {"nearest": "nearest", "bilinear": "linear", "catrom": "cubic",
               "mitchell": "mitchell", "lanczos3": "lanczos3"}

# Kernels whose window bmpscale keeps at a fixed number of source pixels when
# reducing; the peers marked "w" stretch theirs by the reduction factor and
# so visit more taps per output value. (bmpscale's Gaussian stretches too.)
FIXED_WINDOW = {"bilinear", "catrom", "mitchell", "lanczos3"}

# The Python peers time their own load, resize and save after the imports
# and print it: the whole process minus its start-up, measured in the same
# run rather than subtracted from another one (the start-up of cv2 alone
# varies by a few hundred ms from run to run).
PIL_STARTUP = "from PIL import Image"
PIL_SCRIPT = ("import time\nfrom PIL import Image\n"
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


def job_floor(args, case, kernel, src, dst, w, h, mt):
    return Job([args.io_floor, src, dst, str(w), str(h)])


def widen_mark(case, kernel):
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
    script = PIL_SCRIPT.format(src=src, dst=dst, w=w, h=h, f=PIL_FILTER[kernel])
    return Job([PYTHON, "-c", script], mark=widen_mark(case, kernel), reports=True)


def cv_threads(mt):
    return "" if mt else "cv2.setNumThreads(1)\n"


def job_opencv(args, case, kernel, src, dst, w, h, mt):
    if kernel not in CV_FILTER:
        return None
    script = CV_SCRIPT.format(src=src, dst=dst, w=w, h=h, f=CV_FILTER[kernel],
                              threads=cv_threads(mt))
    # OpenCV's cubic is a = -0.75, not Catmull-Rom; its Lanczos has 4 lobes.
    mark = "s" if kernel in ("catrom", "lanczos3") else ""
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


def run_once(argv, env):
    """Wall seconds, peak RSS in bytes and standard output of one whole
    process."""
    exe = argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0])
    if exe is None:
        raise RuntimeError(f"{argv[0]} not found")
    devnull = os.open(os.devnull, os.O_RDWR)
    read_end, write_end = os.pipe()
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(exe, argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_DUP2, devnull, 2),
            (os.POSIX_SPAWN_CLOSE, read_end)])
        os.close(write_end)
        write_end = -1
        chunks = []
        while chunk := os.read(read_end, 65536):
            chunks.append(chunk)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(devnull)
        os.close(read_end)
        if write_end >= 0:
            os.close(write_end)
    if os.waitstatus_to_exitcode(status) != 0:
        out = subprocess.run(argv, env=env, capture_output=True, text=True)
        raise RuntimeError(f"{' '.join(argv)[:200]} failed:\n{out.stdout}{out.stderr}")
    return elapsed, usage.ru_maxrss * 1024, b"".join(chunks).decode(errors="replace")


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
        self.mark = mark
        self.error = None

    def median(self):
        return statistics.median(self.times) if self.times else None

    def net(self):
        if self.inner:
            return statistics.median(self.inner)
        return self.median()


def time_row(args, case, kernel, data, work, env0):
    (sw, sh), (dw, dh) = CASES[case]
    src = os.path.join(data, f"photo_{sw}x{sh}.bmp")
    tools = [("bmpscale", job_bmpscale, False), ("I/O floor", job_floor, False)]
    tools += [(n, f, False) for n, f in SINGLE if n in args.peers]
    if args.mt:
        tools += [(n + " (mt)", f, True) for n, f in MULTI if n in args.peers]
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
                t, rss, stdout = run_once(job.argv, env)
            except RuntimeError as e:
                res.error = str(e)
                print(f"  {name}: {e}", file=sys.stderr)
                continue
            if i == 0 and name != "I/O floor" and bmp_size(dst) != (dw, dh):
                res.error = f"wrote {bmp_size(dst)}, not {dw}x{dh}"
                print(f"  {name}: {res.error}", file=sys.stderr)
                continue
            res.rss = max(res.rss, rss)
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


def memory_bound(case):
    (sw, sh), (dw, dh) = CASES[case]
    pixels = sw * sh * 3 + dw * dh * 3
    return int(pixels * 1.1) + 16 * 2**20


def cell(res):
    if res is None:
        return "—"
    if res.error:
        return "fail"
    text = ms(res.median())
    if res.inner:
        text = f"{ms(res.median())} / {ms(res.net())}"
    return text + (f" {res.mark}" if res.mark else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--bmpscale", default=os.path.join(ROOT, "build/release/app/bmpscale"))
    ap.add_argument("--io-floor", default=os.path.join(ROOT, "build/release/bench/io_floor"))
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"),
                    help="directory of the inputs (made there when missing) and outputs")
    ap.add_argument("--cases", default=",".join(CASES), help="comma list of " + ", ".join(CASES))
    ap.add_argument("--kernels", default=",".join(KERNELS),
                    help="comma list of " + ", ".join(KERNELS))
    ap.add_argument("--peers", default=",".join(n for n, _ in SINGLE),
                    help="comma list of " + ", ".join(n for n, _ in SINGLE))
    ap.add_argument("--runs", type=int, default=5, help="timed runs per tool and row")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs first")
    ap.add_argument("--no-mt", dest="mt", action="store_false",
                    help="skip the multi-threaded defaults of the peers")
    args = ap.parse_args()
    args.cases = [c for c in args.cases.split(",") if c]
    args.kernels = [k for k in args.kernels.split(",") if k]
    args.peers = [p for p in args.peers.split(",") if p]
    for c in args.cases:
        if c not in CASES:
            ap.error(f"unknown case {c}")
    for k in args.kernels:
        if k not in KERNELS:
            ap.error(f"unknown kernel {k}")
    for p in args.peers:
        if p not in dict(SINGLE):
            ap.error(f"unknown peer {p}")
    for tool in (args.bmpscale, args.io_floor):
        if not os.access(tool, os.X_OK):
            ap.error(f"{tool} is not built (configure with -DBMPSCALE_BUILD_BENCH=ON)")

    data = os.path.abspath(args.data)
    subprocess.run([PYTHON, os.path.join(HERE, "make_inputs.py"), "--out", data],
                   check=True, stdout=subprocess.DEVNULL)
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
            print(f"{case} {KERNELS[kernel][1]} ...", file=sys.stderr, flush=True)
            rows.append((case, kernel, time_row(args, case, kernel, data, work, env0)))

    def case_label(case):
        (sw, sh), (dw, dh) = CASES[case]
        return f"{case} {sw}×{sh}→{dw}×{dh}"

    st_peers = [n for n, _ in SINGLE if n in args.peers]
    mt_peers = [n for n, _ in MULTI if n in args.peers]
    out = []
    out.append(f"Median wall time in ms of {args.runs} runs, whole process, bitmap in and out, "
               "one thread. Pillow and OpenCV: whole `python3 -c` process / its load, resize and "
               "save alone, timed inside it after the imports (for scale, the start-up of the "
               "interpreter and imports alone: " + ", ".join(
                   f"{k} {ms(v)} ms" for k, v in sorted(startups.items())) + ").")
    out.append("")
    head = ["case", "kernel", "bmpscale", "I/O floor"] + st_peers + [
        "fastest peer", "bmpscale / fastest", "bmpscale / floor"]
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    misses = []
    for case, kernel, res in rows:
        b = res["bmpscale"].median()
        floor = res["I/O floor"].median()
        best_name, best = None, None
        for p in st_peers:
            r = res.get(p)
            if r is None or r.error or not r.times:
                continue
            t = r.net()
            if best is None or t < best:
                best_name, best = p, t
        r_peer = b / best if b and best else None
        r_floor = b / floor if b and floor else None
        floor_target = 1.5 if kernel in ("nearest", "bilinear") else 3.0
        if r_peer is not None and r_peer > 0.5:
            misses.append(f"{case_label(case)}, {KERNELS[kernel][1]}: "
                          f"bmpscale / fastest peer {r_peer:.2f} > 0.5")
        if r_floor is not None and r_floor > floor_target:
            misses.append(f"{case_label(case)}, {KERNELS[kernel][1]}: "
                          f"bmpscale / I/O floor {r_floor:.2f} > {floor_target}")
        cells = [case_label(case), KERNELS[kernel][1], cell(res["bmpscale"]),
                 ms(floor)] + [cell(res.get(p)) for p in st_peers] + [
            f"{best_name} {ms(best)}" if best_name else "—",
            f"{r_peer:.2f}" if r_peer else "—", f"{r_floor:.2f}" if r_floor else "—"]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append("w: the peer widens its kernel by the reduction factor where bmpscale keeps a "
               "fixed window, so it visits more taps. s: a different kernel from the row's: "
               "OpenCV's cubic is a = −0.75 (not Catmull-Rom) and its Lanczos has 4 lobes; "
               "libvips enlarges with its bicubic interpolator for Mitchell and Lanczos-3. "
               "—: the peer has no such kernel. The Gaussians differ in width between tools. "
               "OpenCV resizes 8-bit images in fixed point, not in floating point. "
               "libvips reads and writes bitmaps through ImageMagick's codec.")
    out.append("")
    out.append("Peak resident memory in MiB (largest of the runs); bmpscale's bound is "
               "source pixels + destination pixels + 10% + 16 MiB.")
    out.append("")
    head = ["case", "kernel", "bmpscale", "bound", "within", "I/O floor"] + st_peers
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    for case, kernel, res in rows:
        bound = memory_bound(case)
        rss = res["bmpscale"].rss
        ok = rss <= bound
        if not ok:
            misses.append(f"{case_label(case)}, {KERNELS[kernel][1]}: peak memory "
                          f"{mib(rss)} MiB > bound {mib(bound)} MiB")
        cells = [case_label(case), KERNELS[kernel][1], mib(rss), mib(bound),
                 "yes" if ok else "NO", mib(res["I/O floor"].rss)]
        cells += ["—" if res.get(p) is None or res[p].error else mib(res[p].rss)
                  for p in st_peers]
        out.append("| " + " | ".join(cells) + " |")
    if args.mt and mt_peers:
        out.append("")
        out.append(f"The peers' multi-threaded defaults on {os.cpu_count()} cores (median ms, "
                   "OpenCV whole / without start-up) beside bmpscale on one thread.")
        out.append("")
        head = ["case", "kernel", "bmpscale"] + mt_peers + ["fastest", "bmpscale / fastest"]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for case, kernel, res in rows:
            best_name, best = None, None
            for p in mt_peers:
                r = res.get(p + " (mt)")
                if r is None or r.error or not r.times:
                    continue
                t = r.net()
                if best is None or t < best:
                    best_name, best = p, t
            b = res["bmpscale"].median()
            cells = [case_label(case), KERNELS[kernel][1], ms(b)]
            cells += [cell(res.get(p + " (mt)")) for p in mt_peers]
            cells += [f"{best_name} {ms(best)}" if best_name else "—",
                      f"{b / best:.2f}" if best else "—"]
            out.append("| " + " | ".join(cells) + " |")
    out.append("")
    if misses:
        out.append("Targets missed (bmpscale ≤ 0.5 × fastest single-threaded peer; ≤ 1.5 × "
                   "I/O floor for nearest and bilinear, ≤ 3 × for the rest; memory bound):")
        out.append("")
        out += [f"- {m}" for m in misses]
    else:
        out.append("Every target met.")
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
