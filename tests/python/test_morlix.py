"""Tests of the Python package against the library: arrays agree with an
independent reading of the records, files round-trip through numpy and
through compress/decompress, queries match a brute-force filter, failures
raise with the library's message."""

import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

import morlix

DATA = Path(os.environ.get("MORLIX_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
SAMPLE = DATA / "sample.las"
LAS14 = [DATA / "las14" / f"v4d{n}.las" for n in (6, 7, 8)]


def point_block(path):
    raw = Path(path).read_bytes()
    offset, = struct.unpack_from("<I", raw, 96)
    return raw[offset:]


def first_records(path, count):
    """(format, records) of the first points, read straight from the bytes."""
    raw = Path(path).read_bytes()
    offset, = struct.unpack_from("<I", raw, 96)
    point_format, length = raw[104] & 0x3F, struct.unpack_from("<H", raw, 105)[0]
    return point_format, [raw[offset + i * length: offset + (i + 1) * length] for i in range(count)]


class Temp(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="morlix-py-"))
        self.addCleanup(shutil.rmtree, self.dir)


class ReadTest(Temp):
    def test_fields_agree_with_the_record_bytes(self):
        for path in [SAMPLE] + LAS14:
            with self.subTest(path.name), morlix.open(path) as f:
                points = f.read()
                self.assertEqual(len(points), f.header.point_count)
                point_format, records = first_records(path, 10)
                for p, r in zip(points, records):
                    x, y, z, intensity, returns, flags = struct.unpack_from("<iiiHBB", r)
                    self.assertEqual((p["X"], p["Y"], p["Z"], p["intensity"]), (x, y, z, intensity))
                    if point_format < 6:
                        self.assertEqual(p["return_number"], returns & 7)
                        self.assertEqual(p["number_of_returns"], (returns >> 3) & 7)
                        self.assertEqual(p["classification"], flags & 31)
                        self.assertEqual(p["withheld_flag"], flags >> 7)
                        self.assertEqual(p["gps_time"], struct.unpack_from("<d", r, 20)[0])
                        self.assertEqual(list(p[["red", "green", "blue"]]), list(struct.unpack_from("<3H", r, 28)))
                        self.assertEqual(p["OriginId"], struct.unpack_from("<I", r, 34)[0])
                    else:
                        classification, _, angle, source, gps = struct.unpack_from("<BBhHd", r, 16)
                        self.assertEqual(p["return_number"], returns & 15)
                        self.assertEqual(p["number_of_returns"], returns >> 4)
                        self.assertEqual(p["scanner_channel"], (flags >> 4) & 3)
                        self.assertEqual(p["overlap"], (flags >> 3) & 1)
                        self.assertEqual((p["classification"], p["scan_angle"]), (classification, angle))
                        self.assertEqual((p["point_source_id"], p["gps_time"]), (source, gps))
                        if point_format == 8:
                            self.assertEqual(p["nir"], struct.unpack_from("<H", r, 36)[0])

    def test_header_decodes_counts_crs_and_attributes(self):
        with morlix.open(SAMPLE) as f:
            h = f.header
        self.assertEqual((h.point_format, h.point_record_length, h.version), (3, 38, (1, 2)))
        self.assertEqual(h.point_count, 36430)
        self.assertEqual(sum(h.points_by_return), 36430)
        self.assertEqual(h.crs.epsg, 2264)
        self.assertEqual([(a.name, a.data_type, a.size) for a in h.extra_bytes], [("OriginId", 5, 4)])
        self.assertFalse(h.compressed)
        with morlix.open(LAS14[0]) as f:  # LAS 1.4: the count lives in the 64-bit field
            self.assertEqual((f.header.point_count, f.header.version), (10, (1, 4)))
            self.assertIsNotNone(f.header.crs.wkt)

    def test_layers_leave_out_the_fields_not_asked_for(self):
        rng = np.random.default_rng(3)
        truth = np.zeros(2000, dtype=morlix.point_dtype(6))
        for name in ("X", "Y", "intensity"):
            truth[name] = rng.integers(0, 60000, len(truth))
        truth["gps_time"] = rng.random(len(truth))
        mrx = self.dir / "layers.mrx"
        morlix.write(mrx, morlix.Header(point_format=6), truth)
        with morlix.open(mrx, layers=morlix.DECOMPRESS_INTENSITY) as f:
            some = f.read()
        self.assertTrue(np.array_equal(some[["X", "Y", "intensity"]], truth[["X", "Y", "intensity"]]))
        self.assertFalse(np.array_equal(some["gps_time"], truth["gps_time"]))

    def test_chunks_and_seek_cover_the_points_once(self):
        with morlix.open(SAMPLE) as f:
            everything = f.read()
        with morlix.open(SAMPLE) as f:
            chunks = list(f.chunks(10000))
            self.assertEqual([len(c) for c in chunks], [10000, 10000, 10000, 6430])
            self.assertTrue(np.array_equal(np.concatenate(chunks), everything))
            self.assertEqual(len(f.read()), 0)
            f.seek(36000)
            self.assertTrue(np.array_equal(f.read(5), everything[36000:36005]))
            self.assertEqual(f.position, 36005)

    def test_query_matches_a_brute_force_filter(self):
        mrx = self.dir / "sample.mrx"
        morlix.compress(SAMPLE, mrx, index=True)
        rectangle = (636000, 215500, 636500, 216000)
        with morlix.open(SAMPLE) as f:
            points, h = f.read(), f.header
        x = points["X"] * h.scale[0] + h.offset[0]
        y = points["Y"] * h.scale[1] + h.offset[1]
        inside = points[(x >= rectangle[0]) & (x < rectangle[2]) & (y >= rectangle[1]) & (y < rectangle[3])]
        self.assertGreater(len(inside), 0)
        with morlix.open(mrx) as f:
            self.assertTrue(f.has_index)
            found = np.concatenate(list(f.query(*rectangle, n=500)))
        self.assertTrue(np.array_equal(found, inside))
        with morlix.open(mrx) as f:
            self.assertEqual(list(f.query(0, 0, 1, 1)), [])

    def test_every_writer_asked_for_an_index_writes_one_or_fails(self):
        # A writer starts its index from the header's bounds; the points
        # written decide the file's bounds, so the writers that have the
        # points find the bounds from them before they start.
        rectangle = (636000, 215500, 636500, 216000)
        with morlix.open(SAMPLE) as f:
            points, header = f.read(), f.header
        cloud = morlix.read(SAMPLE)
        inside = cloud[(cloud.x >= rectangle[0]) & (cloud.x < rectangle[2]) &
                       (cloud.y >= rectangle[1]) & (cloud.y < rectangle[3])]
        for name, write in [
            ("write", lambda t: morlix.write(t, header, points, index=True)),
            ("write of blocks", lambda t: morlix.write(t, header, (points[:20000], points[20000:]), index=True)),
            ("cloud write", lambda t: cloud.write(t, index=True)),
            ("compress", lambda t: morlix.compress(SAMPLE, t, index=True)),
        ]:
            with self.subTest(name):
                target = self.dir / f"{name.replace(' ', '-')}.mrx"
                self.assertEqual(write(target), len(points))
                self.assertTrue(target.with_suffix(".lax").exists())
                with morlix.open(target) as f:
                    self.assertTrue(f.has_index)
                    found = np.concatenate(list(f.query(*rectangle)))
                self.assertEqual(len(found), len(inside))
                self.assertTrue(np.array_equal(found["X"], inside.X) and np.array_equal(found["Y"], inside.Y))
        # A streaming writer knows only the header it is given: without
        # bounds it cannot build the index asked for, and says so.
        target = self.dir / "no-bounds.mrx"
        with self.assertRaisesRegex(morlix.MorlixError, "no spatial index"):
            with morlix.writer(target, morlix.Header(point_format=1), index=True) as w:
                w.write(points[["X", "Y", "Z"]])
        self.assertEqual(sorted(p.name for p in self.dir.glob("no-bounds*")), [])


class WriteTest(Temp):
    def test_compress_and_decompress_keep_every_point(self):
        for path in [SAMPLE] + LAS14:
            with self.subTest(path.name):
                mrx, las = self.dir / (path.stem + ".mrx"), self.dir / (path.stem + ".las")
                self.assertEqual(morlix.compress(path, mrx), morlix.decompress(mrx, las))
                self.assertEqual(point_block(las), point_block(path))
                with morlix.open(mrx) as f:
                    self.assertTrue(f.header.compressed)
        self.assertLess((self.dir / "sample.mrx").stat().st_size, SAMPLE.stat().st_size / 3)

    def test_threads_change_neither_bytes_nor_points(self):
        for path in [SAMPLE] + LAS14:
            with self.subTest(path.name):
                one, many = self.dir / (path.stem + "-1.mrx"), self.dir / (path.stem + "-4.mrx")
                morlix.compress(path, one, chunk_size=100)
                morlix.compress(path, many, chunk_size=100, threads=4)
                self.assertEqual(many.read_bytes(), one.read_bytes())
                with morlix.open(one) as f:
                    points = f.read()
                with morlix.open(many, threads=4) as f:
                    self.assertTrue(np.array_equal(f.read(), points))
                las = self.dir / (path.stem + "-4.las")
                morlix.decompress(many, las, threads=0)
                self.assertEqual(point_block(las), point_block(path))

    def test_arrays_written_read_back_the_same(self):
        for path in [SAMPLE] + LAS14:
            with self.subTest(path.name):
                with morlix.open(path) as f:
                    header, points = f.header, f.read()
                out = self.dir / (path.stem + "-written.mrx")
                self.assertEqual(morlix.write(out, header, [points[:3], points[3:]]), len(points))
                with morlix.open(out) as f:
                    self.assertTrue(np.array_equal(f.read(), points))
                    self.assertEqual(f.header.point_count, len(points))
                    self.assertEqual(f.header.crs, header.crs)
                    self.assertEqual(f.header.extra_bytes, header.extra_bytes)

    def test_a_subset_gets_the_counts_and_bounds_of_its_own_points(self):
        with morlix.open(SAMPLE) as f:
            header, points = f.header, f.read()
        for name, subset in [("none", points[:0]), ("last returns", points[points["return_number"] == 5])]:
            with self.subTest(name):
                out = self.dir / f"{name}.mrx"
                morlix.write(out, header, subset)
                with morlix.open(out) as f:
                    h = f.header
                x = subset["X"] * header.scale[0] + header.offset[0]
                self.assertEqual((h.point_count, sum(h.points_by_return)), (len(subset), len(subset)))
                self.assertEqual((h.mins[0], h.maxs[0]), (x.min(), x.max()) if len(subset) else (0.0, 0.0))

    def test_new_file_from_partial_fields_gets_its_counts_and_bounds(self):
        rng = np.random.default_rng(7)
        header = morlix.Header(point_format=6, scale=(0.001, 0.001, 0.001), offset=(500000.0, 4000000.0, 0.0),
                               extra_bytes=(morlix.ExtraBytesAttribute("height", 9),
                                            morlix.ExtraBytesAttribute("normal", 29)))
        dtype = morlix.point_dtype(6, extra_bytes=header.extra_bytes)
        points = np.zeros(5000, dtype=dtype)
        points["X"] = rng.integers(-10**6, 10**6, 5000)
        points["Y"] = rng.integers(-10**6, 10**6, 5000)
        points["Z"] = rng.integers(0, 10**5, 5000)
        points["return_number"] = rng.integers(1, 16, 5000)
        points["number_of_returns"] = 15
        points["classification"] = rng.integers(0, 256, 5000)
        points["scanner_channel"] = rng.integers(0, 4, 5000)
        points["gps_time"] = np.cumsum(rng.random(5000))
        points["height"] = rng.random(5000).astype(np.float32)
        points["normal"] = rng.random((5000, 3))
        partial = points[["X", "Y", "Z", "return_number", "number_of_returns", "classification",
                          "scanner_channel", "gps_time", "height", "normal"]]
        out = self.dir / "new.mrx"
        morlix.write(out, header, partial, chunk_size=1000)
        with morlix.open(out) as f:
            back = f.read()
            h = f.header
        self.assertTrue(np.array_equal(back, points))
        self.assertEqual((h.version, h.point_count), ((1, 4), 5000))
        self.assertAlmostEqual(h.mins[0], points["X"].min() * 0.001 + 500000.0, places=6)
        self.assertAlmostEqual(h.maxs[2], points["Z"].max() * 0.001, places=6)
        self.assertEqual(h.points_by_return[1], np.count_nonzero(points["return_number"] == 2))
        self.assertEqual([a.name for a in h.extra_bytes], ["height", "normal"])


class FailureTest(Temp):
    def test_bad_inputs_raise_their_kind_with_the_reason(self):
        (self.dir / "empty.las").write_bytes(b"")
        (self.dir / "text.las").write_bytes(b"x,y,z\n1,2,3\n" * 30)
        (self.dir / "short.las").write_bytes(SAMPLE.read_bytes()[:100])
        (self.dir / "cut-in-a-vlr.las").write_bytes(SAMPLE.read_bytes()[:300])  # its first VLR holds 192 bytes
        (self.dir / "folder.las").mkdir()
        cases = [
            ("missing.las", morlix.NotFoundError, "missing.las: no such file"),
            ("folder.las", morlix.NotLasError, "folder.las: is a directory"),
            ("empty.las", morlix.NotLasError, "empty.las: the file is empty, not a LAS or MRX file"),
            ("text.las", morlix.NotLasError, "text.las: not a LAS or MRX file \\(it does not start with 'LASF'\\)"),
            ("short.las", morlix.DamagedError, "short.las: the file is truncated: it ends inside the LAS header"),
            ("cut-in-a-vlr.las", morlix.DamagedError, "cut-in-a-vlr.las: the file is truncated: it ends inside the "
             "LAS header"),
        ]
        for name, kind, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(kind, message):
                    morlix.open(self.dir / name)
                self.assertTrue(issubclass(kind, morlix.MorlixError))
        self.assertTrue(issubclass(morlix.NotFoundError, FileNotFoundError))

    def test_a_closed_file_and_a_wrong_mode_say_so(self):
        f = morlix.open(SAMPLE)
        f.close()
        for name, call in [("read", f.read), ("seek", lambda: f.seek(0)), ("position", lambda: f.position)]:
            with self.subTest(name), self.assertRaisesRegex(morlix.ClosedError, "sample.las: the file is closed"):
                call()
        with self.assertRaisesRegex(ValueError, "mode must be one of 'r', 'w', not 'a'"):
            morlix.open(SAMPLE, "a")
        with self.assertRaisesRegex(TypeError, "layers=..."):
            morlix.open(SAMPLE, morlix.DECOMPRESS_Z)

    def test_a_cut_file_raises_with_the_points_before_the_damage(self):
        mrx = self.dir / "whole.mrx"
        morlix.compress(SAMPLE, mrx, chunk_size=5000)
        cut = self.dir / "cut.mrx"
        raw = mrx.read_bytes()
        cut.write_bytes(raw[: len(raw) // 2])
        with morlix.open(SAMPLE) as f:
            truth = f.read()
        with morlix.open(cut) as f:
            with self.assertRaisesRegex(morlix.DamagedError, "cut.mrx: reading point [0-9]+ of 36430 total points: "
                                        ".*chunk.* \\(the file is truncated or damaged\\)") as caught:
                f.read()
        delivered = caught.exception.points
        self.assertGreater(len(delivered), 0)
        self.assertTrue(np.array_equal(delivered, truth[: len(delivered)]))

    def test_a_header_promising_too_many_points_costs_only_the_points_there(self):
        raw = bytearray(SAMPLE.read_bytes())
        struct.pack_into("<I", raw, 107, 0xFFFFFFFF)  # 4 billion points, 160 GB of records
        inflated = self.dir / "inflated.las"
        inflated.write_bytes(bytes(raw))
        with morlix.open(inflated) as f:
            with self.assertRaises(morlix.MorlixError) as caught:
                f.read()
        self.assertEqual(len(caught.exception.points), 36430)

    def test_library_is_found_beside_the_package_or_named(self):
        package = self.dir / "site" / "morlix"
        shutil.copytree(Path(morlix.__file__).parent, package)
        shutil.copy(os.environ["MORLIX_LIBRARY"], package / "libmorlix.so.3")
        environment = {k: v for k, v in os.environ.items() if k != "MORLIX_LIBRARY"}
        environment["PYTHONPATH"] = str(self.dir / "site")
        probe = [sys.executable, "-c", "import morlix; print(morlix.library_version())"]
        beside = subprocess.run(probe, env=environment, capture_output=True, text=True)
        self.assertEqual(beside.stdout.strip(), "(3, 4, 3, 191111)", beside.stderr)
        environment["PYTHONPATH"] = str(Path(morlix.__file__).parents[1])
        opening = [sys.executable, "-c", f"import morlix; morlix.open({str(SAMPLE)!r})"]
        for name, library, message in [
            ("a missing file", self.dir / "nowhere.so", "cannot load libmorlix named by MORLIX_LIBRARY: .*nowhere.so"),
            ("another library", ctypes.util.find_library("z"), ".*libz.so.1 is not libmorlix \\(it has no morlix_get_version\\)"),
        ]:
            with self.subTest(name):
                environment["MORLIX_LIBRARY"] = str(library)
                named = subprocess.run(opening, env=environment, capture_output=True, text=True)
                self.assertNotEqual(named.returncode, 0)
                last = named.stderr.strip().splitlines()[-1]
                self.assertRegex(last, "^morlix._library.LibraryError: " + message)
                self.assertEqual(named.stderr.count("Traceback"), 1, named.stderr)
                self.assertNotIn("Exception ignored", named.stderr)


class PointStruct(ctypes.Structure):
    """morlix_point_struct, as a C caller sees each point."""

    _fields_ = [
        ("X", ctypes.c_int32), ("Y", ctypes.c_int32), ("Z", ctypes.c_int32), ("intensity", ctypes.c_uint16),
        ("return_number", ctypes.c_uint8, 3), ("number_of_returns", ctypes.c_uint8, 3),
        ("scan_direction_flag", ctypes.c_uint8, 1), ("edge_of_flight_line", ctypes.c_uint8, 1),
        ("classification", ctypes.c_uint8, 5), ("synthetic_flag", ctypes.c_uint8, 1),
        ("keypoint_flag", ctypes.c_uint8, 1), ("withheld_flag", ctypes.c_uint8, 1),
        ("scan_angle_rank", ctypes.c_int8), ("user_data", ctypes.c_uint8), ("point_source_ID", ctypes.c_uint16),
        ("extended_scan_angle", ctypes.c_int16), ("extended_point_type", ctypes.c_uint8, 2),
        ("extended_scanner_channel", ctypes.c_uint8, 2), ("extended_classification_flags", ctypes.c_uint8, 4),
        ("extended_classification", ctypes.c_uint8), ("extended_return_number", ctypes.c_uint8, 4),
        ("extended_number_of_returns", ctypes.c_uint8, 4), ("gps_time", ctypes.c_double),
        ("rgb", ctypes.c_uint16 * 4), ("wave_packet", ctypes.c_uint8 * 29),
        ("num_extra_bytes", ctypes.c_int32), ("extra_bytes", ctypes.POINTER(ctypes.c_uint8)),
    ]


WAVE_PACKET = struct.Struct("<BQIffff")
WAVE_NAMES = ("wave_packet_descriptor_index", "wave_packet_offset", "wave_packet_size", "return_point_location",
              "x_t", "y_t", "z_t")


def read_through_c(path):
    """(scan angle, wave packet fields) of every point, read point by point
    through the C interface."""
    from morlix import _library

    lib = _library.lib()
    handle, compressed = ctypes.c_void_p(), ctypes.c_int32()
    point = ctypes.POINTER(PointStruct)()
    lib.morlix_get_point_pointer.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(PointStruct))]
    lib.morlix_read_point.argtypes = [ctypes.c_void_p]
    lib.morlix_create(ctypes.byref(handle))
    try:
        assert lib.morlix_open_reader(handle, os.fsencode(path), ctypes.byref(compressed)) == 0
        lib.morlix_get_point_pointer(handle, ctypes.byref(point))
        rows = []
        count = ctypes.c_int64()
        with morlix.open(path) as f:
            total = f.header.point_count
        for _ in range(total):
            assert lib.morlix_read_point(handle) == 0
            p = point.contents
            angle = p.extended_scan_angle if p.extended_point_type else p.scan_angle_rank
            rows.append((angle, WAVE_PACKET.unpack(bytes(p.wave_packet))))
        lib.morlix_get_point_count(handle, ctypes.byref(count))
        assert count.value == total
        return rows
    finally:
        lib.morlix_close_reader(handle)
        lib.morlix_destroy(handle)


class CInterfaceTest(Temp):
    """Python's fields of a point are the values a C caller reads, and
    Python writes the bytes a LAS record holds."""

    def test_scan_angles_and_wave_packets_agree_with_the_c_interface(self):
        rng = np.random.default_rng(22)
        for point_format in (1, 4, 5, 9, 10):
            angle = "scan_angle_rank" if point_format <= 5 else "scan_angle"
            dtype = morlix.point_dtype(point_format)
            points = np.zeros(300, dtype=dtype)
            points["X"] = rng.integers(-1000, 1000, len(points))
            points["return_number"] = points["number_of_returns"] = 1
            points[angle] = rng.integers(-90, 91, len(points)) * (1 if point_format <= 5 else 150)
            if "wave_packet_size" in dtype.names:
                points["wave_packet_descriptor_index"] = rng.integers(1, 256, len(points))
                points["wave_packet_offset"] = rng.integers(0, 2**63, len(points), dtype=np.uint64)
                points["wave_packet_size"] = rng.integers(0, 2**32, len(points), dtype=np.uint64)
                for name in ("return_point_location", "x_t", "y_t", "z_t"):
                    points[name] = rng.standard_normal(len(points)).astype(np.float32)
            for compress in (False, True):
                with self.subTest(point_format=point_format, compress=compress):
                    out = self.dir / f"f{point_format}.{'mrx' if compress else 'las'}"
                    morlix.write(out, morlix.Header(point_format=point_format), points, compress=compress,
                                 overwrite=True)
                    through_c = read_through_c(out)
                    self.assertLess(min(a for a, _ in through_c), 0)
                    self.assertEqual([a for a, _ in through_c], points[angle].tolist())
                    with morlix.open(out) as f:
                        back = f.read()
                    self.assertTrue(np.array_equal(back, points))
                    if "wave_packet_size" not in dtype.names:
                        continue
                    expected = list(zip(*(points[name].tolist() for name in WAVE_NAMES)))
                    self.assertEqual([w for _, w in through_c], expected)
                    if not compress:
                        _, records = first_records(out, len(points))  # the wave packet ends the record
                        self.assertEqual([WAVE_PACKET.unpack_from(r, len(r) - 29) for r in records], expected)


if __name__ == "__main__":
    unittest.main()
