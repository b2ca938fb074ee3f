"""What the readers accept as a file: a path (str or os.PathLike), the
bytes of a file (bytes, bytearray, memoryview), or a binary file object
with read, seek and tell (io.BytesIO, open(p, "rb"), an fsspec file).

Paths the library opens itself; bytes it reads where they are; a file
object it reads through callbacks, asking for the byte ranges it needs (the
header, the chunk table, each chunk it decodes), from the object's position
at opening on. A file object that cannot seek is read into memory first.
"""

import ctypes
import os

import numpy as np

from . import _library


def display_name(source):
    """How messages name |source|."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return "<bytes>"
    if hasattr(source, "read") or hasattr(source, "write"):
        name = getattr(source, "name", None) or getattr(source, "path", None)
        return os.fspath(name) if isinstance(name, (str, os.PathLike)) else f"<{type(source).__name__}>"
    return os.fspath(source)


class PathSource:
    """A file the library opens by name."""

    def __init__(self, path):
        self.path = path
        self.error = None

    @property
    def size(self):
        return os.path.getsize(self.path)

    def exists(self):
        return os.path.exists(self.path)

    def is_directory(self):
        return os.path.isdir(self.path)

    def read_at(self, offset, size):
        with open(self.path, "rb") as f:
            f.seek(offset)
            return f.read(size)

    def open_reader(self, h, compressed):
        return h.lib.morlix_open_reader(h.pointer, os.fsencode(self.path), ctypes.byref(compressed))


class BytesSource:
    """The bytes of a file, read where they lie (kept alive by this object)."""

    def __init__(self, data):
        self.array = np.frombuffer(data, dtype=np.uint8)
        self.size = len(self.array)
        self.error = None

    def exists(self):
        return True

    def is_directory(self):
        return False

    def read_at(self, offset, size):
        return self.array[offset: offset + size].tobytes()

    def open_reader(self, h, compressed):
        return h.lib.morlix_open_reader_memory(h.pointer, self.array.ctypes.data, self.size, None, 0,
                                               ctypes.byref(compressed))


class FileObjectSource:
    """A seekable binary file object read through the library's callbacks.
    An exception raised by the object is kept in |error| (the library sees
    a failed read) for the caller to raise."""

    def __init__(self, file):
        self.file = file
        self.error = None
        self.base = file.tell()
        self.size = file.seek(0, os.SEEK_END) - self.base
        file.seek(self.base)
        self._read = _library.READ_AT(self._read_at)
        self._size = _library.SIZE_OF(lambda user: self.size)
        self.struct = _library.Source(self._read, self._size, None)

    def exists(self):
        return True

    def is_directory(self):
        return False

    def read_at(self, offset, size):
        self.file.seek(self.base + offset)
        return self.file.read(size)

    def _read_at(self, user, offset, size, buffer):
        try:
            data = self.read_at(offset, size)
            ctypes.memmove(buffer, data, len(data))
            return len(data)
        except BaseException as error:  # noqa: B902 -- nothing may escape into the library
            self.error = error
            return -1

    def open_reader(self, h, compressed):
        return h.lib.morlix_open_reader_source(h.pointer, ctypes.byref(self.struct), None, ctypes.byref(compressed))


def source_of(source):
    """The source object that reads |source|."""
    from . import _remote  # which builds on this module
    if _remote.is_url(source):
        return _remote.UrlSource(source)
    if isinstance(source, (str, os.PathLike)):
        return PathSource(os.fspath(source))
    if isinstance(source, (bytes, bytearray, memoryview)):
        return BytesSource(source)
    if hasattr(source, "read"):
        if not isinstance(source.read(0), (bytes, bytearray)):
            raise TypeError(f"{display_name(source)}: the file object is not binary (open it with 'rb')")
        seekable = getattr(source, "seekable", None)
        if seekable is not None and not seekable():
            return BytesSource(source.read())
        return FileObjectSource(source)
    raise TypeError(f"cannot read from a {type(source).__name__}: give a path, bytes or a binary file object")
