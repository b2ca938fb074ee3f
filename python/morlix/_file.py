"""Reading and writing LAS and MRX files with numpy arrays."""

import ctypes
import os

import numpy as np

from . import _header, _library
from ._records import Layout

DEFAULT_CHUNK = 1_000_000
# Bytes of records decoded per library call: a slice that stays in cache.
SLICE_BYTES = 1 << 21


class MorlixError(Exception):
    """A failure the library reported. |points| holds what a read delivered
    before the failure (an empty array otherwise)."""

    def __init__(self, message, points=None):
        super().__init__(message)
        self.points = points


class _Handle:
    """One library handle, destroyed with this object or by close()."""

    def __init__(self):
        self.lib = _library.lib()
        self.pointer = _library.HANDLE()
        if self.lib.morlix_create(ctypes.byref(self.pointer)):
            raise MemoryError("morlix_create failed")

    def error(self):
        text = _library.CHAR_P()
        self.lib.morlix_get_error(self.pointer, ctypes.byref(text))
        return (text.value or b"").decode("utf-8", "replace")

    def check(self, status, what=None):
        if status:
            message = self.error()
            raise MorlixError(f"{what}: {message}" if what else message)

    def header_struct(self):
        pointer = ctypes.POINTER(_library.HeaderStruct)()
        self.lib.morlix_get_header_pointer(self.pointer, ctypes.byref(pointer))
        return pointer

    def destroy(self):
        if self.pointer:
            self.lib.morlix_close_reader(self.pointer)
            self.lib.morlix_close_writer(self.pointer)
            self.lib.morlix_destroy(self.pointer)
            self.pointer = _library.HANDLE()

    def __del__(self):
        self.destroy()


