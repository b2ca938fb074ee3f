"""The exceptions of the package, and the library's messages made into them.

Every failure is a MorlixError; the kinds a caller may want to tell apart
are subclasses of it and of the built-in exception a Python user would try
first (a missing file is also a FileNotFoundError, an existing output a
FileExistsError).
"""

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


def not_las_reason(source):
    """Why |source| (an object with size and read_at) cannot be a LAS file
    ("" when it may be one)."""
    if source.is_directory():
        return "is a directory, not a LAS or MRX file"
    size = source.size
    if size == 0:
        return "the file is empty, not a LAS or MRX file"
    if source.read_at(0, 4) != b"LASF":
        return "not a LAS or MRX file (it does not start with 'LASF')"
    if size < 227:
        return f"the file is truncated: it ends inside the LAS header, after {size} bytes"
    return ""


def opening_error(name, source, message):
    """The exception for a reader that the library could not open on |source|."""
    if source.error is not None:
        if not isinstance(source.error, Exception):  # KeyboardInterrupt, SystemExit: raised as they are
            return source.error
        return MorlixError(f"{name}: reading failed: {source.error}")
    if not source.exists():
        return NotFoundError(f"{name}: no such file")
    try:
        reason = not_las_reason(source)
    except OSError as error:
        return MorlixError(f"{name}: {error.strerror or error}")
    if reason:
        kind = DamagedError if reason.startswith("the file is truncated") else NotLasError
        return kind(f"{name}: {reason}")
    if "file_signature" in message:
        return NotLasError(f"{name}: not a LAS or MRX file (it does not start with 'LASF')")
    # The header's fields and the blocks of bytes its records give ("reading
    # 192 bytes of data into header.vlrs[0].data") end where the file does.
    if _starts(message, "reading header.") or (_starts(message, "reading ") and " into header." in message):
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


def reading_error(name, message, reason, points, source_error=None):
    """The exception for a point that could not be read; |reason| is the
    library's warning that says why, |source_error| what the caller's file
    object raised."""
    if source_error is not None:
        if not isinstance(source_error, Exception):
            return source_error
        return MorlixError(f"{name}: {message}: reading failed: {source_error}", points)
    text = f"{name}: {message}"
    if message == "cancelled":  # by the progress function: nothing is wrong with the file
        return MorlixError(text, points)
    if reason:
        text += f": {reason}"
    return DamagedError(text + " (the file is truncated or damaged)", points)
