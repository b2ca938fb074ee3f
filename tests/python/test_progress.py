"""progress= of the long calls: reports at least once per chunk and the
total exactly once, at the end; returning False (or raising) stops the call,
which raises and leaves no output."""

import io
import os
import shutil
import tempfile
import unittest
from pathlib import Path

import numpy as np

import morlix

DATA = Path(os.environ.get("MORLIX_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
SAMPLE = DATA / "sample.las"
POINTS = 36430
CHUNK = 5000


class Reports:
    """Keeps each (done, total); stops at report |stop_at| (1 is the first)."""

    def __init__(self, stop_at=None, raising=None):
        self.seen = []
        self.stop_at = stop_at
        self.raising = raising

    def __call__(self, done, total):
        self.seen.append((done, total))
        if len(self.seen) == self.stop_at:
            if self.raising:
                raise self.raising
            return False
        return None  # anything but False goes on

    def ends(self):
        return sum(1 for done, total in self.seen if done == total)


class ProgressTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="morlix-progress-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.mrx = self.dir / "sample.mrx"
        morlix.compress(SAMPLE, self.mrx, chunk_size=CHUNK)

    def left_over(self):
        return sorted(p.name for p in self.dir.iterdir())

    def test_reading_reports_each_chunk_and_the_end_once(self):
        for source in (self.mrx, self.mrx.read_bytes()):
            reports = Reports()
            with morlix.open(source) as f:
                self.assertEqual(len(f.read(progress=reports)), POINTS)
            chunk_ends = [(end, POINTS) for end in range(CHUNK, POINTS, CHUNK)]
            self.assertEqual(reports.seen, chunk_ends + [(POINTS, POINTS)])

    def test_stopping_a_read_raises_and_closes_the_file(self):
        with morlix.open(self.mrx) as f:
            with self.assertRaises(morlix.CancelledError) as caught:
                f.read(progress=Reports(stop_at=3))
            self.assertEqual(len(caught.exception.points), 3 * CHUNK)
            with self.assertRaises(morlix.ClosedError):
                f.read()

    def test_copies_and_writes_report_and_stop_leaving_nothing(self):
        points = morlix.open(SAMPLE).read()
        header = morlix.open(SAMPLE).header
        calls = {
            "compress": lambda target, progress: morlix.compress(SAMPLE, target, chunk_size=CHUNK, progress=progress),
            "decompress": lambda target, progress: morlix.decompress(self.mrx, target, progress=progress),
            "write": lambda target, progress: morlix.write(target, header, points, chunk_size=CHUNK,
                                                           progress=progress),
        }
        for name, call in calls.items():
            with self.subTest(name):
                reports = Reports()
                target = self.dir / ("out.las" if name == "decompress" else "out.mrx")
                self.assertEqual(call(target, reports), POINTS)
                self.assertEqual(reports.ends(), 1)
                self.assertEqual(reports.seen[-1], (POINTS, POINTS))
                target.unlink()
                stops = len(reports.seen)
                for stop_at, raising in ((1, None), (stops, None), (min(2, stops), ValueError("from the callable"))):
                    expected = ValueError if raising else morlix.CancelledError
                    with self.assertRaises(expected):
                        call(target, Reports(stop_at, raising))
                    self.assertEqual(self.left_over(), ["sample.mrx"])

    def test_a_stopped_read_says_cancelled_and_a_false_of_numpy_stops_too(self):
        for answer in (False, np.False_):
            with self.subTest(answer=answer), morlix.open(self.mrx) as f:
                with self.assertRaises(morlix.CancelledError) as caught:
                    f.read(progress=lambda done, total: answer)
                self.assertEqual(str(caught.exception), f"{self.mrx}: cancelled")  # the file is not damaged
        with morlix.open(self.mrx) as f:
            self.assertEqual(len(f.read(progress=lambda done, total: np.True_)), POINTS)

    def test_the_file_used_from_within_its_own_read(self):
        # A progress function or a file object that calls back may close the
        # file (it closes when the read returns) but not read or seek in it;
        # the library never runs on a closed handle.
        data = self.mrx.read_bytes()
        uses = {
            "close": (lambda f: f.close(), None),
            "read": (lambda f: f.read(10), "is busy with a call that is in progress"),
            "seek": (lambda f: f.seek(0), "is busy with a call that is in progress"),
        }

        class CallingBack(io.BytesIO):
            def read(self, size=-1):
                if self.use is not None and self.tell() > 10000:
                    self.use(self.file)
                return super().read(size)

        for name, (use, refusal) in uses.items():
            for by in ("progress", "file object"):
                with self.subTest(name, by=by):
                    source = CallingBack(data)
                    source.use = None
                    f = source.file = morlix.open(source)
                    progress = None
                    if by == "progress":
                        progress = lambda done, total: use(f)  # noqa: E731
                    else:
                        source.use = use
                    if refusal is None:
                        self.assertEqual(len(f.read(progress=progress)), POINTS)
                        with self.assertRaises(morlix.ClosedError):
                            f.read()
                    else:
                        with self.assertRaisesRegex(morlix.MorlixError, refusal):
                            f.read(progress=progress)
                    f.close()

    def test_an_interrupt_in_a_file_object_is_raised_as_it_is(self):
        class Interrupted(io.BytesIO):
            def read(self, size=-1):
                if self.tell() > 10000:
                    raise KeyboardInterrupt
                return super().read(size)

        with morlix.open(Interrupted(self.mrx.read_bytes())) as f:
            with self.assertRaises(KeyboardInterrupt):
                f.read()

    def test_progress_must_be_callable(self):
        with morlix.open(self.mrx) as f:
            with self.assertRaises(TypeError):
                f.read(progress=5)


if __name__ == "__main__":
    unittest.main()
