"""Writing an output safely: never over its own input, never over an existing
file unless asked, and never visible half written.

The points go into a temporary file beside the output, which replaces the
output only once it is complete; a failure removes it. The spatial index
the library writes beside the temporary file moves with it.
"""

import io
import os
import secrets
import shutil
import tempfile

from ._errors import OutputExistsError, SameFileError


def index_name(path):
    """The name of the spatial index beside the point file |path|, as the
    library chooses it: its three-letter extension replaced by "lax"."""
    lower = ".las" in path or ".mrx" in path
    upper = not lower and (".LAS" in path or ".MRX" in path)
    extension = "LAX" if upper else "lax"
    if len(path) >= 4 and path[-4] == "." and "/" not in path[-3:]:
        return path[:-3] + extension
    return path + "." + extension


def file_status(place):
    """os.stat of a path, or of the file a file object is open on; None
    when it names no file (bytes, a stream without a descriptor, a file
    that does not exist)."""
    try:
        if isinstance(place, (str, os.PathLike)):
            return os.stat(place)
        fileno = getattr(place, "fileno", None)
        return os.fstat(fileno()) if fileno is not None else None
    except (OSError, ValueError, io.UnsupportedOperation):
        return None


def _same_file(a, b):
    first, second = file_status(a), file_status(b)
    if first is None or second is None:
        return False
    return (first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)


def check_target(target, sources=(), overwrite=False):
    """Refuses an output that is one of |sources| (paths, or file objects
    open on a file) or that exists without |overwrite|."""
    for source in sources:
        if source is not None and _same_file(source, target):
            raise SameFileError(f"{target}: is the input itself; give another output")
    if os.path.lexists(target) and not overwrite:
        raise OutputExistsError(f"{target}: exists; pass overwrite=True to replace it")
    if os.path.isdir(target):
        raise OutputExistsError(f"{target}: is a directory")


def _create_beside(target, mode):
    """A new, empty file in the directory of |target| whose name keeps its
    extension (the library names the index after it)."""
    directory, name = os.path.split(os.path.abspath(target))
    stem, dot, suffix = name.rpartition(".")
    base, suffix = (stem, "." + suffix) if dot and len(suffix) == 3 else (name, "")
    for _ in range(100):
        temporary = os.path.join(directory, f".{base}.{secrets.token_hex(4)}.tmp{suffix}")
        try:
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode))
            return temporary
        except FileExistsError:
            continue
        except OSError as error:
            # The caller asked for |target|: the temporary's name would only puzzle them.
            raise type(error)(error.errno, error.strerror, os.fspath(target)) from None
    raise OSError(f"{target}: cannot create a temporary file beside it")


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class Output:
    """Where a writer puts its bytes: |name| is the temporary file to write.
    commit() makes it the output (a path, or a file object whose write()
    receives the bytes); discard() removes it and the index beside it.
    The temporary file is created with |mode| (less the umask), so the data
    is never more widely readable while it is written than after."""

    def __init__(self, target, sources=(), overwrite=False, mode=0o666):
        self._target = target
        if hasattr(target, "write"):
            # The bytes reach the file object once complete: a file object
            # on the input would have it replaced while it is read.
            for source in sources:
                if source is not None and _same_file(source, target):
                    name = getattr(target, "name", None)
                    shown = os.fspath(name) if isinstance(name, (str, os.PathLike)) else "the output"
                    raise SameFileError(f"{shown}: is the input itself; give another output")
            handle, self.name = tempfile.mkstemp(prefix="morlix-", suffix=".tmp")
            os.close(handle)
            return
        self._target = os.fspath(target)
        check_target(self._target, sources, overwrite)
        self.name = _create_beside(self._target, mode)

    def commit(self):
        if self.name is None:
            return
        if isinstance(self._target, str):
            if os.path.exists(index_name(self.name)):
                os.replace(index_name(self.name), index_name(self._target))
            os.replace(self.name, self._target)
        else:
            with open(self.name, "rb") as data:
                shutil.copyfileobj(data, self._target, 1 << 22)
            if hasattr(self._target, "flush"):
                self._target.flush()
            self.discard()
        self.name = None

    def discard(self):
        if self.name is None:
            return
        _remove(self.name)
        _remove(index_name(self.name))
        self.name = None
