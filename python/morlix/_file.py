"""Reading and writing LAS and MRX files with numpy arrays."""

import contextlib
import ctypes
import os
import threading

import numpy as np

from . import _header, _library, _organised, _output, _progress, _source
from ._errors import ClosedError, MorlixError, UnsupportedError, opening_error, reading_error
from ._output import Output
from ._records import layout_of

DEFAULT_CHUNK = 1_000_000
# Bytes of records decoded per library call: a slice that stays in cache.
SLICE_BYTES = 1 << 21
MODES = ("r", "w")


class _Handle:
    """One library handle, destroyed with this object or by close().

    The calls that may call back into Python (a progress function, a file
    object's read) run inside calling(): the handle serves one of them at a
    time, a call from another thread waits for it, and one made from within
    it (by the callback) is refused. Destroying the handle from within such
    a call waits until the call returns, and a destroy from another thread
    until then too: the library never runs on a freed handle."""

    def __init__(self):
        self.pointer = None
        self._lock = threading.Lock()
        self._owner = None  # the thread inside calling()
        self._destroy_later = False
        self.lib = _library.lib()
        pointer = _library.HANDLE()
        if self.lib.morlix_create(ctypes.byref(pointer)):
            raise MemoryError("morlix_create failed")
        self.pointer = pointer

    def _text(self, function):
        text = _library.CHAR_P()
        function(self.pointer, ctypes.byref(text))
        return (text.value or b"").decode("utf-8", "replace")

    def error(self):
        return self._text(self.lib.morlix_get_error)

    def warning(self):
        return self._text(self.lib.morlix_get_warning)

    def check(self, status, what=None):
        if status:
            message = self.error()
            raise MorlixError(f"{what}: {message}" if what else message)

    def header_struct(self):
        pointer = ctypes.POINTER(_library.HeaderStruct)()
        self.lib.morlix_get_header_pointer(self.pointer, ctypes.byref(pointer))
        return pointer

    @contextlib.contextmanager
    def calling(self, name):
        if self._owner == threading.get_ident():
            raise MorlixError(f"{name}: is busy with a call that is in progress (the progress function or the "
                              "file object that called back cannot use it until that call returns)")
        with self._lock:
            self._owner = threading.get_ident()
            try:
                yield self
            finally:
                self._owner = None
                if self._destroy_later:
                    self._destroy_later = False
                    self._destroy()

    def destroy(self):
        if self._owner == threading.get_ident():
            self._destroy_later = True  # when the call in progress returns
            return
        with self._lock:
            self._destroy()

    def _destroy(self):
        if self.pointer:
            self.lib.morlix_close_reader(self.pointer)
            self.lib.morlix_close_writer(self.pointer)
            self.lib.morlix_destroy(self.pointer)
            self.pointer = None

    def __del__(self):
        self.destroy()


