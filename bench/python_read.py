"""Reading LAS and MRX files into numpy from Python, side by side with what
bounds it: numpy.fromfile on the same records for plain LAS, the C reading
loop for MRX.

    /usr/bin/python3 bench/python_read.py --library build/libmorlix.so [--points 10000000]

Compressed: builds an MRX file of --points points (copies of
tests/data/sample.las shifted side by side, point format 3 with 4 extra
bytes; then the same points as LAS 1.4 points of format 6), then measures
the C loop of bench/read_loop.c (compiled here against the same library),
morlix.read(f) to a point cloud, morlix.open(f).read() to a structured
array, and chunks of a million points.

Plain LAS: for every point format 0-10 a file of --plain-points points,
read by numpy.fromfile(records) and by morlix.read(path), each up to its
first dimension being usable (X). Every figure is the best of --runs; the
ratios are of the two figures of one line, measured in the same run. The
MRX lines give user CPU beside wall time: the C loop fills no array, and
the kernel's time to hand out fresh memory for one varies on a busy machine.
"""

import argparse
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]


def build_mrx(morlix, path, points):
    with morlix.open(ROOT / "tests" / "data" / "sample.las") as f:
        header, tile = f.header, f.read()
    width = int(tile["X"].max()) - int(tile["X"].min()) + 1
    copies = -(-points // len(tile))

    def shifted():
        left = points
        for k in range(copies):
            part = tile[: min(left, len(tile))].copy()
            part["X"] += k * width
            left -= len(part)
            yield part

    return morlix.write(path, header, shifted())


def as_las14(morlix, source, target):
    """The points of the MRX file |source| as LAS 1.4 points of format 6."""
    old = morlix.read(source)
    new = morlix.create(point_format=6, scales=old.header.scales, offsets=old.header.offsets)
    for name in ("X", "Y", "Z", "intensity", "return_number", "number_of_returns", "classification",
                 "user_data", "point_source_id", "gps_time"):
        setattr(new, name, getattr(old, name))
    new.scan_angle = old.scan_angle_rank.astype(np.int16) * 166
    return new.write(target)


def build_plain(morlix, path, point_format, points):
    """A plain LAS file of |point_format| with varied values in every field."""
    rng = np.random.default_rng(point_format)
    cloud = morlix.create(point_format=point_format)
    cloud.X = rng.integers(0, 10**7, points)
    cloud.Y = rng.integers(0, 10**7, points)
    cloud.Z = rng.integers(0, 10**5, points)
    cloud.intensity = rng.integers(0, 65536, points)
    cloud.number_of_returns = 3
    cloud.return_number = rng.integers(1, 4, points)
    cloud.classification = rng.integers(0, 32, points)
    names = cloud.header.point_format.dimension_names
    if "gps_time" in names:
        cloud.gps_time = np.cumsum(rng.random(points))
    for colour in ("red", "green", "blue", "nir"):
        if colour in names:
            setattr(cloud, colour, rng.integers(0, 65536, points))
    cloud.write(path)
    return cloud.records.dtype


def c_loop(library, work):
    binary = work / "read_loop"
    library_dir = Path(library).resolve().parent
    subprocess.run(["cc", "-O2", "-std=c99", str(ROOT / "bench" / "read_loop.c"), f"-I{ROOT / 'include'}",
                    str(Path(library).resolve()), f"-Wl,-rpath,{library_dir}", "-o", str(binary)], check=True)
    return binary


def best(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def user_seconds():
    """User CPU seconds of this process and its finished children."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + children.ru_utime


def best_wall_and_user(runs, action):
    """The least wall and the least user CPU seconds of |runs| runs: on a busy
    machine the kernel's zeroing of fresh memory for the arrays adds system
    time that varies from run to run; user time is the reading's own."""
    walls, users = [], []
    for _ in range(runs):
        start, start_user = time.perf_counter(), user_seconds()
        action()
        walls.append(time.perf_counter() - start)
        users.append(user_seconds() - start_user)
    return min(walls), min(users)


def compressed(morlix, args, work, point_format):
    mrx = work / "large.mrx"
    count = build_mrx(morlix, mrx, args.points)
    if point_format == 6:
        las14 = work / "large14.mrx"
        as_las14(morlix, mrx, las14)
        mrx.unlink()
        mrx = las14
    binary = c_loop(args.library, work)

    def run_c():
        out = subprocess.run([str(binary), str(mrx)], check=True, capture_output=True, text=True).stdout
        assert int(out.split()[0]) == count

    def read_cloud():
        assert len(morlix.read(mrx).X) == count

    def read_all():
        with morlix.open(mrx) as f:
            assert len(f.read()) == count

    def read_chunks():
        with morlix.open(mrx) as f:
            assert sum(len(c) for c in f.chunks(1_000_000)) == count

    c_time, c_user = best_wall_and_user(args.runs, run_c)
    print(f"MRX, {count} points of format {point_format}, {mrx.stat().st_size} bytes, best of {args.runs}")
    print(f"  {'':20s} {'wall':>7s}   {'M points/s':>10s}  {'x C':>5s}  {'user CPU':>8s}  {'x C':>5s}")
    for name, action in (("C read loop", None), ("morlix.read()", read_cloud), ("open().read()", read_all),
                         ("open().chunks(1e6)", read_chunks)):
        seconds, user = (c_time, c_user) if action is None else best_wall_and_user(args.runs, action)
        print(f"  {name:20s} {seconds:7.3f} s {count / seconds / 1e6:10.2f}  {c_time / seconds:5.2f}  "
              f"{user:7.3f} s  {c_user / user:5.2f}")
    mrx.unlink()


def plain(morlix, args, work):
    print(f"\nplain LAS, {args.plain_points} points per format, best of {args.runs}")
    print(f"  {'format':6s} {'record':>6s} {'fromfile':>9s} {'morlix.read':>11s} {'ratio':>6s}")
    for point_format in range(11):
        las = work / f"plain-{point_format}.las"
        dtype = build_plain(morlix, las, point_format, args.plain_points)
        offset, = struct.unpack_from("<I", las.read_bytes()[:100], 96)

        def from_file():
            records = np.fromfile(las, dtype=dtype, offset=offset)
            assert len(records["X"]) == args.plain_points

        def read_cloud():
            assert len(morlix.read(las).X) == args.plain_points

        numpy_time, morlix_time = best(args.runs, from_file), best(args.runs, read_cloud)
        print(f"  {point_format:6d} {dtype.itemsize:6d} {numpy_time:8.4f}s {morlix_time:10.4f}s "
              f"{numpy_time / morlix_time:6.2f}")
        las.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True, help="libmorlix.so to measure")
    parser.add_argument("--points", type=int, default=10_000_000, help="points of the MRX file")
    parser.add_argument("--plain-points", type=int, default=5_000_000, help="points of each plain LAS file")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.environ["MORLIX_LIBRARY"] = str(Path(args.library).resolve())
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(ROOT / "python"))
    import morlix

    with tempfile.TemporaryDirectory(prefix="morlix-bench-") as temp:
        compressed(morlix, args, Path(temp), 3)
        compressed(morlix, args, Path(temp), 6)
        plain(morlix, args, Path(temp))


if __name__ == "__main__":
    main()
