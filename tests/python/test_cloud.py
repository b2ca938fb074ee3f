"""Point clouds as objects, the way Python lidar users work: read,
dimensions by attribute in real units, masks, assignments that quantize and
refuse what does not fit, new clouds, writing by suffix, sources in memory."""

import io
import os
import shutil
import struct
import tempfile
import unittest
from pathlib import Path

import numpy as np

import morlix

try:
    import fsspec
except ImportError:  # the fsspec case is skipped
    fsspec = None
try:
    import pyproj
except ImportError:  # the CRS case is skipped
    pyproj = None

DATA = Path(os.environ.get("MORLIX_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
SAMPLE = DATA / "sample.las"
LAS14 = DATA / "las14" / "v4d6.las"


def raw_points(path):
    """(scale, offset, X, Y, Z, classification byte) straight from the bytes
    of a LAS file of point format 0-5."""
    raw = Path(path).read_bytes()
    offset, = struct.unpack_from("<I", raw, 96)
    length, count = struct.unpack_from("<HI", raw, 105)
    records = np.frombuffer(raw, dtype=np.uint8, count=count * length, offset=offset).reshape(count, length)
    xyz = records[:, :12].copy().view("<i4")
    scale, shift = np.array(struct.unpack_from("<3d", raw, 131)), np.array(struct.unpack_from("<3d", raw, 155))
    return scale, shift, xyz, records[:, 15] & 31


class Temp(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="morlix-cloud-"))
        self.addCleanup(shutil.rmtree, self.dir)

    def classified_sample(self):
        """The sample with classes 1-5 (its own points are all of class 0)."""
        path = self.dir / "classified.las"
        with morlix.open(SAMPLE) as f:
            header, points = f.header, f.read()
        points["classification"] = points["X"] % 5 + 1
        morlix.write(path, header, points, compress=False)
        return path


class UsualScriptTest(Temp):
    def test_read_filter_shift_write_compressed_and_read_back_from_memory(self):
        source = self.classified_sample()
        out = self.dir / "ground.mrx"

        # As a user of the usual Python lidar library writes it, but for the import.
        las = morlix.read(source)
        ground = las[las.classification == 2]
        ground.z += 1.5
        ground.write(out)
        with open(out, "rb") as f:
            back = morlix.read(io.BytesIO(f.read()))

        scale, offset, xyz, classes = raw_points(source)
        wanted = xyz[classes == 2]
        self.assertGreater(len(wanted), 1000)
        self.assertEqual(len(back), len(wanted))
        self.assertTrue(back.header.compressed)
        np.testing.assert_array_equal(back.X, wanted[:, 0])
        np.testing.assert_array_equal(back.Z, wanted[:, 2] + 150)  # 1.5 in units of 0.01
        np.testing.assert_allclose(back.z, wanted[:, 2] * scale[2] + offset[2] + 1.5)
        np.testing.assert_array_equal(back.classification, 2)
        self.assertEqual(back.header.point_count, len(wanted))
        self.assertAlmostEqual(back.header.maxs[2], wanted[:, 2].max() * scale[2] + offset[2] + 1.5, places=6)
        self.assertEqual(sum(back.header.points_by_return), len(wanted))
        self.assertEqual(back.header.crs, las.header.crs)
        self.assertEqual(len(las), 36430)  # the source cloud is untouched


class DimensionTest(Temp):
    def test_every_dimension_is_an_attribute_with_the_files_values(self):
        for path in (SAMPLE, LAS14, DATA / "las14" / "v4d8.las"):
            with self.subTest(path.name):
                cloud = morlix.read(path)
                with morlix.open(path) as f:
                    points = f.read()
                self.assertEqual(len(cloud), len(points))
                names = cloud.header.point_format.dimension_names
                self.assertEqual(names, points.dtype.names)
                for name in names:
                    np.testing.assert_array_equal(getattr(cloud, name), points[name], err_msg=name)
                    np.testing.assert_array_equal(cloud[name], points[name], err_msg=name)
                np.testing.assert_array_equal(cloud.points, points)
                for axis, stored in (("x", "X"), ("y", "Y"), ("z", "Z")):
                    i = "xyz".index(axis)
                    value = getattr(cloud, axis)
                    self.assertEqual(value.dtype, np.float64)
                    np.testing.assert_array_equal(value, points[stored] * cloud.header.scales[i]
                                                  + cloud.header.offsets[i])
        self.assertIn("OriginId", morlix.read(SAMPLE).header.point_format.extra_dimension_names)
        with self.assertRaisesRegex(AttributeError, "point format 3 has no dimension 'nir'"):
            morlix.read(SAMPLE).nir

    def test_masks_slices_and_indices_keep_the_header(self):
        cloud = morlix.read(SAMPLE)
        for name, key, count in [("mask", cloud.return_number == 2, 9035), ("slice", slice(100, 200), 100),
                                 ("indices", np.array([5, 3, 5]), 3), ("one point", 7, 1)]:
            with self.subTest(name):
                part = cloud[key]
                self.assertIsInstance(part, morlix.PointCloud)
                self.assertEqual((len(part), part.header.point_count), (count, count))
                self.assertEqual((part.header.scales, part.header.offsets), (cloud.header.scales,
                                                                             cloud.header.offsets))
                self.assertEqual(part.header.vlrs, cloud.header.vlrs)
                np.testing.assert_array_equal(part.X, cloud.X[key] if name != "one point" else [cloud.X[7]])
        self.assertEqual(cloud.header.point_count, 36430)
        before = cloud.Z.copy()
        for key in (slice(0, 10), cloud.X > 0):
            part = cloud[key]
            part.z += 100
        np.testing.assert_array_equal(cloud.Z, before)  # parts are copies

    def test_assignments_store_quantized_values_and_refuse_what_does_not_fit(self):
        cloud = morlix.read(SAMPLE)[:4]
        cloud.x = [636000.004, 636000.006, -1.0, 0.0]
        np.testing.assert_array_equal(cloud.X, [-61200, -61199, -63661300, -63661200])
        flags_before = cloud.records["_flags"].copy()
        cloud.classification = [2, 6, 31, 0]
        np.testing.assert_array_equal(cloud.classification, [2, 6, 31, 0])
        np.testing.assert_array_equal(cloud.records["_flags"] & 0xE0, flags_before & 0xE0)  # flags kept
        cloud["intensity"] = 7
        np.testing.assert_array_equal(cloud.intensity, 7)
        # Items of computed dimensions are stored back too, and checked.
        cloud.classification[cloud.classification == 6] = 9
        cloud.x[0] = 636000.0
        cloud.intensity[1] = 8
        np.testing.assert_array_equal(cloud.classification, [2, 9, 31, 0])
        np.testing.assert_array_equal(cloud.X[:2], [-61200, -61199])
        np.testing.assert_array_equal(cloud.intensity, [7, 8, 7, 7])
        shifted = cloud.classification + 1  # derived values belong to no cloud
        shifted[0] = 0
        np.testing.assert_array_equal(cloud.classification, [2, 9, 31, 0])
        with self.assertRaisesRegex(morlix.FieldError, "'classification' holds 40"):
            cloud.classification[0] = 40
        before = cloud.records.copy()
        # Items of the dimensions stored whole are checked as well: numpy
        # would wrap -1 into 65535 and cut 2.5 to 2.
        for name, key, value, message in [
            ("intensity", slice(0, 2), -1, "'intensity' holds -1, outside 0..65535"),
            ("intensity", cloud.intensity > 0, np.array([70000], dtype=np.int64), "'intensity' holds 70000"),
            ("point_source_id", 0, 2.5, "'point_source_id' holds fractions"),
            ("X", [1, 2], 2 ** 40, "'X' holds 1099511627776"),
        ]:
            with self.subTest(item=name), self.assertRaisesRegex(morlix.FieldError, message):
                getattr(cloud, name)[key] = value
            np.testing.assert_array_equal(cloud.records, before)
        for name, value, message in [
            ("x", [1e12, 0, 0, 0], "'x' holds 1000000000000.0, which does not fit the stored 32-bit integers"),
            ("z", [np.nan, 0, 0, 0], "'z' holds nan"),
            ("classification", [32, 0, 0, 0], "'classification' holds 32, outside 0..31"),
            ("return_number", [-1, 0, 0, 0], "'return_number' holds -1, outside 0..7"),
            ("intensity", [70000, 0, 0, 0], "'intensity' holds 70000, outside 0..65535"),
            ("bogus", [1, 2, 3, 4], "unknown field 'bogus'"),
        ]:
            with self.subTest(name), self.assertRaisesRegex(morlix.FieldError, message):
                setattr(cloud, name, value)
            np.testing.assert_array_equal(cloud.records, before)


class CreateTest(Temp):
    def test_a_new_cloud_with_an_extra_dimension_written_as_las_and_mrx(self):
        rng = np.random.default_rng(23)
        cloud = morlix.create(point_format=6, scales=(0.001, 0.001, 0.01), offsets=(500000, 4000000, 0))
        self.assertEqual(len(cloud), 0)
        x = 500000 + rng.random(2000) * 1000
        cloud.x, cloud.y, cloud.z = x, 4000000 + rng.random(2000) * 1000, rng.random(2000) * 100
        cloud.classification = rng.integers(0, 256, 2000)
        cloud.return_number, cloud.number_of_returns = 1, 1
        cloud.gps_time = np.cumsum(rng.random(2000))
        cloud.add_extra_dim("height", np.float32)
        cloud.add_extra_dim("normal", ("f8", 3))
        cloud.height = rng.random(2000).astype(np.float32)
        cloud.normal = rng.random((2000, 3))
        self.assertEqual(cloud.header.point_format.extra_dimension_names, ("height", "normal"))
        np.testing.assert_allclose(cloud.x, x, atol=0.0005)
        for suffix, compressed in ((".las", False), (".mrx", True)):
            with self.subTest(suffix):
                out = self.dir / ("new" + suffix)
                self.assertEqual(cloud.write(out), 2000)
                back = morlix.read(out)
                self.assertEqual(back.header.compressed, compressed)
                self.assertEqual((back.header.version, back.header.point_count), ((1, 4), 2000))
                np.testing.assert_array_equal(back.points, cloud.points)
                self.assertEqual([a.name for a in back.header.extra_bytes], ["height", "normal"])
                self.assertAlmostEqual(back.header.mins[0], cloud.x.min(), places=6)
        given = morlix.create(point_format=1, extra_dims=[("height", "f4"), ("pair", ("u2", 2))])
        self.assertEqual([(a.name, a.data_type) for a in given.header.extra_bytes], [("height", 9), ("pair", 13)])
        self.assertEqual(given.header.record_length(), 28 + 4 + 4)
        self.assertEqual(morlix.create(point_format=3, file_version="1.4").header.las_version(), (1, 4))
        with self.assertRaisesRegex(ValueError, "the suffix does not say MRX or LAS"):
            cloud.write(self.dir / "new.txt")
        with self.assertRaisesRegex(morlix.FieldError, "already have a dimension 'height'"):
            cloud.add_extra_dim("height", np.uint8)
        with self.assertRaisesRegex(morlix.FieldError, "cannot be stored"):
            cloud.add_extra_dim("label", "U4")
        for name in ("n" * 33, "höhe"):  # read back, they were cut to 32 bytes or decoded as other letters
            with self.subTest(name), self.assertRaisesRegex(morlix.FieldError, "at most 32 ASCII characters"):
                cloud.add_extra_dim(name, "f4")
        self.assertEqual(cloud.header.point_format.extra_dimension_names, ("height", "normal"))


class HeaderTest(Temp):
    def test_the_header_answers_to_the_names_users_reach_for_first(self):
        h = morlix.read(SAMPLE).header
        self.assertEqual((h.scales, h.offsets), ((0.01, 0.01, 0.01), (636612.0, 215843.0, 392.0)))
        self.assertEqual((h.point_count, h.point_format.id, h.version), (36430, 3, (1, 2)))
        self.assertEqual(h.point_format, 3)  # still the number it is
        self.assertEqual(h.point_format.dimension_names[:3], ("X", "Y", "Z"))
        self.assertEqual((h.mins[2], h.maxs[2]), (324.0, 460.64))
        self.assertEqual(str(h.creation_date), "2018-07-31")  # day 212 of 2018
        self.assertEqual([v.record_id for v in h.vlrs], [4, 34735, 34736, 34737])
        self.assertEqual(h.evlrs, ())

    def test_extended_records_are_read_and_kept(self):
        raw = bytearray(LAS14.read_bytes())
        payload = b"an extended record beyond 64 KiB" * 2100
        start = len(raw)
        raw += struct.pack("<H16sHQ32s", 0, b"someone", 7, len(payload), b"big") + payload
        struct.pack_into("<QI", raw, 235, start, 1)
        (self.dir / "evlr.las").write_bytes(raw)
        def evlrs(header):  # the data by their length and a digest: a failure prints little
            return [(v.user_id, v.record_id, v.description, len(v.data), hash(v.data)) for v in header.evlrs]

        expected = [("someone", 7, "big", len(payload), hash(payload))]
        cloud = morlix.read(self.dir / "evlr.las")
        self.assertEqual(evlrs(cloud.header), expected)
        # Kept by every way of writing the points again.
        cloud.write(self.dir / "again.las")
        cloud[:5].write(self.dir / "again.mrx")
        morlix.compress(self.dir / "evlr.las", self.dir / "packed.mrx")
        morlix.decompress(self.dir / "packed.mrx", self.dir / "unpacked.las")
        for name in ("again.las", "again.mrx", "packed.mrx", "unpacked.las"):
            with self.subTest(name):
                back = morlix.read(self.dir / name)
                self.assertEqual(evlrs(back.header), expected)
                self.assertEqual(len(back), 5 if name == "again.mrx" else 10)

    def test_waveform_records_inside_the_file_are_kept(self):
        waveform = struct.pack("<H16sHQ32s", 0, b"LASF_Spec", 65535, 160, b"waves") + bytes(range(160))
        for minor in (3, 4):
            with self.subTest(version=f"1.{minor}"):
                cloud = morlix.create(point_format=4, file_version=f"1.{minor}")
                cloud.X = np.arange(50)
                cloud.return_number = cloud.number_of_returns = 1
                cloud.wave_packet_descriptor_index = 1
                cloud.wave_packet_size = 160
                cloud.header.global_encoding = 2  # the waveform data are inside the file
                source = self.dir / f"waves1{minor}.las"
                cloud.write(source)
                raw = bytearray(source.read_bytes())
                start = len(raw)
                raw += waveform
                struct.pack_into("<Q", raw, 227, start)
                if minor == 4:
                    struct.pack_into("<QI", raw, 235, start, 1)
                source.write_bytes(raw)
                morlix.compress(source, self.dir / f"waves1{minor}.mrx")
                morlix.decompress(self.dir / f"waves1{minor}.mrx", self.dir / f"back1{minor}.las")
                morlix.read(source)[10:].write(self.dir / f"part1{minor}.mrx")
                for name in (f"waves1{minor}.mrx", f"back1{minor}.las", f"part1{minor}.mrx"):
                    out = (self.dir / name).read_bytes()
                    at, = struct.unpack_from("<Q", out, 227)
                    self.assertGreater(at, 375 if minor == 4 else 235, name)
                    self.assertEqual(out[at: at + len(waveform)], waveform, name)
                    self.assertEqual(out[6] & 2, 2, name)
                self.assertEqual((self.dir / f"back1{minor}.las").read_bytes(), bytes(raw))

    @unittest.skipIf(pyproj is None, "pyproj is not installed (Debian: python3-pyproj)")
    def test_the_crs_as_pyproj(self):
        self.assertEqual(morlix.read(SAMPLE).header.parse_crs().to_epsg(), 2264)


class SourceTest(Temp):
    def test_paths_bytes_and_file_objects_read_the_same_points(self):
        mrx = self.dir / "sample.mrx"
        morlix.compress(SAMPLE, mrx)
        truth = morlix.read(mrx).points
        data = mrx.read_bytes()
        sources = [("str", lambda: str(mrx)), ("PathLike", lambda: mrx), ("bytes", lambda: data),
                   ("BytesIO", lambda: io.BytesIO(data)), ("open file", lambda: open(mrx, "rb"))]
        if fsspec is not None:
            memory = fsspec.filesystem("memory")
            memory.pipe("/tiles/sample.mrx", data)
            sources.append(("fsspec", lambda: memory.open("/tiles/sample.mrx", "rb")))
        for name, make in sources:
            with self.subTest(name):
                for read in (lambda s: morlix.read(s).points, lambda s: morlix.open(s).read()):
                    source = make()
                    np.testing.assert_array_equal(read(source), truth)
                    if hasattr(source, "close"):
                        source.close()
        self.assertEqual(os.listdir(self.dir), ["sample.mrx"])
        with self.assertRaisesRegex(TypeError, "not binary"):
            with open(mrx, "r", encoding="latin-1") as text:
                morlix.read(text)
        with self.assertRaisesRegex(morlix.NotLasError, "<bytes>: not a LAS or MRX file"):
            morlix.read(b"x,y,z\n" * 100)

    def test_a_file_object_is_read_by_the_ranges_the_reader_needs(self):
        mrx = self.dir / "chunked.mrx"
        morlix.compress(SAMPLE, mrx, chunk_size=1000)
        truth = morlix.read(mrx).points

        class Recording(io.BytesIO):
            asked = 0

            def read(self, size=-1):
                data = super().read(size)
                Recording.asked += len(data)
                return data

        source = Recording(b"ahead of the file" + mrx.read_bytes())
        source.seek(len(b"ahead of the file"))  # the file starts where the object stands
        Recording.asked = 0
        with morlix.open(source) as f:
            f.seek(36000)
            np.testing.assert_array_equal(f.read(), truth[36000:])
        self.assertLess(Recording.asked, mrx.stat().st_size / 4)

        class Failing(io.BytesIO):
            def read(self, size=-1):
                if self.tell() > 100000:
                    raise OSError("the network went away")
                return super().read(size)

        with morlix.open(Failing(mrx.read_bytes())) as f:
            with self.assertRaisesRegex(morlix.MorlixError, "reading failed: the network went away") as caught:
                f.read()
            self.assertTrue(np.array_equal(caught.exception.points, truth[: len(caught.exception.points)]))

        class Pipe(io.RawIOBase):
            def __init__(self, data):
                self.data = io.BytesIO(data)

            def readable(self):
                return True

            def readinto(self, buffer):
                return self.data.readinto(buffer)

        np.testing.assert_array_equal(morlix.read(Pipe(mrx.read_bytes())).points, truth)

    def test_writing_into_a_file_object(self):
        cloud = morlix.read(SAMPLE)[:1000]
        for compress in (True, False):
            with self.subTest(compress=compress):
                out = io.BytesIO()
                cloud.write(out, compress=compress)
                back = morlix.read(out.getvalue())
                self.assertEqual(back.header.compressed, compress)
                np.testing.assert_array_equal(back.points, cloud.points)
        with self.assertRaisesRegex(ValueError, "needs compress=True"):
            cloud.write(io.BytesIO())
        # An index lies beside a named file: a file object cannot get one.
        for name, write in [("cloud write", lambda out: cloud.write(out, compress=True, index=True)),
                            ("compress", lambda out: morlix.compress(SAMPLE, out, index=True))]:
            with self.subTest(name):
                out = io.BytesIO()
                with self.assertRaisesRegex(ValueError, "<BytesIO>: a spatial index is written beside a named file"):
                    write(out)
                self.assertEqual(out.getvalue(), b"")


if __name__ == "__main__":
    unittest.main()
