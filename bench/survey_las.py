#!/usr/bin/env python3
"""Writes a synthetic airborne survey as a LAS 1.2 file of point format 3:
COUNT points on scan lines across a square kilometre of gentle terrain with
buildings, in the order flown, for the benchmarks of organised files.

    bench/survey_las.py TARGET.las COUNT
"""
import struct
import sys

import numpy as np

RECORD = np.dtype([("X", "<i4"), ("Y", "<i4"), ("Z", "<i4"), ("intensity", "<u2"), ("returns", "u1"),
                   ("classification", "u1"), ("angle", "i1"), ("user", "u1"), ("source", "<u2"),
                   ("gps_time", "<f8"), ("rgb", "<u2", (3,))])
PER_LINE = 2000


def points(count, seed=5):
    random = np.random.default_rng(seed)
    i = np.arange(count)
    line, along = i // PER_LINE, i % PER_LINE
    along = np.where(line % 2 == 1, PER_LINE - along, along)
    records = np.zeros(count, RECORD)
    records["X"] = along * 50 + random.integers(0, 40, count)
    records["Y"] = (line * 37) % 100000 + random.integers(0, 30, count)
    roof = ((records["X"] // 2000) % 5 == 1) & ((records["Y"] // 2000) % 4 == 2)
    records["Z"] = 20000 + records["X"] // 50 + records["Y"] // 80 + roof * 900 + random.integers(0, 20, count)
    records["intensity"] = random.integers(0, 65536, count)
    records["returns"] = 1 | (1 << 3)
    records["classification"] = np.where(roof, 6, 2)
    records["gps_time"] = 300000.0 + i * 1e-5
    records["rgb"] = random.integers(0, 4, (count, 3))
    return records


def header(records):
    scale, offset = 0.01, (600000.0, 5000000.0, 0.0)
    low = [records[axis].min() * scale + offset[k] for k, axis in enumerate("XYZ")]
    high = [records[axis].max() * scale + offset[k] for k, axis in enumerate("XYZ")]
    data = bytearray(227)
    data[0:4] = b"LASF"
    data[24], data[25] = 1, 2
    data[26:26 + 6] = b"survey"
    struct.pack_into("<H", data, 94, 227)
    struct.pack_into("<I", data, 96, 227)
    struct.pack_into("<I", data, 100, 0)
    struct.pack_into("<B", data, 104, 3)
    struct.pack_into("<H", data, 105, RECORD.itemsize)
    struct.pack_into("<I", data, 107, len(records))
    struct.pack_into("<I", data, 111, len(records))
    struct.pack_into("<3d", data, 131, scale, scale, scale)
    struct.pack_into("<3d", data, 155, *offset)
    struct.pack_into("<6d", data, 179, high[0], low[0], high[1], low[1], high[2], low[2])
    return bytes(data)


def main():
    target, count = sys.argv[1], int(sys.argv[2])
    records = points(count)
    with open(target, "wb") as out:
        out.write(header(records))
        out.write(records.tobytes())


if __name__ == "__main__":
    main()
