"""What the readers and writers accept as a file: a path (str, bytes of a
name are not accepted: bytes are data), an os.PathLike, the bytes of a
file, or a binary file object (io.BytesIO, open(p, "rb"), an fsspec file).

The library reads and writes files by name, so data held in memory or
behind a file object passes through a temporary file that no other name
reaches: it is unlinked as soon as the library has opened it.
"""

import os
import shutil
import tempfile

COPY_BLOCK = 1 << 22


def is_file_object(target):
    return hasattr(target, "read") or hasattr(target, "write")


def display_name(source):
    """How messages name |source|."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return "<bytes>"
    if is_file_object(source):
        name = getattr(source, "name", None) or getattr(source, "path", None)
        return str(name) if isinstance(name, (str, os.PathLike)) else f"<{type(source).__name__}>"
    return os.fspath(source)


def path_of(source):
    """The file name of |source| when it is a path, else None."""
    if isinstance(source, (str, os.PathLike)):
        return os.fspath(source)
    return None


def check_source(source):
    if isinstance(source, (str, os.PathLike, bytes, bytearray, memoryview)) or hasattr(source, "read"):
        return
    raise TypeError(f"cannot read from a {type(source).__name__}: give a path, bytes or a binary file object")


def spool(source):
    """The name of a new temporary file holding the bytes of |source| (bytes,
    or a file object from its current position on)."""
    handle, name = tempfile.mkstemp(prefix="morlix-", suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as out:
            if isinstance(source, (bytes, bytearray, memoryview)):
                out.write(source)
            else:
                first = source.read(0)
                if not isinstance(first, (bytes, bytearray)):
                    raise TypeError(f"{display_name(source)}: the file object is not binary (open it with 'rb')")
                shutil.copyfileobj(source, out, COPY_BLOCK)
    except BaseException:
        os.remove(name)
        raise
    return name
