#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every figure the README and docs/benchmarks.md show, from one run.

Runs, one after another on the same build and the same inputs:

  1. run_bench.py on the 6–24 MP cases, every kernel, with the peers on one
     thread and on their multi-threaded defaults (files-small.md);
  2. run_bench.py on the large cases, their kernels (files-large.md);
  3. run_bench.py on the window cases, against the floors (files-windows.md);
  4. memory_bench.py, in memory beside OpenCV and Pillow (memory.md);
  5. pass_bench, when built, every loop set in memory, as ratios
     (loop-sets.md);
  6. the chart, from the CSV of steps 1 and 2 (benchmark.png).

Each step's tables go to a Markdown file in --out, with its CSV beside it;
every step prints how long it took and the whole run its total at the end.
The file-to-file tables carry a row per instruction set and the copy
bandwidth measured in the same run.

    bench/all_figures.py --out build/figures
"""

import argparse
import csv
import io
import os
import statistics
import subprocess
import sys
import time

import loop_sets  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
LARGE_KERNELS = "nearest,average,bilinear,catrom,lanczos3,gaussian"
LOOP_SETS = loop_sets.loop_sets()


def run_step(name, argv, out_dir, log):
    """Runs one step, its standard output into <name>.md; returns seconds."""
    start = time.monotonic()
    with open(os.path.join(out_dir, name + ".md"), "w") as out:
        subprocess.run(argv, check=True, stdout=out, stderr=log)
    return time.monotonic() - start


def loop_set_table(pass_bench, repetitions, out_dir, log):
    """pass_bench's Resample/ rows, each loop set over the baseline."""
    result = subprocess.run([pass_bench, "--benchmark_filter=^Resample/",
                             f"--benchmark_repetitions={repetitions}",
                             "--benchmark_enable_random_interleaving=true",
                             "--benchmark_report_aggregates_only=true",
                             "--benchmark_format=csv"],
                            check=True, capture_output=True, text=True)
    log.write(result.stderr)
    with open(os.path.join(out_dir, "loop-sets.csv"), "w") as f:
        f.write(result.stdout)
    medians = {}
    lines = result.stdout[result.stdout.index("name,"):]
    for row in csv.DictReader(io.StringIO(lines)):
        name = row["name"]
        if not name.endswith("_median"):
            continue
        _, case, kernel, loop_set = name[:-len("_median")].split("/")
        medians[(case, kernel, loop_set)] = float(row["real_time"])
    rows = sorted({(c, k) for c, k, _ in medians})
    present = [(s, label) for s, label in LOOP_SETS if any(key[2] == s for key in medians)]
    head = ["case", "kernel"] + [f"{label} ms" for _, label in present] + [
        f"{label} / baseline" for _, label in present[1:]]
    text = [f"The library call in memory with each loop set forced (pass_bench Resample/, "
            f"median of {repetitions} repetitions in random order).", "",
            "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for case, kernel in rows:
        times = [medians.get((case, kernel, s)) for s, _ in present]
        cells = [case, kernel] + [f"{t:.1f}" if t else "—" for t in times]
        cells += [f"{t / times[0]:.2f}" if t and times[0] else "—" for t in times[1:]]
        text.append("| " + " | ".join(cells) + " |")
    ratios = [medians[(c, k, s)] / medians[(c, k, "baseline")]
              for c, k in rows for s, _ in present[1:] if (c, k, s) in medians]
    if ratios:
        text += ["", f"Median over the rows of each set / baseline: "
                 + ", ".join(f"{label} {statistics.median(medians[(c, k, s)] / medians[(c, k, 'baseline')] for c, k in rows if (c, k, s) in medians):.2f}"
                             for s, label in present[1:])]
    with open(os.path.join(out_dir, "loop-sets.md"), "w") as f:
        f.write("\n".join(text) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split("\n\n", 1)[1])
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "figures"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"),
                    help="the build tree (configured with -DBMPSCALE_BUILD_BENCH=ON)")
    ap.add_argument("--runs", type=int, default=3, help="timed runs per tool and row")
    args = ap.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    bench = os.path.join(args.build, "bench")
    tools = ["--bmpscale", os.path.join(args.build, "app", "bmpscale"),
             "--io-floor", os.path.join(bench, "io_floor"),
             "--streaming-floor", os.path.join(bench, "streaming_floor"),
             "--child-usage", os.path.join(bench, "child_usage"),
             "--file-bench", os.path.join(bench, "file_bench")]
    run_bench = [PYTHON, os.path.join(HERE, "run_bench.py"), "--runs", str(args.runs)] + tools
    steps = [
        ("files-small", run_bench + ["--cases", "small", "--csv",
                                     os.path.join(out, "files-small.csv")]),
        ("files-large", run_bench + ["--cases", "large", "--no-mt", "--kernels", LARGE_KERNELS,
                                     "--csv", os.path.join(out, "files-large.csv")]),
        ("files-windows", run_bench + ["--cases", "windows", "--no-mt", "--peers", "none",
                                       "--csv", os.path.join(out, "files-windows.csv")]),
        ("memory", [PYTHON, os.path.join(HERE, "memory_bench.py"),
                    "--resample-bench", os.path.join(bench, "resample_bench"),
                    "--csv", os.path.join(out, "memory.csv")]),
    ]
    total = time.monotonic()
    with open(os.path.join(out, "log.txt"), "w") as log:
        for name, argv in steps:
            print(f"{name} ...", file=sys.stderr, flush=True)
            seconds = run_step(name, argv, out, log)
            print(f"{name}: {seconds / 60:.1f} min", file=sys.stderr, flush=True)
        pass_bench = os.path.join(bench, "pass_bench")
        if os.access(pass_bench, os.X_OK):
            print("loop-sets ...", file=sys.stderr, flush=True)
            start = time.monotonic()
            loop_set_table(pass_bench, 7, out, log)
            print(f"loop-sets: {(time.monotonic() - start) / 60:.1f} min", file=sys.stderr)
        else:
            print("pass_bench is not built (needs libbenchmark-dev): no loop-sets.md",
                  file=sys.stderr)
        # The chart of the whole-process times, small and large cases together.
        merged = os.path.join(out, "files.csv")
        with open(merged, "w") as f:
            for i, part in enumerate(["files-small.csv", "files-large.csv"]):
                with open(os.path.join(out, part)) as p:
                    lines = p.readlines()
                f.writelines(lines if i == 0 else lines[1:])
        subprocess.run([PYTHON, os.path.join(HERE, "plot_bench.py"), "--table", "files", merged,
                        os.path.join(out, "benchmark.png")], check=True, stderr=log)
    print(f"every figure in {out}, {(time.monotonic() - total) / 60:.1f} min in all",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
