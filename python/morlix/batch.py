"""Compressing, decompressing or verifying many files on a Dask cluster.

    from morlix import batch
    results = batch.compress_directory("tiles/", "packed/")            # local cluster
    results = batch.compress_directory("tiles/", "packed/", scheduler="tcp://host:8786")
    failed = [r for r in results if not r.ok]

Each file is one task. A file that fails becomes a Result with ok False and
the reason; the batch goes on. Every worker needs this package and libmorlix
(see the README for running on a real cluster).
"""

import os
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

OPERATIONS = ("compress", "decompress", "verify")


@dataclass(frozen=True)
class Result:
    """What one task did: points handled, sizes in bytes, and the error of
    a failed file (empty when ok)."""

    operation: str
    source: str
    target: Optional[str]
    ok: bool
    points: int = 0
    source_bytes: int = 0
    target_bytes: int = 0
    seconds: float = 0.0
    error: str = ""


def _verify(path):
    """Decodes every point; a file that holds fewer than it declares fails."""
    import morlix

    with morlix.open(path) as f:
        points, declared = 0, f.header.point_count
        try:
            for chunk in f.chunks():
                points += len(chunk)
        except morlix.MorlixError as error:
            points += len(error.points) if error.points is not None else 0
            raise morlix.DamagedError(f"{points} of {declared} points decoded: {error}") from None
        if points != declared:
            raise morlix.DamagedError(f"{path}: {points} of {declared} points decoded")
    return points


def run_one(operation, source, target=None, index=False, overwrite=False):
    """One task, run on a worker (or here): never raises for a bad file. The
    output is written beside the target and renamed when complete, so a
    failed task leaves nothing behind (and an existing target as it was)."""
    import morlix

    start = time.perf_counter()
    try:
        if operation == "compress":
            points = morlix.compress(source, target, index=index, overwrite=overwrite)
        elif operation == "decompress":
            points = morlix.decompress(source, target, overwrite=overwrite)
        elif operation == "verify":
            points = _verify(source)
        else:
            raise ValueError(f"unknown operation '{operation}'; one of {', '.join(OPERATIONS)}")
        target_bytes = os.path.getsize(target) if target else 0
        return Result(operation, str(source), target and str(target), True, points, os.path.getsize(source),
                      target_bytes, time.perf_counter() - start)
    except Exception as error:  # the batch reports a bad file and goes on
        size = os.path.getsize(source) if os.path.exists(source) else 0
        return Result(operation, str(source), target and str(target), False, 0, size, 0,
                      time.perf_counter() - start, f"{type(error).__name__}: {error}")


def _absolute(path):
    return None if path is None else os.path.abspath(os.fspath(path))


def run(operation, jobs, scheduler=None, workers=2, index=False, overwrite=False):
    """Runs |operation| on |jobs|, (source, target) pairs (target None for
    "verify"), and returns their Results in the order of |jobs|. Paths are
    made absolute here, so workers in other directories find the same files
    on a shared file system. An existing target is replaced only with
    |overwrite|; otherwise its task fails.

    |scheduler|: None starts a local cluster of |workers| processes for this
    call; a string is the address of a running scheduler; a
    distributed.Client is used as it is.
    """
    from distributed import Client, LocalCluster

    jobs = [(_absolute(source), _absolute(target)) for source, target in jobs]
    if operation not in OPERATIONS:
        raise ValueError(f"unknown operation '{operation}'; one of {', '.join(OPERATIONS)}")
    cluster = client = None
    try:
        if isinstance(scheduler, Client):
            client = scheduler
        elif scheduler is None:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
        else:
            client = Client(scheduler)
        futures = client.map(run_one, [operation] * len(jobs), [s for s, _ in jobs], [t for _, t in jobs],
                             [index] * len(jobs), [overwrite] * len(jobs), pure=False)
        return client.gather(futures)
    finally:
        if client is not None and client is not scheduler:
            client.close()
        if cluster is not None:
            cluster.close()


def _pairs(source_dir, target_dir, pattern, suffix):
    target_dir = Path(target_dir)
    target_dir.mkdir(parents=True, exist_ok=True)
    return [(path, target_dir / (path.stem + suffix)) for path in sorted(Path(source_dir).glob(pattern))]


def compress_directory(source_dir, target_dir, pattern="*.las", scheduler=None, workers=2, index=False,
                       overwrite=False):
    """Compresses every file of |source_dir| matching |pattern| into
    |target_dir| (same names, extension .mrx)."""
    return run("compress", _pairs(source_dir, target_dir, pattern, ".mrx"), scheduler, workers, index, overwrite)


def decompress_directory(source_dir, target_dir, pattern="*.mrx", scheduler=None, workers=2, overwrite=False):
    """Decompresses every file of |source_dir| matching |pattern| into
    |target_dir| (same names, extension .las)."""
    return run("decompress", _pairs(source_dir, target_dir, pattern, ".las"), scheduler, workers, False,
               overwrite)


def verify_files(paths, scheduler=None, workers=2):
    """Decodes every point of each file and reports the damaged ones."""
    return run("verify", [(path, None) for path in paths], scheduler, workers)
