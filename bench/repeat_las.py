#!/usr/bin/env python3
"""Writes a LAS 1.0-1.3 file whose point block is that of SOURCE repeated
REPEAT times, with the point counts multiplied: a large file of real points.

    bench/repeat_las.py SOURCE.las TARGET.las REPEAT
"""
import struct
import sys


def main():
    source, target, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(source, "rb").read()
    offset = struct.unpack_from("<I", data, 96)[0]
    header = bytearray(data[:offset])
    for at in range(107, 131, 4):  # the point count and the counts by return
        struct.pack_into("<I", header, at, struct.unpack_from("<I", header, at)[0] * repeat)
    with open(target, "wb") as out:
        out.write(header)
        for _ in range(repeat):
            out.write(data[offset:])


if __name__ == "__main__":
    main()
