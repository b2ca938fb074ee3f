"""Point clouds as objects: the points of a file with their header.

    cloud = morlix.read("tile.las")
    ground = cloud[cloud.classification == 2]
    ground.z += 1.5
    ground.write("ground.mrx")

The points are kept as the records a LAS file stores; a dimension is made
from them when it is asked for (fields packed in bits are unpacked then),
and assigning one stores it back, checked to fit.
"""

import copy
import os

import numpy as np

from . import _file, _header
from ._errors import FieldError
from ._records import ALIASES, CORE_SIZES, EXTRA_TYPES, layout_of

COORDINATES = {"x": (0, "X"), "y": (1, "Y"), "z": (2, "Z")}
_INT32 = np.iinfo(np.int32)
# numpy types of extra-bytes attributes: their data types 1-10.
_EXTRA_DATA_TYPES = {np.dtype(t): n for n, t in enumerate(EXTRA_TYPES, start=1)}


class _WrittenBack(np.ndarray):
    """A dimension computed from the records (real coordinates, fields packed
    in bits): assigning to its items stores the whole dimension back, so
    `cloud.classification[mask] = 2` changes the cloud as it reads. Arrays
    derived from it are plain values, tied to nothing."""

    def __array_finalize__(self, obj):
        self._owner = None

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        if self._owner is not None:
            cloud, name = self._owner
            cloud._set_dimension(name, np.asarray(self))


class _Checked(np.ndarray):
    """A dimension stored whole in the records, a view of them: assigning
    to its items is checked as assigning the dimension is, so
    `cloud.intensity[mask] = -1` is refused instead of stored as 65535.
    Arrays derived from it are plain values, unchecked."""

    def __array_finalize__(self, obj):
        self._check = None

    def __setitem__(self, key, value):
        if self._check is not None:
            value = self._check(value)
        super().__setitem__(key, value)


def _written_back(values, cloud, name):
    view = values.view(_WrittenBack)
    view._owner = (cloud, name)
    return view


