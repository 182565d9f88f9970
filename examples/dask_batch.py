#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rescales every BMP under a folder into another folder on a Dask cluster.

Each file is one task that calls bmpscale.resize_file, so a worker holds a
few rows of each image whatever its size, and every output has the bytes
the bmpscale tool would write. The relative paths are kept; missing
folders are made by the workers, which must all see both folders (a shared
file system on a real cluster) and have the bmpscale package installed.

    dask_batch.py SOURCE DESTINATION --width 640 --height 480 [--kernel 10]
                  [--workers 8 | --scheduler tls://host:8786
                   [--tls-ca-file ca.pem --tls-cert client.pem --tls-key client-key.pem]]

Arguments that every file would fail with are refused before anything
starts (exit status 2), and so is a destination that is the source folder
or inside it, unless --inside-source is given. A file that fails is
reported with its name and message; the others still finish. The summary
comes last, and the exit status is 1 when any file failed.
"""

import argparse
import os
import stat
import sys
import tempfile
from pathlib import Path

import bmpscale
from dask.distributed import Client, LocalCluster, as_completed


def make_folders(folder):
    """Makes `folder` and its missing parents; returns those it made,
    deepest last."""
    missing = []
    while not os.path.isdir(folder):
        missing.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    made = []
    for path in reversed(missing):
        try:
            os.mkdir(path)
            made.append(path)
        except FileExistsError:  # another task made it meanwhile
            pass
    return made


def rescale(job):
    """One task: (source, destination, width, height, kernel) in; the
    source, None or its failure message, and the folders it made out. A
    failure is a result, not an exception, so that Dask does not retry it
    or stop the others."""
    source, destination, width, height, kernel = job
    made = []
    try:
        made = make_folders(os.path.dirname(destination))
        bmpscale.resize_file(source, destination, width, height, kernel=kernel)
    except (OSError, ValueError, MemoryError) as failure:
        return source, f"{type(failure).__name__}: {failure}", made
    return source, None, made


def remove_empty_folders(folders):
    """Removes those of `folders` that are empty, deepest first: the ones
    made for files that then failed. Runs once every file is done, so no
    task is about to write into them."""
    for folder in sorted(folders, key=lambda f: f.count(os.sep), reverse=True):
        try:
            os.rmdir(folder)
        except OSError:  # not empty, or gone: left as it is
            pass


def outcome(job, future):
    """What rescale returned, or how its task failed: a worker that died
    on the file, say."""
    try:
        return future.result()
    except Exception as failure:  # noqa: BLE001  (any failure is the file's result)
        return job[0], f"{type(failure).__name__}: {failure}", []


def identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino


def same_identity(path, wanted):
    try:
        return identity(path) == wanted
    except OSError:  # a path that does not exist (yet)
        return False


def encloses(folder, path):
    """Whether `path`, existing or not, is `folder` or lies inside it, by
    the identity of the folders on its way, so that links, bind mounts and
    other spellings of the same folder count."""
    wanted = identity(folder)
    return any(same_identity(part, wanted) for part in [path, *path.parents])


def find_bitmaps(source, skipped):
    """The entries named *.bmp under `source`, sorted, links to folders not
    followed and the folder of identity `skipped` not entered; and
    (path, message) for each of them that is not a readable regular file
    (a dangling link, a link loop, a pipe) and each folder that cannot be
    read."""
    found, failures = [], []

    def unreadable(error):
        failures.append((error.filename, f"{type(error).__name__}: {error.strerror}"))

    for folder, subfolders, names in os.walk(source, onerror=unreadable):
        if skipped is not None:
            subfolders[:] = [name for name in subfolders
                             if not same_identity(os.path.join(folder, name), skipped)]
        for name in names:
            if not name.lower().endswith(".bmp"):
                continue
            path = os.path.join(folder, name)
            try:
                mode = os.stat(path).st_mode
            except OSError as error:
                failures.append((path, f"{type(error).__name__}: {error.strerror}"))
                continue
            if stat.S_ISREG(mode):
                found.append(path)
            else:  # opening a pipe would wait for a writer for ever
                failures.append((path, "not a regular file"))
    return sorted(found), failures


def module_refusal(width, height, kernel):
    """The package's own message for sizes or a kernel that every file
    would fail with, or None. resize_file checks its arguments before it
    opens anything, so a source that does not exist tells the two apart,
    and the rules stay the package's."""
    with tempfile.TemporaryDirectory() as folder:
        absent = os.path.join(folder, "absent")
        try:
            bmpscale.resize_file(os.path.join(absent, "in.bmp"), os.path.join(absent, "out.bmp"),
                                 width, height, kernel=kernel)
        except ValueError as refusal:
            return str(refusal)
        except OSError:
            return None
    return None


