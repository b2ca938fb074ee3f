"""The exceptions of the package, and the library's messages made into them.

Every failure is a MorlixError; the kinds a caller may want to tell apart
are subclasses of it and of the built-in exception a Python user would try
first (a missing file is also a FileNotFoundError, an existing output a
FileExistsError).
"""

import os


class MorlixError(Exception):
    """A failure of reading or writing. |points| holds what a read delivered
    before the failure (None when it delivered nothing)."""

    def __init__(self, message, points=None):
        super().__init__(message)
        self.points = points


class NotFoundError(MorlixError, FileNotFoundError):
    """The file to read does not exist."""


class NotLasError(MorlixError, ValueError):
    """The input is not a LAS or MRX file (a directory, an empty file, other data)."""


class DamagedError(MorlixError):
    """The file is truncated or damaged; |points| are those read before the damage."""


class ClosedError(MorlixError, ValueError):
    """The file was used after close()."""


class UnsupportedError(MorlixError):
    """The file or the request uses what this version cannot handle."""


class OutputExistsError(MorlixError, FileExistsError):
    """The output exists and overwrite=True was not given."""


class SameFileError(MorlixError, ValueError):
    """Input and output are the same file."""


class FieldError(MorlixError, ValueError):
    """Points hold a field the point format does not have, or a value it cannot store."""


def _starts(text, prefix):
    return text.startswith(prefix)


def not_las_reason(path):
    """Why the file at |path| cannot be a LAS file ("" when it may be one)."""
    if not os.path.exists(path):
        return ""
    if os.path.isdir(path):
        return "is a directory, not a LAS or MRX file"
    size = os.path.getsize(path)
    if size == 0:
        return "the file is empty, not a LAS or MRX file"
    with open(path, "rb") as f:
        signature = f.read(4)
    if signature != b"LASF":
        return "not a LAS or MRX file (it does not start with 'LASF')"
    if size < 227:
        return f"the file is truncated: it ends inside the LAS header, after {size} bytes"
    return ""


def opening_error(name, path, message):
    """The exception for a reader that the library could not open."""
    if path is not None and not os.path.exists(path):
        return NotFoundError(f"{name}: no such file")
    reason = not_las_reason(path) if path is not None else ""
    if reason:
        kind = DamagedError if reason.startswith("the file is truncated") else NotLasError
        return kind(f"{name}: {reason}")
    if "file_signature" in message:
        return NotLasError(f"{name}: not a LAS or MRX file (it does not start with 'LASF')")
    if _starts(message, "reading header."):
        return DamagedError(f"{name}: the file is truncated: it ends inside the LAS header")
    setup = "setup of LASreadPoint failed"
    if _starts(message, setup):
        detail = message[len(setup):]
        detail = detail[2:] if detail.startswith(": ") else "its point format or compressed items cannot be read"
        return UnsupportedError(f"{name}: {detail}")
    if "upgrade to the latest release" in message or "unknown" in message or "not supported" in message:
        return UnsupportedError(f"{name}: {message}")
    if _starts(message, "init of LASreadPoint failed"):
        return DamagedError(f"{name}: the point block cannot be read: the file is truncated or damaged")
    return MorlixError(f"{name}: {message}")


def reading_error(name, message, reason, points):
    """The exception for a point that could not be read; |reason| is the
    library's warning that says why."""
    text = f"{name}: {message}"
    if reason:
        text += f": {reason}"
    return DamagedError(text + " (the file is truncated or damaged)", points)
