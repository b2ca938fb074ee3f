"""A survey on a web server, through fsspec: a loopback HTTP server with
Range support, run by the test, serves a survey of 20 chunks in flight-line
order and its index; a rectangle query of a sixteenth of the area through
morlix.open(url) returns the local query's points while the server serves
under half of the bytes, and a whole read gives the local points."""

import http.server
import shutil
import tempfile
import threading
import unittest
from pathlib import Path

import numpy as np

import morlix

try:
    import aiohttp  # noqa: F401 -- fsspec's HTTP file system needs it
    import fsspec  # noqa: F401
except ImportError:
    fsspec = None

POINTS = 2_000_000
LINES = 8
CHUNK = 100_000
SIDE = 1600.0


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """HEAD and ranged GET of the files of the server's directory."""

    def log_message(self, *args):
        pass

    def _file(self):
        path = Path(self.server.directory) / self.path.lstrip("/")
        return path.read_bytes() if path.is_file() else None

    def do_HEAD(self):
        data = self._file()
        if data is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()

    def do_GET(self):
        data = self._file()
        if data is None:
            self.send_error(404)
            return
        first, last = 0, len(data) - 1
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes="):
            start, _, end = ranged[6:].partition("-")
            first = int(start)
            last = min(int(end), len(data) - 1) if end else len(data) - 1
        body = data[first: last + 1]
        self.send_response(206 if ranged else 200)
        if ranged:
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        with self.server.lock:
            self.server.served += len(body)


def survey_points():
    """Flight lines across the square, each flown the other way than the one
    before, scanned in zigzags across its swath."""
    i = np.arange(POINTS)
    per_line = POINTS // LINES
    line, along = i // per_line, i % per_line
    x = SIDE * (along // 100) / (per_line // 100)
    x = np.where(line % 2 == 1, SIDE - 0.01 - x, x)
    step = along % 100
    zig = np.where((along // 100) % 2 == 1, 99 - step, step)
    y = SIDE / LINES * (line + zig / 100)
    points = np.zeros(POINTS, dtype=morlix.point_dtype(1))
    points["X"] = np.round(x * 100).astype(np.int32)
    points["Y"] = np.round(y * 100).astype(np.int32)
    points["Z"] = 30000 + (i * 7) % 900
    points["intensity"] = 200 + (i * 13) % 300
    points["return_number"] = 1
    points["number_of_returns"] = 1
    points["gps_time"] = 300000.0 + i * 1e-5
    return points


@unittest.skipIf(fsspec is None, "skipped: fsspec or aiohttp missing (python3-fsspec, python3-aiohttp)")
class RemoteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="morlix-remote-"))
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        # The index divides the bounds of the header, which the plain file
        # has from its points.
        plain = cls.dir / "survey.las"
        morlix.write(plain, morlix.Header(point_format=1), survey_points(), compress=False)
        cls.local = cls.dir / "survey.mrx"
        morlix.compress(plain, cls.local, index=True, chunk_size=CHUNK)
        plain.unlink()
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RangeHandler)
        cls.server.directory = cls.dir
        cls.server.served = 0
        cls.server.lock = threading.Lock()
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        cls.url = f"http://127.0.0.1:{cls.server.server_port}/survey.mrx"

    def test_a_query_of_a_sixteenth_fetches_under_half(self):
        q = SIDE / 4
        with morlix.open(self.local) as f:
            expected = np.concatenate(list(f.query(q, q, 2 * q, 2 * q)))
        self.server.served = 0
        with morlix.open(self.url) as f:
            self.assertTrue(f.has_index)
            got = np.concatenate(list(f.query(q, q, 2 * q, 2 * q)))
        self.assertEqual(len(got), len(expected))
        self.assertTrue(np.array_equal(got, expected))
        size = self.local.stat().st_size + self.local.with_suffix(".lax").stat().st_size
        fraction = self.server.served / size
        print(f"\nquery of a sixteenth through fsspec: {self.server.served} of {size} bytes ({100 * fraction:.1f} %)")
        self.assertLess(fraction, 0.5)

    def test_a_whole_read_gives_the_local_points(self):
        with morlix.open(self.local) as f:
            expected = f.read_records()
        with morlix.open(self.url) as f:
            self.assertTrue(np.array_equal(f.read_records(), expected))


if __name__ == "__main__":
    unittest.main()
