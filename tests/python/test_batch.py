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

    def test_directory_round_trip_on_a_scheduler_address(self):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster:
            self.assertEqual(len(cluster.workers), 2)
            packed = batch.compress_directory(self.tiles, self.dir / "packed", scheduler=cluster.scheduler_address)
            self.assertEqual([Path(r.source).name for r in packed],
                             ["broken.las", "sample.las", "v4d6.las", "v4d7.las", "v4d8.las"])
            broken, good = packed[0], packed[1:]
            self.assertFalse(broken.ok)
            self.assertIn("broken.las", broken.error)
            self.assertFalse(Path(broken.target).exists())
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

    def test_default_local_cluster_reports_damage(self):
        mrx = self.dir / "sample.mrx"
        self.assertTrue(batch.run_one("compress", self.tiles / "sample.las", mrx).ok)
        cut = self.dir / "cut.mrx"
        cut.write_bytes(mrx.read_bytes()[: mrx.stat().st_size // 2])
        results = batch.verify_files([mrx, cut, self.dir / "missing.mrx"])
        self.assertEqual([r.ok for r in results], [True, False, False])
        self.assertIn("cannot open file", results[2].error)
        self.assertEqual(results[0].points, 36430)


if __name__ == "__main__":
    unittest.main()