class File:
    """An open LAS or MRX file for reading; use it through morlix.open().

    header: the decoded Header. read(n) and chunks(n) give structured numpy
    arrays (see morlix.point_dtype for the fields). The file's spatial index
    (written beside it by compress(..., index=True)) is used by query().
    """

    def __init__(self, source, layers=None, threads=1):
        self.name = _source.display_name(source)
        self._handle = None
        self._source = _source.source_of(source)  # kept: the library reads through it
        try:
            self._handle = _Handle()
            h = self._handle
            # An index lies beside a named file, or comes with a URL.
            by_name = isinstance(self._source, _source.PathSource) or getattr(self._source, "index", None)
            h.check(h.lib.morlix_exploit_spatial_index(h.pointer, 1 if by_name else 0))
            h.check(h.lib.morlix_set_threads(h.pointer, threads))
            if layers is not None:
                h.check(h.lib.morlix_decompress_selective(h.pointer, layers))
            compressed = _library.BOOL()
            if self._source.open_reader(h, compressed):
                raise opening_error(self.name, self._source, h.error())
            self._size = self._source.size
            raw = h.header_struct().contents
            self.header = _header.from_struct(raw, compressed.value, _header.read_evlrs(self._source, raw),
                                              _header.read_waveform_record(self._source, raw))
        except BaseException:
            self.close()
            raise
        self.layout = layout_of(self.header.point_format, self.header.point_record_length, self.header.extra_bytes)

    def _open_handle(self):
        if self._handle is None or not self._handle.pointer:
            raise ClosedError(f"{self.name}: the file is closed")
        return self._handle

    @property
    def dtype(self):
        """The numpy dtype of the arrays this file gives."""
        return self.layout.dtype

    @property
    def position(self):
        """Index of the next point read() delivers."""
        count = _library.I64()
        h = self._open_handle()
        h.check(h.lib.morlix_get_point_count(h.pointer, ctypes.byref(count)))
        return count.value

    @property
    def has_index(self):
        """Whether a spatial index beside the file was loaded."""
        indexed, appended = _library.BOOL(), _library.BOOL()
        h = self._open_handle()
        h.check(h.lib.morlix_has_spatial_index(h.pointer, ctypes.byref(indexed), ctypes.byref(appended)))
        return bool(indexed.value)

    def _read_failure(self, h, delivered):
        return reading_error(self.name, h.error(), h.warning(), delivered, self._source.error)

    def _read_into(self, buffer, count, only_inside):
        """Reads up to |count| records into the byte buffer |buffer|; returns
        how many, or raises with the failure (its points left to the caller)."""
        read = _library.I64()
        with self._open_handle().calling(self.name) as h:
            status = h.lib.morlix_read_point_records(h.pointer, count, buffer.ctypes.data, buffer.nbytes,
                                                     only_inside, ctypes.byref(read))
        return read.value, status

    def _read_block(self, count, only_inside):
        """Up to |count| points as one array. They are decoded in slices small
        enough for the processor's cache and unpacked straight into it."""
        length = self.layout.record_length
        slice_points = max(1, min(count, SLICE_BYTES // length))
        buffer = np.empty(slice_points * length, dtype=np.uint8)
        points = np.empty(count, dtype=self.dtype)
        done = 0
        while done < count:
            want = min(slice_points, count - done)
            read, status = self._read_into(buffer, want, only_inside)
            self.layout.unpack_into(buffer[: read * length], points[done: done + read])
            done += read
            if status:
                raise self._read_failure(self._handle, points[:done].copy())
            if read < want:
                break
        return points[:done] if done < count else points

    def _plausible(self, count):
        """Whether |count| records fit what the file's size makes plausible:
        a damaged header may promise far more points than the file holds."""
        return count * self.layout.record_length <= 64 * self._size + DEFAULT_CHUNK

    def _remaining(self, n):
        remaining = max(self.header.point_count - self.position, 0)
        return remaining if n is None else max(min(n, remaining), 0)

    def read(self, n=None, progress=None):
        """The next |n| points (all remaining ones when None) as one array.
        |progress|, a callable (done, total), is told the points read at
        least once per chunk and at the end; returning False stops the read,
        which raises CancelledError and closes the file."""
        try:
            with _progress.Reporting(self._open_handle(), progress):
                return self._read(n)
        except _progress.CancelledError:
            self.close()
            raise

    def _read(self, n):
        count = self._remaining(n)
        if self._plausible(count):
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
            error.points = np.concatenate(parts + [error.points])
            raise
        return np.concatenate(parts) if parts else np.empty(0, dtype=self.dtype)

    def read_records(self, n=None):
        """The next |n| points (all remaining ones when None) as LAS point
        records, an array of self.layout.record_dtype: the bytes as a LAS
        file stores them, bit fields packed."""
        count = self._remaining(n)
        step = count if self._plausible(count) else DEFAULT_CHUNK
        parts, done = [], 0
        while done < count:
            records = np.empty(min(step, count - done), dtype=self.layout.record_dtype)
            read, status = self._read_into(records.view(np.uint8), len(records), 0)
            parts.append(records[:read])
            done += read
            if status:
                raise self._read_failure(self._handle, np.concatenate(parts))
            if read < len(records):
                break
        if len(parts) == 1:
            return parts[0]
        return np.concatenate(parts) if parts else np.empty(0, dtype=self.layout.record_dtype)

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
        with self._open_handle().calling(self.name) as h:
            h.check(h.lib.morlix_seek_point(h.pointer, index), self.name)

    def query(self, min_x, min_y, max_x, max_y, n=DEFAULT_CHUNK, level=None, resolution=None):
        """Arrays of the points with min <= x < max and min <= y < max, in
        blocks of up to |n| points. With a spatial index only the parts of
        the file near the rectangle are decoded. On an organised file (see
        'morlix organise'), |level| L reads only the octree's nodes of levels
        0 to L that meet the rectangle, and |resolution| R the levels down to
        the first whose spacing is at most R: an overview of the area, or
        every point in it at a level at or below the deepest."""
        with self._open_handle().calling(self.name) as h:
            if level is not None or resolution is not None:
                _organised.start_query(h, self.name, (min_x, min_y, max_x, max_y), level, resolution)
            else:
                empty = _library.BOOL()
                h.check(h.lib.morlix_inside_rectangle(h.pointer, min_x, min_y, max_x, max_y, ctypes.byref(empty)),
                        self.name)
                if empty.value:
                    return
        while True:
            points = self._read_block(n, 1)
            if len(points):
                yield points
            if len(points) < n:
                return

    def levels(self, min_x, min_y, max_x, max_y, level=None, resolution=None):
        """For a viewer refining an area of an organised file: (level,
        points) for each octree level from 0 down to |level| (or to the one
        of |resolution|; the deepest when neither is given), the points of
        that level's nodes inside the rectangle, each level's chunks read
        once. Together they are query(..., level=L)'s points."""
        _organised.check_depth(level, resolution)
        h = self._open_handle()
        found = _organised.organisation(h, self.name)
        if found is None:
            raise ValueError(f"{self.name}: levels() needs an organised file (see 'morlix organise')")
        if level is None:
            level = found.levels - 1 if resolution is None else _organised.level_for(found, resolution)
        for at in range(min(level, found.levels - 1) + 1):
            with self._open_handle().calling(self.name):
                in_nodes = _organised.query_levels(h, self.name, (min_x, min_y, max_x, max_y), at, at)
            yield at, self._read_block(in_nodes, 1)

    def close(self):
        if self._handle is not None:
            self._handle.destroy()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _checked_mode(mode):
    if not isinstance(mode, str):
        raise TypeError(f"mode must be one of {', '.join(repr(m) for m in MODES)}, not {mode!r}"
                        " (give the layers to decode as layers=...)")
    if mode not in MODES:
        raise ValueError(f"mode must be one of {', '.join(repr(m) for m in MODES)}, not {mode!r}")
    return mode


def open(source, mode="r", header=None, layers=None, threads=1, **options):  # noqa: A001 -- as the built-in
    """Opens a LAS or MRX file: `with morlix.open(p) as f:` reads (a File),
    `morlix.open(p, "w", header=h)` writes (a Writer; options as writer()).

    |source| is a path, an os.PathLike, the bytes of a file or a binary file
    object. |layers| selects the LAS 1.4 layers a compressed file decodes
    (the morlix.DECOMPRESS_* bits or'ed together; None decodes everything).
    |threads| decode chunks ahead of the reads (0: every core; 1: none, the
    reads decode); the points are the same on any number."""
    if _checked_mode(mode) == "w":
        if header is None:
            raise ValueError("opening for writing needs the header of the points: header=...")
        return Writer(source, header, threads=threads, **options)
    if header is not None or options:
        raise TypeError(f"reading takes no {', '.join(['header'] * (header is not None) + sorted(options))}")
    return File(source, layers, threads)


class Writer:
    """Writes points to a LAS or MRX file; use it through morlix.writer().

    The points go to a temporary file beside the target that becomes the
    target when close() succeeds; a failure, or leaving a `with` block by an
    exception, leaves nothing behind (and an existing target as it was)."""

    def __init__(self, target, header, compress=True, index=False, chunk_size=None, threads=1, overwrite=False,
                 _sources=(), _mode=0o666, _header_struct=None, _index_bounds=None):
        self.name = _source.display_name(target)
        self._handle = None
        self._output = None
        if index and hasattr(target, "write"):
            raise ValueError(f"{self.name}: a spatial index is written beside a named file; a file object has no "
                             "place for one (write to a path, or leave index=False)")
        self._follows = (header.evlrs, header.waveform_record) if header is not None else ((), b"")
        self._output = Output(target, _sources, overwrite, _mode)
        try:
            self._handle = _Handle()
            h = self._handle
            if _header_struct is None:
                self._struct = _header.StructFor(header)
                if index:
                    self._struct.set_bounds(*(_index_bounds or (header.mins, header.maxs)))
                _header_struct = ctypes.byref(self._struct.raw)
            h.check(h.lib.morlix_set_header(h.pointer, _header_struct), self.name)
            h.check(h.lib.morlix_set_threads(h.pointer, threads))
            if chunk_size is not None:
                h.check(h.lib.morlix_set_chunk_size(h.pointer, chunk_size))
            if index:
                h.check(h.lib.morlix_create_spatial_index(h.pointer, 1, 0))
            status = h.lib.morlix_open_writer(h.pointer, os.fsencode(self._output.name), 1 if compress else 0)
            if status:
                raise MorlixError(f"{self.name}: {h.error().replace(self._output.name, self.name)}")
            self._index = index
            self._refuse_a_lost_index(h)
            if header is not None:
                self.layout = layout_of(header.point_format, header.record_length(), header.extra_bytes)
        except BaseException:
            self.discard()
            raise
        self.count = 0

    def _open_handle(self):
        if self._handle is None or not self._handle.pointer:
            raise ClosedError(f"{self.name}: the writer is closed")
        return self._handle

    def write(self, points):
        """Writes a structured array of points; fields it lacks are 0, a field
        the point format does not have raises FieldError naming it."""
        self.write_records(self.layout.pack(points))

    def write_records(self, records):
        """Writes an array of LAS point records (dtype Layout.record_dtype or bytes)."""
        h = self._open_handle()
        records = np.ascontiguousarray(records)
        count = records.nbytes // self.layout.record_length
        written = _library.I64()
        with h.calling(self.name):
            status = h.lib.morlix_write_point_records(h.pointer, count, records.ctypes.data, records.nbytes, 1,
                                                      ctypes.byref(written))
        self.count += written.value
        if status:
            message = h.error()
            self.discard()
            raise MorlixError(f"{self.name}: {message}")

    def close(self):
        """Finishes the file: counts and bounds go into its header and the
        temporary file becomes the target."""
        if self._handle is None or not self._handle.pointer:
            return
        h = self._handle
        with h.calling(self.name):
            status = h.lib.morlix_close_writer(h.pointer)
            message = h.error()
        try:
            if status:
                raise MorlixError(f"{self.name}: {message}")
            self._refuse_a_lost_index(h)
        except BaseException:
            self.discard()
            raise
        h.destroy()
        try:
            _header.append_records(self._output.name, *self._follows)
            self._output.commit()
        except BaseException:
            self.discard()
            raise

    def _refuse_a_lost_index(self, h):
        """An index that was asked for and that the library could not build
        (bounds it cannot divide into cells, points outside them) fails the
        write instead of leaving a file without it."""
        warning = h.warning() if self._index else ""
        if "no spatial index is" in warning:
            raise MorlixError(f"{self.name}: {warning} (a writer divides the header's mins and maxs into "
                              "the index's cells; morlix.write() and PointCloud.write() find them from the points)")

    def discard(self):
        """Abandons the file: nothing of it is left."""
        if self._handle is not None:
            self._handle.destroy()
        self._output.discard()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self.discard()

    def __del__(self):
        if getattr(self, "_output", None) is not None:
            self.discard()


def writer(target, header, compress=True, index=False, chunk_size=None, threads=1, overwrite=False):
    """A Writer; counts and bounds of the file's header come from the points.
    |target| is a path, an os.PathLike or a binary file object; an existing
    file is replaced only with |overwrite|. |threads| code the chunks (0:
    every core; 1: the writing thread); the file's bytes are the same on any
    number."""
    return Writer(target, header, compress, index, chunk_size, threads, overwrite)


def write(target, header, arrays, compress=True, index=False, chunk_size=None, threads=1, overwrite=False,
          progress=None):
    """Writes |arrays| (one structured array or an iterable of them) with
    |header| (point format, scales, offsets, records); returns the point count.
    |progress|, a callable (done, total), is told the points written at least
    once per chunk and at the end (total is -1 while the header counts fewer);
    returning False stops, raises CancelledError and leaves no file."""
    if isinstance(arrays, np.ndarray):
        arrays = [arrays]
    bounds = None
    if index:
        arrays = list(arrays)
        bounds = _bounds_of(header, arrays)
    w = Writer(target, header, compress, index, chunk_size, threads, overwrite, _index_bounds=bounds)
    with _progress.Reporting(w._handle, progress), w:
        for points in arrays:
            w.write(points)
    return w.count


def _bounds_of(header, arrays):
    """The real-unit bounds of the stored X, Y and Z of |arrays| under the
    header's scales and offsets (the header's own bounds when none has them)."""
    coordinates = []
    for axis, scale, offset in zip("XYZ", header.scale, header.offset):
        stored = [a[axis] for a in arrays if a.dtype.names and axis in a.dtype.names and len(a)]
        if not stored:
            return None
        low = min(int(s.min()) for s in stored)
        high = max(int(s.max()) for s in stored)
        coordinates.append((low * scale + offset, high * scale + offset))
    return tuple(c[0] for c in coordinates), tuple(c[1] for c in coordinates)


def _copy(source, target, compress, index, chunk_size, threads, overwrite, progress):
    """Copies the points of |source| into |target|, header and records kept."""
    # A file object on a file counts as that file: the same check, the same
    # permission bits.
    status = _output.file_status(source)
    mode = status.st_mode & 0o777 if status is not None else 0o666
    with File(source, threads=threads) as reader:
        out = Writer(target, None, compress, index, chunk_size, threads, overwrite, _sources=[source], _mode=mode,
                     _header_struct=reader._handle.header_struct())
        out.layout = reader.layout
        out._follows = (reader.header.evlrs, reader.header.waveform_record)
        with _progress.Reporting(out._handle, progress), out:
            length = reader.layout.record_length
            buffer = np.empty(DEFAULT_CHUNK * length, dtype=np.uint8)
            while True:
                read, status = reader._read_into(buffer, DEFAULT_CHUNK, 0)
                if status:
                    raise reader._read_failure(reader._handle, None)
                if read == 0:
                    break
                out.write_records(buffer[: read * length])
        return out.count


def compress(source, target, index=False, chunk_size=None, threads=1, overwrite=False, progress=None):
    """Compresses a LAS file into an MRX file; returns the point count.
    With |index| a spatial index is written beside the target. |threads|
    code the chunks (0: every core); the bytes are the same on any number.
    The target gets the source's permission bits; it may not be the source,
    and replaces an existing file only with |overwrite|. |progress| as in
    write(): returning False stops and leaves no target."""
    return _copy(source, target, 1, index, chunk_size, threads, overwrite, progress)


def decompress(source, target, threads=1, overwrite=False, progress=None):
    """Decompresses an MRX file into a LAS file; returns the point count.
    |threads| decode the chunks (0: every core); |target| and |progress| as
    compress()."""
    return _copy(source, target, 0, False, None, threads, overwrite, progress)
