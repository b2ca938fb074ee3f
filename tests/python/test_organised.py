"""Queries of organised files: at full resolution the points inside the
rectangle, at a level the points of the nodes down to it."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np

import morlix

DATA = Path(os.environ.get("MORLIX_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
SAMPLE = DATA / "sample.las"
TOOL = os.environ.get("MORLIX_TOOL")


def as_multiset(points):
    return sorted(p.tobytes() for p in points)


def inside(points, header, box):
    x = points["X"] * header.scale[0] + header.offset[0]
    y = points["Y"] * header.scale[1] + header.offset[1]
    return points[(x >= box[0]) & (x < box[2]) & (y >= box[1]) & (y < box[3])]


@unittest.skipUnless(TOOL, "MORLIX_TOOL names no morlix tool to organise a file with")
class OrganisedQueryTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="morlix-py-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.organised = self.dir / "organised.mrx"
        subprocess.run([TOOL, "organise", "--quiet", "--limit", "2000", str(SAMPLE), str(self.organised)], check=True)

    def test_levels_and_resolutions_read_the_nodes_down_to_them(self):
        with morlix.open(SAMPLE) as f:
            points, header = f.read(), f.header
        box = (636000, 215500, 636700, 216200)
        with morlix.open(self.organised) as f:
            everything = np.concatenate(list(f.query(*box, n=700, level=99)))
        self.assertEqual(as_multiset(everything), as_multiset(inside(points, header, box)))
        counts = []
        for level in range(3):
            with morlix.open(self.organised) as f:
                found = list(f.query(*box, level=level))
            level_points = np.concatenate(found) if found else np.empty(0, dtype=everything.dtype)
            self.assertLessEqual(set(as_multiset(level_points)), set(as_multiset(everything)))
            counts.append(len(level_points))
        self.assertTrue(0 < counts[0] < counts[1] < counts[2] <= len(everything), counts)
        with morlix.open(self.organised) as f:
            spacing = morlix._organised.organisation(f._open_handle(), f.name).spacing
            by_resolution = np.concatenate(list(f.query(*box, resolution=spacing / 2)))
        self.assertEqual(len(by_resolution), counts[1])
        with morlix.open(self.organised) as f:
            levels = list(f.levels(*box, level=2))
        self.assertEqual([level for level, _ in levels], [0, 1, 2])
        self.assertEqual([len(points) for _, points in levels],
                         [counts[0], counts[1] - counts[0], counts[2] - counts[1]])
        with morlix.open(self.organised) as f:
            every_level = np.concatenate([points for _, points in f.levels(*box)])
        self.assertEqual(as_multiset(every_level), as_multiset(everything))

    def test_a_rectangle_after_a_level_gives_the_rectangles_points(self):
        with morlix.open(SAMPLE) as f:
            points, header = f.read(), f.header
        box = (636000, 215500, 636700, 216200)
        with morlix.open(self.organised) as f:
            overview = np.concatenate(list(f.query(*box, level=0)))
            rectangle = np.concatenate(list(f.query(*box)))
        self.assertLess(len(overview), len(rectangle))
        self.assertEqual(as_multiset(rectangle), as_multiset(inside(points, header, box)))

    def test_a_file_that_is_not_organised_is_refused(self):
        with morlix.open(SAMPLE) as f, self.assertRaises(ValueError):
            list(f.query(0, 0, 1, 1, level=1))
        with morlix.open(SAMPLE) as f, self.assertRaises(ValueError):
            list(f.levels(0, 0, 1, 1))

    def test_query_and_levels_refuse_the_same_mistaken_depths(self):
        # levels() gave nothing for a negative level and ignored a
        # resolution given with a level.
        mistakes = [dict(level=-1), dict(level=1.5), dict(level=1, resolution=2.0), dict(resolution=0),
                    dict(resolution=float("nan"))]
        for depth in mistakes:
            for call in ("query", "levels"):
                with self.subTest(call=call, **depth), morlix.open(self.organised) as f:
                    with self.assertRaises(ValueError):
                        list(getattr(f, call)(0, 0, 1, 1, **depth))


if __name__ == "__main__":
    unittest.main()