class PointCloud:
    """Points and their header. Dimensions are attributes (and items):
    x, y, z real coordinates (float64), X, Y, Z the stored integers, and
    every other dimension by its name (docs/dimensions.md), extra-bytes
    attributes included. len() counts the points; a boolean mask, a slice
    or an index array gives a new cloud with the same header."""

    def __init__(self, header, records=None):
        object.__setattr__(self, "header", header)
        layout = layout_of(int(header.point_format), header.record_length(), header.extra_bytes)
        object.__setattr__(self, "_layout", layout)
        if records is None:
            records = np.zeros(0, dtype=layout.record_dtype)
        if records.dtype != layout.record_dtype:
            raise ValueError("the records do not have the header's record layout")
        object.__setattr__(self, "_records", records)
        header.point_count = len(records)

    # -- the points -------------------------------------------------------

    def __len__(self):
        return len(self._records)

    @property
    def point_format(self):
        return self.header.point_format

    @property
    def records(self):
        """The points as LAS point records (bit fields packed)."""
        return self._records

    @property
    def points(self):
        """The points as one structured array, a field per dimension."""
        return self._layout.unpack(self._records.view(np.uint8).reshape(-1))

    @points.setter
    def points(self, points):
        self._set_records(self._layout.pack(points))

    def _set_records(self, records):
        object.__setattr__(self, "_records", records)
        self.header.point_count = len(records)

    def __getitem__(self, key):
        if isinstance(key, str):
            return self._dimension(key)
        records = self._records[key]
        if isinstance(records, np.void):
            records = self._records[[key]]
        elif np.shares_memory(records, self._records):
            records = records.copy()  # a slice: changing the part must not change this cloud
        return PointCloud(copy.deepcopy(self.header), records)

    def __setitem__(self, key, value):
        if not isinstance(key, str):
            raise TypeError("assign dimensions by name: cloud['classification'] = values")
        self._set_dimension(key, value)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._dimension(name)
        except FieldError:
            raise AttributeError(f"point format {int(self.header.point_format)} has no dimension '{name}'") from None

    def __setattr__(self, name, value):
        if name in type(self).__dict__ or name.startswith("_") or name == "header":
            object.__setattr__(self, name, value)
        else:
            self._set_dimension(name, value)

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self._layout.dtype.names) | set(COORDINATES))

    def __repr__(self):
        return f"<PointCloud of {len(self)} points, point format {int(self.header.point_format)}>"

    # -- dimensions -------------------------------------------------------

    def _stored_name(self, name):
        return self._layout._field_of(name)  # raises FieldError naming it

    def _dimension(self, name):
        if name in COORDINATES:
            axis, stored = COORDINATES[name]
            real = self._records[stored] * self.header.scale[axis] + self.header.offset[axis]
            return _written_back(real, self, name)
        name = self._stored_name(name)
        if name in self._layout.bit_fields:
            byte, shift, bits = self._layout.bit_fields[name]
            return _written_back((self._records[byte] >> shift) & ((1 << bits) - 1), self, name)
        view = self._records[name].view(_Checked)  # assignments reach the records
        dtype = self._layout.record_dtype.fields[name][0]
        view._check = lambda value: self._layout._checked(name, value, dtype)
        return view

    def _resized_for(self, value):
        """An empty cloud takes the length of the first dimension assigned."""
        value = np.asarray(value)
        if len(self._records) == 0 and value.ndim > 0 and len(value) > 0:
            self._set_records(np.zeros(len(value), dtype=self._layout.record_dtype))
        return value

    def _set_dimension(self, name, value):
        value = self._resized_for(value)
        if name in COORDINATES:
            axis, stored = COORDINATES[name]
            self._records[stored] = self._quantized(name, value, axis)
            return
        name = self._stored_name(name)
        if name in self._layout.bit_fields:
            byte, shift, bits = self._layout.bit_fields[name]
            value = self._layout._checked(name, value, np.uint8, bits).astype(np.uint8)
            kept = self._records[byte] & np.uint8(~(((1 << bits) - 1) << shift) & 0xFF)
            self._records[byte] = kept | (value << shift).astype(np.uint8)
            return
        self._records[name] = self._layout._checked(name, value, self._layout.record_dtype.fields[name][0])

    def _quantized(self, name, value, axis):
        """The stored integers of the real coordinates |value|, refused when
        one does not fit 32 bits with the header's scale and offset."""
        scale, offset = self.header.scale[axis], self.header.offset[axis]
        stored = np.round((np.asarray(value, dtype=np.float64) - offset) / scale)
        if stored.size:
            bad = ~np.isfinite(stored) | (stored < _INT32.min) | (stored > _INT32.max)
            if bad.any():
                worst = np.asarray(value, dtype=np.float64).reshape(-1)[np.argmax(bad.reshape(-1))]
                raise FieldError(f"'{name}' holds {worst}, which does not fit the stored 32-bit integers with "
                                 f"scale {scale} and offset {offset} (choose other scales or offsets)")
        return stored.astype(np.int32)

    # -- extra dimensions -------------------------------------------------

    def add_extra_dim(self, name, dtype, description=""):
        """Adds the extra-bytes dimension |name| of numpy type |dtype| (one of
        u1 ... f8, or a pair or triple of one: ("f8", 3)), 0 for every point."""
        base, count = np.dtype(dtype).base, int(np.prod(np.dtype(dtype).shape or (1,)))
        if base not in _EXTRA_DATA_TYPES or count not in (1, 2, 3):
            raise FieldError(f"extra dimension '{name}': {np.dtype(dtype)} cannot be stored; give one of "
                             "u1, i1, u2, i2, u4, i4, u8, i8, f4, f8, or a pair or triple of one")
        if not name.isascii() or len(name) > 32:
            # The file keeps 32 bytes of name, read back as ASCII: a longer
            # or other name would come back as another dimension's.
            raise FieldError(f"extra dimension '{name}': a name is at most 32 ASCII characters")
        if name in self._layout.dtype.names or name in COORDINATES or name in ALIASES:
            raise FieldError(f"the points already have a dimension '{name}'")
        if self.header.record_length() != CORE_SIZES[int(self.header.point_format)] + sum(
                a.size for a in self.header.extra_bytes):
            raise FieldError("the records hold bytes no attribute describes; an extra dimension cannot follow them")
        attribute = _header.ExtraBytesAttribute(name, _EXTRA_DATA_TYPES[base] + 10 * (count - 1),
                                                description=description)
        header = self.header
        old = self._records
        length = header.record_length() + attribute.size
        header.extra_bytes = tuple(header.extra_bytes) + (attribute,)
        header.point_record_length = length
        layout = layout_of(int(header.point_format), header.point_record_length, header.extra_bytes)
        records = np.zeros(len(old), dtype=layout.record_dtype)
        for field in old.dtype.names:
            records[field] = old[field]
        object.__setattr__(self, "_layout", layout)
        self._set_records(records)

    # -- writing ----------------------------------------------------------

    def update_header(self):
        """Sets the header's count, bounds and counts by return from the points."""
        header = self.header
        header.point_count = len(self)
        if len(self):
            coordinates = [self._dimension(axis) for axis in ("x", "y", "z")]
            header.mins = tuple(float(c.min()) for c in coordinates)
            header.maxs = tuple(float(c.max()) for c in coordinates)
        else:
            header.mins = header.maxs = (0.0, 0.0, 0.0)
        returns = np.bincount(self._dimension("return_number"), minlength=16)
        header.points_by_return = tuple(int(n) for n in returns[1: 6 if int(header.point_format) <= 5 else 16])

    def write(self, destination, compress=None, overwrite=False, do_compress=None, **options):
        """Writes the points to |destination|: a path (MRX when its suffix is
        .mrx, LAS when .las, unless |compress| says), an os.PathLike or a
        binary file object (then give |compress|). Counts and bounds come
        from the points. Options as morlix.writer() (index, chunk_size,
        threads); returns the point count."""
        compress = do_compress if compress is None else compress
        if compress is None:
            compress = _compressed_by_suffix(destination)
        self.update_header()  # the bounds an index divides into cells
        with _file.writer(destination, self.header, compress, overwrite=overwrite, **options) as w:
            w.write_records(self._records)
        return w.count


