"""Point records as numpy arrays.

A file's points travel through the library as LAS point records (the bytes an
uncompressed LAS file stores). Here they become structured arrays with one
field per point attribute, bit fields unpacked, and back.
"""

import functools

import numpy as np

from ._errors import FieldError

# Bytes of the fields that the point format itself defines.
CORE_SIZES = {0: 20, 1: 28, 2: 26, 3: 34, 4: 57, 5: 63, 6: 30, 7: 36, 8: 38, 9: 59, 10: 67}

_CORE_LEGACY = [  # formats 0-5
    ("X", "<i4", 0), ("Y", "<i4", 4), ("Z", "<i4", 8), ("intensity", "<u2", 12),
    ("_returns", "u1", 14), ("_flags", "u1", 15), ("scan_angle_rank", "i1", 16),
    ("user_data", "u1", 17), ("point_source_id", "<u2", 18),
]
_CORE_EXTENDED = [  # formats 6-10
    ("X", "<i4", 0), ("Y", "<i4", 4), ("Z", "<i4", 8), ("intensity", "<u2", 12),
    ("_returns", "u1", 14), ("_flags", "u1", 15), ("classification", "u1", 16),
    ("user_data", "u1", 17), ("scan_angle", "<i2", 18), ("point_source_id", "<u2", 20),
    ("gps_time", "<f8", 22),
]
_WAVE_PACKET = [
    ("wave_packet_descriptor_index", "u1", 0), ("wave_packet_offset", "<u8", 1),
    ("wave_packet_size", "<u4", 9), ("return_point_location", "<f4", 13),
    ("x_t", "<f4", 17), ("y_t", "<f4", 21), ("z_t", "<f4", 25),
]

# Bit fields: (name, byte, shift, bits).
_BITS_LEGACY = [
    ("return_number", "_returns", 0, 3), ("number_of_returns", "_returns", 3, 3),
    ("scan_direction", "_returns", 6, 1), ("edge_of_flight_line", "_returns", 7, 1),
    ("classification", "_flags", 0, 5), ("synthetic", "_flags", 5, 1),
    ("keypoint", "_flags", 6, 1), ("withheld", "_flags", 7, 1),
]
_BITS_EXTENDED = [
    ("return_number", "_returns", 0, 4), ("number_of_returns", "_returns", 4, 4),
    ("synthetic", "_flags", 0, 1), ("keypoint", "_flags", 1, 1),
    ("withheld", "_flags", 2, 1), ("overlap", "_flags", 3, 1),
    ("scanner_channel", "_flags", 4, 2), ("scan_direction", "_flags", 6, 1),
    ("edge_of_flight_line", "_flags", 7, 1),
]

# Earlier names of fields, still understood: arrays answer to them too.
ALIASES = {
    "point_source_ID": "point_source_id", "scan_direction_flag": "scan_direction",
    "synthetic_flag": "synthetic", "keypoint_flag": "keypoint", "withheld_flag": "withheld",
    "overlap_flag": "overlap",
}
_TITLES = {name: alias for alias, name in ALIASES.items()}

# Every field some point format has, for telling an unknown name from one
# that another point format would store.
def _all_core_names():
    names = set()
    for point_format in CORE_SIZES:
        names |= {name for name, _, _ in _core_fields(point_format)[0]}
    return names | {name for name, _, _, _ in _BITS_LEGACY + _BITS_EXTENDED}


# Extra-bytes data types 1-10; 11-20 are pairs and 21-30 triples of them.
EXTRA_TYPES = ["u1", "i1", "<u2", "<i2", "<u4", "<i4", "<u8", "<i8", "<f4", "<f8"]


def extra_bytes_format(data_type, options):
    """The numpy type of an extra-bytes attribute and its size in bytes."""
    if data_type == 0:
        return np.dtype(("u1", (options,))) if options > 1 else np.dtype("u1"), options
    if data_type > 30:
        return None, 0
    base = np.dtype(EXTRA_TYPES[(data_type - 1) % 10])
    count = (data_type - 1) // 10 + 1
    dtype = base if count == 1 else np.dtype((base, (count,)))
    return dtype, base.itemsize * count


