"""morlix: LAS and MRX point clouds in numpy.

    import morlix
    las = morlix.read("tile.mrx")               # a path, bytes or a binary file object
    print(len(las), las.header.scales, las.header.point_format.dimension_names)
    ground = las[las.classification == 2]       # a new cloud, same header
    ground.z += 1.5                             # real units; stored quantized
    ground.write("ground.mrx")                  # MRX or LAS by the suffix

    with morlix.open("tile.mrx") as f:          # bounded memory
        for points in f.chunks(1_000_000):      # structured arrays
            print(points["X"].max(), points["classification"][:10])
    morlix.compress("tile.las", "tile.mrx", index=True)

A PointCloud gives x, y, z (float64, real units), X, Y, Z (the stored
integers) and every other dimension by name: intensity, return_number,
number_of_returns, scan_direction, edge_of_flight_line, classification,
synthetic, keypoint, withheld, user_data, point_source_id, and as the
format has them scan_angle_rank (formats 0-5, degrees) or scan_angle,
overlap and scanner_channel (formats 6-10, the angle in units of 0.006
degrees), gps_time, red, green, blue, nir, the wave packet fields and the
extra-bytes attributes by their names (docs/dimensions.md). The arrays of
File.read() have the same fields.

Outputs are never their own input, replace an existing file only with
overwrite=True and appear only when complete. Failures raise MorlixError
or one of its kinds (NotFoundError, NotLasError, DamagedError, ...).

The library is found through MORLIX_LIBRARY, beside this package (where
pip install puts it), or on the system's library path. morlix.batch runs
many files on a Dask cluster.
"""

from ._errors import (ClosedError, DamagedError, FieldError, MorlixError, NotFoundError, NotLasError,
                      OutputExistsError, SameFileError, UnsupportedError)
from ._cloud import PointCloud, create, read
from ._file import File, Writer, compress, decompress, open, write, writer
from ._header import Crs, ExtraBytesAttribute, Header, PointFormat, Vlr
from ._library import LibraryError
from ._progress import CancelledError
from ._records import Layout, layout_of

# Bits of open(path, layers=...): the LAS 1.4 layers a compressed file decodes
# (X, Y, returns and scanner channel always are); as MORLIX_DECOMPRESS_* in morlix.h.
DECOMPRESS_Z = 0x00000001
DECOMPRESS_CLASSIFICATION = 0x00000002
DECOMPRESS_FLAGS = 0x00000004
DECOMPRESS_INTENSITY = 0x00000008
DECOMPRESS_SCAN_ANGLE = 0x00000010
DECOMPRESS_USER_DATA = 0x00000020
DECOMPRESS_POINT_SOURCE = 0x00000040
DECOMPRESS_GPS_TIME = 0x00000080
DECOMPRESS_RGB = 0x00000100
DECOMPRESS_NIR = 0x00000200
DECOMPRESS_WAVEPACKET = 0x00000400
DECOMPRESS_EXTRA_BYTES = 0xFFFF0000
DECOMPRESS_ALL = 0xFFFFFFFF


def point_dtype(point_format, record_length=None, extra_bytes=()):
    """The numpy dtype of the arrays of a point format."""
    header = Header(point_format=point_format, point_record_length=record_length, extra_bytes=tuple(extra_bytes))
    return layout_of(point_format, header.record_length(), header.extra_bytes).dtype


def library_version():
    """(major, minor, revision, build) of the loaded library."""
    import ctypes

    from . import _library

    parts = (_library.U8(), _library.U8(), _library.U16(), _library.U32())
    _library.lib().morlix_get_version(*(ctypes.byref(p) for p in parts))
    return tuple(p.value for p in parts)


__all__ = [
    "CancelledError", "ClosedError", "Crs", "DamagedError", "ExtraBytesAttribute", "FieldError", "File",
    "Header", "Layout", "LibraryError", "MorlixError", "NotFoundError", "NotLasError", "OutputExistsError",
    "PointCloud", "PointFormat", "SameFileError", "UnsupportedError", "Vlr", "Writer", "compress", "create",
    "decompress", "library_version", "open", "point_dtype", "read", "write", "writer",
]
__version__ = "3.4.3"