class File:
    """An open LAS or MRX file for reading; use it through morlix.open().

    header: the decoded Header. read(n) and chunks(n) give structured numpy
    arrays (see morlix.point_dtype for the fields). The file's spatial index
    (written beside it by compress(..., index=True)) is used by query().
    """

    def __init__(self, path, layers=None, threads=1):
        self._path = os.fspath(path)
        self._handle = _Handle()
        h = self._handle
        h.check(h.lib.morlix_exploit_spatial_index(h.pointer, 1))
        h.check(h.lib.morlix_set_threads(h.pointer, threads))
        if layers is not None:
            h.check(h.lib.morlix_decompress_selective(h.pointer, layers))
        compressed = _library.BOOL()
        h.check(h.lib.morlix_open_reader(h.pointer, os.fsencode(self._path), ctypes.byref(compressed)), self._path)
        self.header = _header.from_struct(h.header_struct().contents, compressed.value)
        self.layout = Layout(self.header.point_format, self.header.point_record_length, self.header.extra_bytes)

    @property
    def dtype(self):
        """The numpy dtype of the arrays this file gives."""
        return self.layout.dtype

    @property
    def position(self):
        """Index of the next point read() delivers."""
        count = _library.I64()
        self._handle.check(self._handle.lib.morlix_get_point_count(self._handle.pointer, ctypes.byref(count)))
        return count.value

    @property
    def has_index(self):
        """Whether a spatial index beside the file was loaded."""
        indexed, appended = _library.BOOL(), _library.BOOL()
        h = self._handle
        h.check(h.lib.morlix_has_spatial_index(h.pointer, ctypes.byref(indexed), ctypes.byref(appended)))
        return bool(indexed.value)

    def _read_block(self, count, only_inside):
        """Up to |count| points as one array. They are decoded in slices small
        enough for the processor's cache and unpacked straight into it."""
        length = self.layout.record_length
        slice_points = max(1, min(count, SLICE_BYTES // length))
        buffer = np.empty(slice_points * length, dtype=np.uint8)
        points = np.empty(count, dtype=self.dtype)
        read = _library.I64()
        h = self._handle
        done = 0
        while done < count:
            want = min(slice_points, count - done)
            status = h.lib.morlix_read_point_records(h.pointer, want, buffer.ctypes.data, buffer.nbytes, only_inside,
                                                     ctypes.byref(read))
            self.layout.unpack_into(buffer[: read.value * length], points[done: done + read.value])
            done += read.value
            if status:
                raise MorlixError(f"{self._path}: {h.error()}", points[:done].copy())
            if read.value < want:
                break
        return points[:done] if done < count else points

    def read(self, n=None):
        """The next |n| points (all remaining ones when None) as one array."""
        remaining = max(self.header.point_count - self.position, 0)
        count = remaining if n is None else max(min(n, remaining), 0)
        # A damaged header may promise far more points than the file can
        # hold; beyond what its size makes plausible, memory grows only with
        # the points actually decoded.
        if count * self.layout.record_length <= 64 * os.path.getsize(self._path) + DEFAULT_CHUNK:
            return self._read_block(count, 0)
        parts = []
        try:
            while count > 0:
                part = self._read_block(min(count, DEFAULT_CHUNK), 0)
                if len(part) == 0:
                    break
                parts.append(part)
                count -= len(part)
        except MorlixError as error:
            raise MorlixError(str(error), np.concatenate(parts + [error.points])) from None
        return np.concatenate(parts) if parts else np.empty(0, dtype=self.dtype)

    def chunks(self, n=DEFAULT_CHUNK):
        """Arrays of up to |n| points each until the points are exhausted;
        memory stays bounded by one chunk whatever the file's size."""
        while True:
            points = self.read(n)
            if len(points) == 0:
                return
            yield points

    def seek(self, index):
        """Makes point |index| the next one read."""
        self._handle.check(self._handle.lib.morlix_seek_point(self._handle.pointer, index))

    def query(self, min_x, min_y, max_x, max_y, n=DEFAULT_CHUNK):
        """Arrays of the points with min <= x < max and min <= y < max, in
        blocks of up to |n| points. With a spatial index only the parts of
        the file near the rectangle are decoded."""
        empty = _library.BOOL()
        h = self._handle
        h.check(h.lib.morlix_inside_rectangle(h.pointer, min_x, min_y, max_x, max_y, ctypes.byref(empty)))
        if empty.value:
            return
        while True:
            points = self._read_block(n, 1)
            if len(points):
                yield points
            if len(points) < n:
                return

    def close(self):
        self._handle.destroy()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open(path, layers=None, threads=1):  # noqa: A001 -- mirrors the built-in for files
    """Opens a LAS or MRX file for reading: `with morlix.open(p) as f:`.

    |layers| selects the LAS 1.4 layers a compressed file decodes (the
    morlix.DECOMPRESS_* bits or'ed together; None decodes everything).
    |threads| decode chunks ahead of the reads (0: every core; 1: none, the
    reads decode); the points are the same on any number."""
    return File(path, layers, threads)


class Writer:
    """Writes points to a LAS or MRX file; use it through morlix.writer()."""

    def __init__(self, path, header, compress=True, index=False, chunk_size=None, threads=1):
        self._path = os.fspath(path)
        self._handle = _Handle()
        h = self._handle
        self._struct = _header.StructFor(header)
        h.check(h.lib.morlix_set_header(h.pointer, ctypes.byref(self._struct.raw)), self._path)
        h.check(h.lib.morlix_set_threads(h.pointer, threads))
        if chunk_size is not None:
            h.check(h.lib.morlix_set_chunk_size(h.pointer, chunk_size))
        if index:
            h.check(h.lib.morlix_create_spatial_index(h.pointer, 1, 0))
        h.check(h.lib.morlix_open_writer(h.pointer, os.fsencode(self._path), 1 if compress else 0), self._path)
        self.layout = Layout(header.point_format, header.record_length(), header.extra_bytes)
        self.count = 0

    def write(self, points):
        """Writes a structured array of points; fields it lacks are 0."""
        self.write_records(self.layout.pack(points))

    def write_records(self, records):
        """Writes an array of LAS point records (dtype Layout.record_dtype or bytes)."""
        records = np.ascontiguousarray(records)
        count = records.nbytes // self.layout.record_length
        written = _library.I64()
        h = self._handle
        status = h.lib.morlix_write_point_records(h.pointer, count, records.ctypes.data, records.nbytes, 1,
                                                  ctypes.byref(written))
        self.count += written.value
        h.check(status, self._path)

    def close(self):
        if self._handle.pointer:
            h = self._handle
            status = h.lib.morlix_close_writer(h.pointer)
            message = h.error()
            h.destroy()
            if status:
                raise MorlixError(f"{self._path}: {message}")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self._handle.destroy()


def writer(path, header, compress=True, index=False, chunk_size=None, threads=1):
    """A Writer; counts and bounds of the file's header come from the points.
    |threads| code the chunks (0: every core; 1: the writing thread); the
    file's bytes are the same on any number."""
    return Writer(path, header, compress, index, chunk_size, threads)


def write(path, header, arrays, compress=True, index=False, chunk_size=None, threads=1):
    """Writes |arrays| (one structured array or an iterable of them) with
    |header| (point format, scales, offsets, records); returns the point count."""
    with writer(path, header, compress, index, chunk_size, threads) as w:
        if isinstance(arrays, np.ndarray):
            arrays = [arrays]
        for points in arrays:
            w.write(points)
    return w.count


def _copy(source, target, compress, index, chunk_size, threads):
    """Copies the points of |source| into |target|, header and records kept."""
    reader = File(source, threads=threads)
    try:
        h = _Handle()
        h.check(h.lib.morlix_set_header(h.pointer, reader._handle.header_struct()), os.fspath(target))
        h.check(h.lib.morlix_set_threads(h.pointer, threads))
        if chunk_size is not None:
            h.check(h.lib.morlix_set_chunk_size(h.pointer, chunk_size))
        if index:
            h.check(h.lib.morlix_create_spatial_index(h.pointer, 1, 0))
        h.check(h.lib.morlix_open_writer(h.pointer, os.fsencode(os.fspath(target)), compress), os.fspath(target))
        length = reader.layout.record_length
        count, buffer = 0, np.empty(DEFAULT_CHUNK * length, dtype=np.uint8)
        read, written = _library.I64(), _library.I64()
        r = reader._handle
        while True:
            r.check(r.lib.morlix_read_point_records(r.pointer, DEFAULT_CHUNK, buffer.ctypes.data, buffer.nbytes, 0,
                                                    ctypes.byref(read)), os.fspath(source))
            if read.value == 0:
                break
            h.check(h.lib.morlix_write_point_records(h.pointer, read.value, buffer.ctypes.data, read.value * length,
                                                     0, ctypes.byref(written)), os.fspath(target))
            count += read.value
        h.check(h.lib.morlix_close_writer(h.pointer), os.fspath(target))
        h.destroy()
        return count
    finally:
        reader.close()


def compress(source, target, index=False, chunk_size=None, threads=1):
    """Compresses a LAS file into an MRX file; returns the point count.
    With |index| a spatial index is written beside the target. |threads|
    code the chunks (0: every core); the bytes are the same on any number."""
    return _copy(source, target, 1, index, chunk_size, threads)


def decompress(source, target, threads=1):
    """Decompresses an MRX file into a LAS file; returns the point count.
    |threads| decode the chunks (0: every core)."""
    return _copy(source, target, 0, False, None, threads)
