"""URLs (https://..., s3://..., any protocol fsspec knows) read through
fsspec, which is optional (Debian python3-fsspec, with python3-aiohttp for
HTTP). The library asks for the byte ranges it needs, the header, the
chunk table and each chunk it decodes, and each becomes one request: the
file is opened without fsspec's read-ahead cache. The spatial index beside
the file (its name with the extension .lax) is read from the same place
when it is there, so a rectangle query fetches only the chunks it touches.
"""

import ctypes
import re

from ._errors import UnsupportedError
from ._source import FileObjectSource

_SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")


def is_url(source):
    return isinstance(source, str) and _SCHEME.match(source) is not None


def index_url(url):
    """The URL of the spatial index beside |url|: its extension becomes .lax."""
    head, dot, extension = url.rpartition(".")
    if dot and "/" not in extension and len(extension) == 3:
        return head + (".LAX" if extension.isupper() else ".lax")
    return url + ".lax"


def _open(url):
    try:
        import fsspec
    except ImportError as error:
        raise UnsupportedError(f"{url}: reading URLs needs fsspec (Debian python3-fsspec)") from error
    return fsspec.open(url, "rb", cache_type="none").open()


class UrlSource(FileObjectSource):
    """A file at a URL, with the index beside it when there is one."""

    def __init__(self, url):
        self.url = url
        super().__init__(_open(url))
        try:
            self.index = FileObjectSource(_open(index_url(url)))
        except (OSError, ValueError):  # no index there: queries read every point
            self.index = None

    def open_reader(self, h, compressed):
        index = ctypes.byref(self.index.struct) if self.index is not None else None
        return h.lib.morlix_open_reader_source(h.pointer, ctypes.byref(self.struct), index, ctypes.byref(compressed))
