"""Reading a large MRX file into numpy from Python, next to the C reading loop.

    /usr/bin/python3 bench/python_read.py --library build/libmorlix.so [--points 10000000]

Builds an MRX file of --points points (copies of tests/data/sample.las
shifted side by side, point format 3 with 4 extra bytes), then measures
(best of --runs): the C loop of bench/read_loop.c (compiled here against the
same library), morlix.open(f).read() of the whole file, and chunks of a
million points. Reports points per second and Python's speed as a fraction
of C's.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def build_file(morlix, path, points):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True, help="libmorlix.so to measure")
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.environ["MORLIX_LIBRARY"] = str(Path(args.library).resolve())
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(ROOT / "python"))
    import morlix

    with tempfile.TemporaryDirectory(prefix="morlix-bench-") as temp:
        work = Path(temp)
        mrx = work / "large.mrx"
        count = build_file(morlix, mrx, args.points)
        binary = c_loop(args.library, work)

        def run_c():
            out = subprocess.run([str(binary), str(mrx)], check=True, capture_output=True, text=True).stdout
            assert int(out.split()[0]) == count

        def read_all():
            with morlix.open(mrx) as f:
                assert len(f.read()) == count

        def read_chunks():
            with morlix.open(mrx) as f:
                assert sum(len(c) for c in f.chunks(1_000_000)) == count

        c_time = best(args.runs, run_c)
        all_time = best(args.runs, read_all)
        chunk_time = best(args.runs, read_chunks)
        print(f"{count} points, MRX {mrx.stat().st_size} bytes, best of {args.runs}")
        for name, seconds in (("C read loop", c_time), ("Python read()", all_time),
                              ("Python chunks(1e6)", chunk_time)):
            print(f"  {name:20s} {seconds:7.3f} s  {count / seconds / 1e6:6.2f} M points/s  "
                  f"{c_time / seconds:5.2f} x C")


if __name__ == "__main__":
    main()