def count(text):
    """A number of worker processes: at least 1."""
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def int64(text):
    """An integer the package can take (64 bits); its range checks do the rest."""
    value = int(text)
    if not -2**63 <= value < 2**63:
        raise argparse.ArgumentTypeError(f"{text} is beyond 64 bits")
    return value


class Parser(argparse.ArgumentParser):
    def error(self, message):
        """A refusal in one line (the usage is behind --help)."""
        self.exit(2, f"{self.prog}: {message}\n")


def parse_arguments(argv):
    parser = Parser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", help="folder searched for .bmp files, subfolders included")
    parser.add_argument("destination", help="folder for the results, same relative paths")
    parser.add_argument("--width", type=int64, required=True)
    parser.add_argument("--height", type=int64, required=True)
    parser.add_argument("--kernel", type=int64, default=int(bmpscale.Kernel.BILINEAR),
                        help="kernel number 1..14 (default 3, bilinear)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="join the cluster of this scheduler, tls://HOST:8786 or "
                             "tcp://HOST:8786 (default: start a local one)")
    parser.add_argument("--workers", type=count, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--tls-ca-file", metavar="PEM",
                        help="with a tls:// scheduler: the certificate authority of the cluster")
    parser.add_argument("--tls-cert", metavar="PEM",
                        help="with a tls:// scheduler: this client's certificate")
    parser.add_argument("--tls-key", metavar="PEM",
                        help="with a tls:// scheduler: this client's private key (if not "
                             "in the certificate's file)")
    parser.add_argument("--inside-source", action="store_true",
                        help="allow a destination that is the source folder (every original "
                             "is replaced) or inside it (that folder is not searched)")
    args = parser.parse_args(argv)

    refusal = module_refusal(args.width, args.height, args.kernel)
    if refusal:
        parser.error(refusal)
    tls = (args.tls_ca_file, args.tls_cert, args.tls_key)
    if any(tls):
        if not args.scheduler:
            parser.error("the --tls options are for a cluster joined with --scheduler")
        if not (args.tls_ca_file and args.tls_cert):
            parser.error("TLS needs both --tls-ca-file and --tls-cert")
        for option, path in zip(("--tls-ca-file", "--tls-cert", "--tls-key"), tls):
            if path and not os.path.isfile(path):
                parser.error(f"{option} {path}: no such file")
    if not os.path.isdir(args.source):
        parser.error(f"{args.source} is not a folder")
    destination = Path(args.destination).resolve()
    if not args.inside_source and encloses(args.source, destination):
        parser.error(f"the destination {args.destination} is the source folder or inside it, "
                     "so originals could be replaced; give --inside-source to allow it")
    return args


def connect(args):
    """A client of the cluster asked for, and the local cluster started for
    it, if any."""
    if args.scheduler:
        if args.tls_ca_file:
            from distributed.security import Security
            security = Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                                tls_client_key=args.tls_key, require_encryption=True)
            return Client(args.scheduler, security=security), None
        # Without options, Dask's own configuration may still give TLS files.
        return Client(args.scheduler), None
    # One thread per process: resize_file releases the GIL, but files are
    # independent and processes keep one failure from another.
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                           dashboard_address=None)
    return Client(cluster), cluster


def run_on_cluster(args, jobs):
    client, cluster = connect(args)
    try:
        futures = client.map(rescale, jobs, pure=False)
        # A count of its own rather than Dask's progress bar, whose feed
        # on the scheduler may log a traceback when the cluster closes.
        for done, _ in enumerate(as_completed(futures), 1):
            print(f"\r{done} of {len(futures)} files done", end="", flush=True)
        print()
        outcomes = [outcome(job, future) for job, future in zip(jobs, futures)]
        made = [folder for _, message, folders in outcomes if message for folder in folders]
        if made:
            client.submit(remove_empty_folders, made, pure=False).result()
        return outcomes
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def main(argv=None):
    args = parse_arguments(argv)
    source = os.path.abspath(args.source)
    destination = Path(args.destination).resolve()
    skipped = identity(destination) if destination.is_dir() else None
    sources, results = find_bitmaps(source, skipped)
    if not sources and not results:
        print(f"No .bmp files under {args.source}.")
        return 1
    jobs = [(s, str(destination / os.path.relpath(s, source)), args.width, args.height,
             args.kernel) for s in sources]

    outcomes = run_on_cluster(args, jobs) if jobs else []

    results += [(source, message) for source, message, _ in outcomes]
    failures = sorted((source, message) for source, message in results if message is not None)
    for source, message in failures:
        print(f"FAILED {source}: {message}")
    print(f"Rescaled {len(results) - len(failures)} of {len(results)} files to "
          f"{args.width}x{args.height} with kernel {args.kernel}; {len(failures)} failed.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
