"""Outputs are written as the tool writes them: never over their own input,
never over an existing file unless asked, never left half written; points
the point format cannot hold are refused by name."""

import os
import shutil
import stat
import tempfile
import unittest
from pathlib import Path

import numpy as np

import morlix

DATA = Path(os.environ.get("MORLIX_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
SAMPLE = DATA / "sample.las"


class Temp(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="morlix-out-"))
        self.addCleanup(shutil.rmtree, self.dir)

    def left_over(self):
        return sorted(p.name for p in self.dir.iterdir())


def some_points(count=100):
    points = np.zeros(count, dtype=morlix.point_dtype(1))
    points["X"] = np.arange(count)
    points["return_number"] = 1
    points["number_of_returns"] = 1
    return points


def written(writer):
    with writer:
        writer.write(some_points())


class TargetTest(Temp):
    def test_the_input_is_never_its_own_output(self):
        tile = self.dir / "tile.las"
        shutil.copy(SAMPLE, tile)
        os.link(tile, self.dir / "hard.las")
        os.symlink(tile, self.dir / "soft.las")
        before = tile.read_bytes()
        for name, call in [
            ("same name", lambda: morlix.compress(tile, tile, overwrite=True)),
            ("hard link", lambda: morlix.compress(tile, self.dir / "hard.las", overwrite=True)),
            ("symbolic link", lambda: morlix.decompress(tile, self.dir / "soft.las", overwrite=True)),
            ("relative name", lambda: morlix.compress(tile, os.path.relpath(tile), overwrite=True)),
        ]:
            with self.subTest(name):
                with self.assertRaisesRegex(morlix.SameFileError, "is the input itself"):
                    call()
                self.assertEqual(tile.read_bytes(), before)
        self.assertEqual(self.left_over(), ["hard.las", "soft.las", "tile.las"])

    def test_a_file_object_on_the_output_is_the_input_too(self):
        tile = self.dir / "tile.las"
        shutil.copy(SAMPLE, tile)
        packed = self.dir / "tile.mrx"
        morlix.compress(tile, packed)
        before = {tile: tile.read_bytes(), packed: packed.read_bytes()}

        def opened(path, mode):
            f = open(path, mode)
            self.addCleanup(f.close)
            return f

        for name, call in [
            ("compress from a file object", lambda: morlix.compress(opened(tile, "rb"), tile, overwrite=True)),
            ("decompress from a file object", lambda: morlix.decompress(opened(packed, "rb"), packed, overwrite=True)),
            ("through a hard link", lambda: morlix.compress(opened(tile, "rb"), self.dir / "hard.las",
                                                            overwrite=True)),
            ("into a file object", lambda: morlix.compress(tile, opened(tile, "r+b"))),
            ("file objects on both sides", lambda: morlix.decompress(opened(packed, "rb"), opened(packed, "r+b"))),
        ]:
            os.link(tile, self.dir / "hard.las")
            with self.subTest(name):
                with self.assertRaisesRegex(morlix.SameFileError, r"(tile|hard)\.(las|mrx): is the input itself"):
                    call()
                for path, data in before.items():
                    self.assertEqual(path.read_bytes(), data)
            os.remove(self.dir / "hard.las")
        self.assertEqual(self.left_over(), ["tile.las", "tile.mrx"])
        # A file object on another file is read as before.
        with open(tile, "rb") as source:
            self.assertEqual(morlix.compress(source, self.dir / "copy.mrx"), morlix.open(tile).header.point_count)
        self.assertEqual((self.dir / "copy.mrx").read_bytes(), before[packed])

    def test_an_existing_output_is_replaced_only_when_asked(self):
        mrx = self.dir / "tile.mrx"
        header = morlix.Header(point_format=1)
        for name, call in [
            ("compress", lambda **kw: morlix.compress(SAMPLE, mrx, **kw)),
            ("decompress", lambda **kw: morlix.decompress(self.dir / "packed.mrx", mrx, **kw)),
            ("write", lambda **kw: morlix.write(mrx, header, some_points(), **kw)),
            ("writer", lambda **kw: written(morlix.writer(mrx, header, **kw))),
            ("open for writing", lambda **kw: written(morlix.open(mrx, "w", header=header, **kw))),
        ]:
            with self.subTest(name):
                morlix.compress(SAMPLE, self.dir / "packed.mrx", overwrite=True)
                mrx.write_bytes(b"precious")
                with self.assertRaisesRegex(morlix.OutputExistsError, "exists; pass overwrite=True"):
                    call()
                self.assertEqual(mrx.read_bytes(), b"precious")
                self.assertIsInstance(morlix.OutputExistsError("x"), FileExistsError)
                call(overwrite=True)
                with morlix.open(mrx) as f:
                    self.assertGreater(f.header.point_count, 0)
        self.assertEqual(self.left_over(), ["packed.mrx", "tile.mrx"])

    def test_a_failed_output_leaves_nothing_and_the_old_file_as_it_was(self):
        cut = self.dir / "cut.las"
        cut.write_bytes(SAMPLE.read_bytes()[: SAMPLE.stat().st_size // 2])
        old = self.dir / "old.mrx"
        old.write_bytes(b"old")
        header = morlix.Header(point_format=1)
        wrong = np.zeros(3, dtype=[("X", "<i4"), ("bogus", "u1")])

        def interrupted_writer(target):
            with morlix.writer(target, header, index=True, overwrite=True) as w:
                w.write(some_points())
                raise KeyboardInterrupt

        for name, call, error in [
            ("compress of a cut file", lambda t: morlix.compress(cut, t, index=True, overwrite=True),
             morlix.DamagedError),
            ("decompress of a cut file", lambda t: morlix.decompress(cut, t, overwrite=True), morlix.DamagedError),
            ("write of an unknown field", lambda t: morlix.write(t, header, [some_points(), wrong], overwrite=True),
             morlix.FieldError),
            ("a writer left by an exception", interrupted_writer, KeyboardInterrupt),
        ]:
            for target in (self.dir / "new.mrx", old):
                with self.subTest(name, target=target.name):
                    with self.assertRaises(error):
                        call(target)
                    self.assertEqual(self.left_over(), ["cut.las", "old.mrx"])
                    self.assertEqual(old.read_bytes(), b"old")

    def test_an_output_that_cannot_be_created_is_named_as_given(self):
        missing = self.dir / "missing" / "tile.mrx"
        header = morlix.Header(point_format=1)
        for name, call in [
            ("compress", lambda: morlix.compress(SAMPLE, missing)),
            ("write", lambda: morlix.write(missing, header, some_points())),
            ("writer", lambda: written(morlix.writer(missing, header))),
        ]:
            with self.subTest(name):
                with self.assertRaises(FileNotFoundError) as raised:
                    call()
                self.assertEqual(raised.exception.filename, str(missing))
                self.assertIn(str(missing), str(raised.exception))
                self.assertNotIn(".tmp", str(raised.exception))
        self.assertEqual(self.left_over(), [])

    def test_the_index_moves_with_its_file(self):
        mrx = self.dir / "tile.mrx"
        morlix.compress(SAMPLE, mrx, index=True)
        self.assertEqual(self.left_over(), ["tile.lax", "tile.mrx"])
        with morlix.open(mrx) as f:
            self.assertTrue(f.has_index)

    def test_a_copy_is_no_more_readable_than_its_source(self):
        private = self.dir / "private.las"
        shutil.copy(SAMPLE, private)
        private.chmod(0o600)
        morlix.compress(private, self.dir / "private.mrx")
        self.assertEqual(stat.S_IMODE((self.dir / "private.mrx").stat().st_mode), 0o600)


class FieldTest(Temp):
    def test_fields_the_format_cannot_store_are_refused_by_name(self):
        header = morlix.Header(point_format=1)
        base = some_points(4)
        cases = [
            ("bogus", [("X", "<i4"), ("bogus", "u1")], None, "unknown field 'bogus'"),
            ("x as floats", [("x", "<f8"), ("y", "<f8"), ("z", "<f8")], None, "'x' \\(real coordinates\\)"),
            ("red in format 1", [("red", "<u2")], None, "point format 1 has no field 'red'"),
            ("nine returns in 3 bits", [("return_number", "u1")], 9, "'return_number' holds 9, outside 0..7"),
            ("negative intensity", [("intensity", "<i4")], -1, "'intensity' holds -1, outside 0..65535"),
            ("a fraction of X", [("X", "<f8")], 0.5, "'X' holds fractions"),
        ]
        for name, dtype, value, message in cases:
            with self.subTest(name):
                points = np.zeros(4, dtype=dtype)
                if value is not None:
                    points[dtype[0][0]][2] = value
                out = self.dir / "refused.las"
                with self.assertRaisesRegex(morlix.FieldError, message):
                    morlix.write(out, header, [base, points], compress=False)
                self.assertFalse(out.exists())

    def test_earlier_field_names_are_still_understood(self):
        points = np.zeros(3, dtype=[("point_source_ID", "<u2"), ("synthetic_flag", "u1"), ("X", "<f8")])
        points["point_source_ID"] = [1, 2, 3]
        points["synthetic_flag"] = [0, 1, 0]
        points["X"] = [7.0, 8.0, 9.0]  # whole numbers are stored as they are
        out = self.dir / "old-names.las"
        morlix.write(out, morlix.Header(point_format=1), points, compress=False)
        with morlix.open(out) as f:
            back = f.read()
        self.assertEqual(list(back["point_source_id"]), [1, 2, 3])
        self.assertEqual(list(back["point_source_ID"]), [1, 2, 3])
        self.assertEqual(list(back["synthetic"]), [0, 1, 0])
        self.assertEqual(list(back["X"]), [7, 8, 9])


if __name__ == "__main__":
    unittest.main()