def _core_fields(point_format):
    """(name, dtype, offset) of the point format's own fields."""
    if point_format <= 5:
        fields, at = list(_CORE_LEGACY), 20
        if point_format in (1, 3, 4, 5):
            fields.append(("gps_time", "<f8", at))
            at += 8
    else:
        fields, at = list(_CORE_EXTENDED), 30
    if point_format in (2, 3, 5, 7, 8, 10):
        fields += [("red", "<u2", at), ("green", "<u2", at + 2), ("blue", "<u2", at + 4)]
        at += 6
    if point_format in (8, 10):
        fields.append(("nir", "<u2", at))
        at += 2
    if point_format in (4, 5, 9, 10):
        fields += [(name, dtype, at + offset) for name, dtype, offset in _WAVE_PACKET]
        at += 29
    return fields, at


class Layout:
    """The record layout of a point format and the array fields made from it.

    |attributes| are the extra-bytes descriptors (objects with name,
    data_type, options) in the order their values follow each other.
    Attributes that do not fit the record are left out; bytes no attribute
    describes become the field "extra_bytes".
    """

    def __init__(self, point_format, record_length, attributes=()):
        if point_format not in CORE_SIZES:
            raise ValueError(f"unknown point format {point_format}")
        core, at = _core_fields(point_format)
        if record_length < at:
            raise ValueError(f"point format {point_format} needs at least {at} bytes, not {record_length}")
        self.point_format = point_format
        self.record_length = record_length
        self._bits = _BITS_LEGACY if point_format <= 5 else _BITS_EXTENDED
        fields = list(core)
        taken = {name for name, _, _ in fields} | {name for name, _, _, _ in self._bits}
        self.attribute_names = []
        for index, attribute in enumerate(attributes):
            dtype, size = extra_bytes_format(attribute.data_type, attribute.options)
            if dtype is None or size == 0 or at + size > record_length:
                break
            name = attribute.name if attribute.name and attribute.name not in taken else f"extra_{index}"
            taken.add(name)
            fields.append((name, dtype, at))
            self.attribute_names.append(name)
            at += size
        if at < record_length:
            fields.append(("extra_bytes", ("u1", (record_length - at,)), at))
        self.record_dtype = np.dtype({
            "names": [f[0] for f in fields],
            "formats": [f[1] for f in fields],
            "offsets": [f[2] for f in fields],
            "itemsize": record_length,
        })
        out = []
        for name, dtype, _ in fields:
            if name in ("_returns", "_flags"):
                out += [(bit_name, "u1") for bit_name, byte, _, _ in self._bits if byte == name]
            else:
                out.append((name, dtype))
        self.dtype = np.dtype([((_TITLES[name], name), dtype) if name in _TITLES else (name, dtype)
                               for name, dtype in out])
        # name: (byte field, shift, bits) of the fields packed in bits.
        self.bit_fields = {name: (byte, shift, bits) for name, byte, shift, bits in self._bits}
        self._stored = [name for name, _, _ in fields if not name.startswith("_")]
        self._tables = {byte: self._bit_table(byte) for byte in ("_returns", "_flags")}

    def _bit_table(self, byte):
        """Where the bit fields of |byte| start in an array element, and their
        values for each of the byte's 256 values (one column per field)."""
        fields = [(name, shift, bits) for name, field_byte, shift, bits in self._bits if field_byte == byte]
        values = np.arange(256)
        table = np.stack([(values >> shift) & ((1 << bits) - 1) for _, shift, bits in fields], axis=1)
        return self.dtype.fields[fields[0][0]][1], np.ascontiguousarray(table, dtype=np.uint8)

    def unpack(self, raw):
        """The points of a byte buffer of whole records, as an array of self.dtype."""
        points = np.empty(len(raw) // self.record_length, dtype=self.dtype)
        self.unpack_into(raw, points)
        return points

    def unpack_into(self, raw, points):
        """Fills |points| (an array of self.dtype) from the records in |raw|."""
        records = np.frombuffer(raw, dtype=self.record_dtype)
        for name in self._stored:
            points[name] = records[name]
        # One table lookup per byte unpacks all of its bit fields at once:
        # they are neighbouring one-byte fields of the array.
        columns = points.view(np.uint8).reshape(len(points), self.dtype.itemsize)
        for byte, (start, table) in self._tables.items():
            columns[:, start:start + table.shape[1]] = table[records[byte]]

    def _field_of(self, name):
        """The field of this layout that |name| (perhaps an alias) stores."""
        name = ALIASES.get(name, name)
        if name in self.dtype.names:
            return name
        if name in ("x", "y", "z"):
            raise FieldError(f"'{name}' (real coordinates) is not stored: give the stored integers "
                             f"{name.upper()}, or set .{name} of a morlix.create() point cloud")
        if name in _all_core_names() | {"rgb"}:
            raise FieldError(f"point format {self.point_format} has no field '{name}'")
        raise FieldError(f"unknown field '{name}' (point format {self.point_format} has "
                         f"{', '.join(self.dtype.names)})")

    def _checked(self, name, values, dtype, bits=None):
        """|values| for the field |name|, refused when some cannot be stored
        in |dtype| (or its lowest |bits| bits) unchanged."""
        values = np.asarray(values)
        target = np.dtype(dtype).base
        if values.size and (target.kind in "iu" or bits):
            if values.dtype.kind == "f" and not np.array_equal(values, np.trunc(values)):
                raise FieldError(f"'{name}' holds fractions; the field stores integers")
            if values.dtype.kind not in "iub" and values.dtype.kind != "f":
                raise FieldError(f"'{name}' holds {values.dtype} values; the field stores integers")
            info = np.iinfo(target)
            low, high = (0, (1 << bits) - 1) if bits else (info.min, info.max)
            if values.dtype.kind == "b" or (np.can_cast(values.dtype, target) and not bits):
                return values
            least, most = values.min(), values.max()
            if least < low or most > high:
                bad = least if least < low else most
                raise FieldError(f"'{name}' holds {bad}, outside {low}..{high} that point format "
                                 f"{self.point_format} stores")
        return values

    def pack(self, points):
        """The records of |points|, a structured array: fields it lacks are 0.
        A field the layout does not have, or a value it cannot store, raises
        FieldError naming it."""
        records = np.zeros(len(points), dtype=self.record_dtype)
        given = {}
        for name in points.dtype.names or ():
            if name == "rgb" and "red" in self.dtype.names and points[name].shape[1:] == (3,):
                for column, colour in enumerate(("red", "green", "blue")):
                    given[colour] = points[name][:, column]
                continue
            given[self._field_of(name)] = points[name]
        for name, values in given.items():
            if name in self.bit_fields:
                continue
            records[name] = self._checked(name, values, self.record_dtype.fields[name][0])
        for byte in ("_returns", "_flags"):
            value = np.zeros(len(points), dtype=np.uint8)
            for name, field_byte, shift, bits in self._bits:
                if field_byte == byte and name in given:
                    field = self._checked(name, given[name], np.uint8, bits).astype(np.uint8)
                    value |= (field << shift).astype(np.uint8)
            records[byte] = value
        return records


@functools.lru_cache(maxsize=256)
def _cached_layout(point_format, record_length, attributes):
    return Layout(point_format, record_length, attributes)


def layout_of(point_format, record_length, attributes=()):
    """The Layout of these arguments, made once: a layout is never changed."""
    attributes = tuple(attributes)
    try:
        return _cached_layout(int(point_format), record_length, attributes)
    except TypeError:  # attributes that cannot be hashed
        return Layout(int(point_format), record_length, attributes)
