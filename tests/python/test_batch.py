"""The Dask batch helper on a local cluster of two worker processes: every
file becomes a result, bad files fail alone with their reason, outputs
decompress to the inputs' points."""

import os
import shutil
import struct
import tempfile
import unittest
from pathlib import Path

try:
    import distributed
except ImportError:  # reported as a skip below
    distributed = None

from morlix import batch

DATA = Path(os.environ.get("MORLIX_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))


def point_block(path):
    raw = Path(path).read_bytes()
    return raw[struct.unpack_from("<I", raw, 96)[0]:]


@unittest.skipIf(distributed is None, "python3-distributed is not installed (scripts/ensure-deps installs it)")
class BatchTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="morlix-batch-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.tiles = self.dir / "tiles"
        self.tiles.mkdir()
        for name in ("v4d6", "v4d7", "v4d8"):
            shutil.copy(DATA / "las14" / f"{name}.las", self.tiles)
        shutil.copy(DATA / "sample.las", self.tiles)
        (self.tiles / "broken.las").write_bytes(b"LASF" + bytes(100))
        sample = (DATA / "sample.las").read_bytes()
        (self.tiles / "cut.las").write_bytes(sample[: len(sample) // 2])  # fails after 15000 points

    def test_directory_round_trip_on_a_scheduler_address(self):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster:
            self.assertEqual(len(cluster.workers), 2)
            previous = os.getcwd()
            os.chdir(self.dir)  # relative names reach the workers resolved
            try:
                packed = batch.compress_directory("tiles", "packed", scheduler=cluster.scheduler_address)
            finally:
                os.chdir(previous)
            self.assertEqual([Path(r.source).name for r in packed],
                             ["broken.las", "cut.las", "sample.las", "v4d6.las", "v4d7.las", "v4d8.las"])
            self.assertTrue(all(os.path.isabs(r.source) and os.path.isabs(r.target) for r in packed))
            broken, good = packed[:2], packed[2:]
            self.assertEqual([r.ok for r in broken], [False, False])
            self.assertIn("broken.las", broken[0].error)
            self.assertRegex(broken[1].error, "cut.las: reading point [0-9]+ of 36430")
            # Failed tasks leave no output, not even a partial one beside it.
            self.assertEqual(sorted(p.name for p in (self.dir / "packed").iterdir()),
                             ["sample.mrx", "v4d6.mrx", "v4d7.mrx", "v4d8.mrx"])
            self.assertTrue(all(r.ok for r in good), [r.error for r in good])
            self.assertEqual([r.points for r in good], [36430, 10, 10, 10])
            self.assertLess(good[0].target_bytes, good[0].source_bytes)

            checked = batch.verify_files([r.target for r in good], scheduler=cluster.scheduler_address)
            self.assertTrue(all(r.ok for r in checked))
            unpacked = batch.decompress_directory(self.dir / "packed", self.dir / "unpacked",
                                                  scheduler=cluster.scheduler_address)
            self.assertTrue(all(r.ok for r in unpacked))
            for r in unpacked:
                self.assertEqual(point_block(r.target), point_block(self.tiles / Path(r.target).name))

            again = batch.decompress_directory(self.dir / "packed", self.dir / "unpacked",
                                               scheduler=cluster.scheduler_address)
            self.assertFalse(any(r.ok for r in again))
            self.assertIn("exists; pass overwrite=True", again[0].error)
            replaced = batch.decompress_directory(self.dir / "packed", self.dir / "unpacked", overwrite=True,
                                                  scheduler=cluster.scheduler_address)
            self.assertTrue(all(r.ok for r in replaced))

    def test_default_local_cluster_reports_damage(self):
        mrx = self.dir / "sample.mrx"
        self.assertTrue(batch.run_one("compress", self.tiles / "sample.las", mrx).ok)
        cut = self.dir / "cut.mrx"
        cut.write_bytes(mrx.read_bytes()[: mrx.stat().st_size // 2])
        # Headers that promise five points more than the file holds.
        short_las = bytearray((self.tiles / "sample.las").read_bytes())
        struct.pack_into("<I", short_las, 107, 36435)
        (self.dir / "short.las").write_bytes(short_las)
        short_mrx = bytearray(mrx.read_bytes())
        struct.pack_into("<I", short_mrx, 107, 36435)
        (self.dir / "short.mrx").write_bytes(short_mrx)
        results = batch.verify_files([mrx, cut, self.dir / "missing.mrx", self.dir / "short.las",
                                      self.dir / "short.mrx"])
        self.assertEqual([r.ok for r in results], [True, False, False, False, False])
        self.assertIn("missing.mrx: no such file", results[2].error)
        for short in results[3:]:
            self.assertIn("36430 of 36435 points decoded", short.error)
        self.assertEqual(results[0].points, 36430)


if __name__ == "__main__":
    unittest.main()
