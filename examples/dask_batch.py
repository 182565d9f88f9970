#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rescales every BMP under a folder into another folder on a Dask cluster.

Each file is one task that calls bmpscale.resize_file, so a worker holds a
few rows of each image whatever its size, and every output has the bytes
the bmpscale tool would write. The relative paths are kept; missing
folders are made by the workers, which must all see both folders (a shared
file system on a real cluster) and have the bmpscale package installed.

    dask_batch.py SOURCE DESTINATION --width 640 --height 480 [--kernel 10]
                  [--scheduler tcp://host:8786 | --workers 8]

A file that fails is reported with its name and message; the others still
finish. The summary comes last, and the exit status is 1 when any file
failed.
"""

import argparse
import os
import sys
from pathlib import Path

import bmpscale
from dask.distributed import Client, LocalCluster, progress


def rescale(job):
    """One task: (source, destination, width, height, kernel) in, the
    source and None or its failure message out. A failure is a result, not
    an exception, so that Dask does not retry it or stop the others."""
    source, destination, width, height, kernel = job
    try:
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        bmpscale.resize_file(source, destination, width, height, kernel=kernel)
    except (OSError, ValueError, MemoryError) as failure:
        return source, f"{type(failure).__name__}: {failure}"
    return source, None


def outcome(job, future):
    """What rescale returned, or how its task failed: a worker that died
    on the file, say."""
    try:
        return future.result()
    except Exception as failure:  # noqa: BLE001  (any failure is the file's result)
        return job[0], f"{type(failure).__name__}: {failure}"


def find_bitmaps(folder):
    return sorted(p for p in Path(folder).rglob("*") if p.suffix.lower() == ".bmp" and p.is_file())


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", help="folder searched for .bmp files, subfolders included")
    parser.add_argument("destination", help="folder for the results, same relative paths")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--kernel", type=int, default=int(bmpscale.Kernel.BILINEAR),
                        help="kernel number 1..14 (default 3, bilinear)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="join the cluster of this scheduler (default: start a local one)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_arguments(argv)
    sources = find_bitmaps(args.source)
    if not sources:
        print(f"No .bmp files under {args.source}.")
        return 1
    destination = Path(args.destination).resolve()
    jobs = [(str(s.resolve()), str(destination / s.relative_to(args.source)), args.width,
             args.height, args.kernel) for s in sources]

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # One thread per process: resize_file releases the GIL, but files
        # are independent and processes keep one failure from another.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(rescale, jobs, pure=False)
        progress(futures)
        print()
        results = [outcome(job, future) for job, future in zip(jobs, futures)]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    failures = [(source, message) for source, message in results if message is not None]
    for source, message in failures:
        print(f"FAILED {source}: {message}")
    print(f"Rescaled {len(results) - len(failures)} of {len(results)} files to "
          f"{args.width}x{args.height} with kernel {args.kernel}; {len(failures)} failed.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