def _compressed_by_suffix(destination):
    if not isinstance(destination, (str, os.PathLike)):
        raise ValueError("writing to a file object needs compress=True (MRX) or compress=False (LAS)")
    suffix = os.path.splitext(os.fspath(destination))[1].lower()
    if suffix not in (".mrx", ".las"):
        raise ValueError(f"{os.fspath(destination)}: the suffix does not say MRX or LAS; give compress=True or False")
    return suffix == ".mrx"


def read(source, layers=None, threads=1):
    """The points of a LAS or MRX file as a PointCloud. |source| is a path,
    an os.PathLike, the bytes of a file or a binary file object (io.BytesIO,
    open(p, "rb"), an fsspec file)."""
    with _file.File(source, layers, threads) as f:
        return PointCloud(f.header, f.read_records())


def create(point_format=3, file_version=None, scales=(0.01, 0.01, 0.01), offsets=(0.0, 0.0, 0.0), version=None,
           extra_dims=()):
    """A new, empty PointCloud. Assigning its first dimension (cloud.x = ...)
    gives it that many points. |file_version| (or |version|): "1.4" or
    (1, 4); by default 1.2 for formats 0-5, 1.4 for 6-10. |extra_dims|:
    (name, numpy type) pairs."""
    if not isinstance(point_format, int):
        raise TypeError(f"point_format must be a number 0-10, not {point_format!r}")
    number = int(point_format)
    version = file_version if version is None else version
    if isinstance(version, str):
        major, _, minor = version.partition(".")
        version = (int(major), int(minor or 0))
    header = _header.Header(point_format=number, scale=tuple(map(float, scales)),
                            offset=tuple(map(float, offsets)), version=version)
    cloud = PointCloud(header)
    for name, dtype in extra_dims:
        cloud.add_extra_dim(name, dtype)
    return cloud
