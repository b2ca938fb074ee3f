"""The LAS header as Python values, decoded from and encoded into the
library's header record."""

import ctypes
import datetime
import struct
from dataclasses import dataclass, field
from typing import Optional, Tuple

from . import _library
from ._records import CORE_SIZES, extra_bytes_format, layout_of

_DESCRIPTOR = struct.Struct("<2xBB32s4x24s24s24s3d3d32s")  # 192 bytes


def _text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


@dataclass(frozen=True)
class Vlr:
    """A variable-length record as stored in the header."""

    user_id: str
    record_id: int
    description: str = ""
    data: bytes = field(default=b"", repr=False)


@dataclass(frozen=True)
class ExtraBytesAttribute:
    """One extra-bytes attribute: its name becomes a field of the point arrays.

    data_type: 0 undocumented bytes (options = their count), 1-10 U8, I8,
    U16, I16, U32, I32, U64, I64, F32, F64, 11-20 pairs and 21-30 triples of
    them. Values in the arrays are as stored; apply scale and offset (when
    options bits 3 and 4 say they are set) to get real values.
    """

    name: str
    data_type: int
    options: int = 0
    description: str = ""
    scale: Tuple[float, float, float] = (1.0, 1.0, 1.0)
    offset: Tuple[float, float, float] = (0.0, 0.0, 0.0)

    @property
    def size(self):
        return extra_bytes_format(self.data_type, self.options)[1]

    def descriptor(self):
        """The 192-byte descriptor of the extra-bytes record."""
        return _DESCRIPTOR.pack(self.data_type, self.options, self.name.encode()[:32], b"", b"", b"",
                                *self.scale, *self.offset, self.description.encode()[:32])

    @classmethod
    def from_descriptor(cls, raw):
        data_type, options, name, _, _, _, s0, s1, s2, o0, o1, o2, description = _DESCRIPTOR.unpack(raw)
        return cls(_text(name), data_type, options, _text(description), (s0, s1, s2), (o0, o1, o2))


@dataclass(frozen=True)
class Crs:
    """The coordinate reference system the header's records declare.

    wkt: the OGC WKT text, when the file carries one. geokeys: the GeoTIFF
    key entries (key id, tag location, count, value or offset). epsg: the
    projected (or else geographic) EPSG code among those keys, if any.
    """

    wkt: Optional[str] = None
    epsg: Optional[int] = None
    geokeys: Tuple[Tuple[int, int, int, int], ...] = ()

    def to_pyproj(self):
        """This system as a pyproj CRS: from the WKT, or else the EPSG code;
        None when neither says which it is."""
        import pyproj

        if self.wkt:
            return pyproj.CRS.from_wkt(self.wkt)
        return pyproj.CRS.from_epsg(self.epsg) if self.epsg else None


class PointFormat(int):
    """A point format: the number it is (it compares and computes as that
    int), with the names of its dimensions."""

    def __new__(cls, number, extra_dimension_names=()):
        if int(number) not in CORE_SIZES:
            raise ValueError(f"unknown point format {number}; the formats are 0 to 10")
        value = super().__new__(cls, number)
        value.extra_dimension_names = tuple(extra_dimension_names)
        return value

    @property
    def id(self):
        return int(self)

    @property
    def standard_dimension_names(self):
        """The dimensions the format itself defines (docs/dimensions.md)."""
        return layout_of(int(self), CORE_SIZES[int(self)]).dtype.names

    @property
    def dimension_names(self):
        """Every dimension of its points: the standard ones, then the extra bytes."""
        return self.standard_dimension_names + self.extra_dimension_names

    def __repr__(self):
        return f"PointFormat({int(self)})"

    def __str__(self):
        return str(int(self))

    __format__ = int.__format__

    def __reduce__(self):
        return PointFormat, (int(self), self.extra_dimension_names)


_LAYOUT_FIELDS = ("point_format", "point_record_length", "extra_bytes")


@dataclass
class Header:
    """What a LAS file's header says, with the records decoded.

    point_count is the number of points whichever field holds it (LAS 1.4
    files may leave the legacy 32-bit count 0). For writing, make one with
    Header(point_format=..., scale=..., offset=...); version and
    point_record_length follow from the format and extra_bytes when left None.
    """

    point_format: int = 3
    point_record_length: Optional[int] = None
    version: Optional[Tuple[int, int]] = None
    point_count: int = 0
    points_by_return: Tuple[int, ...] = ()
    scale: Tuple[float, float, float] = (0.01, 0.01, 0.01)
    offset: Tuple[float, float, float] = (0.0, 0.0, 0.0)
    mins: Tuple[float, float, float] = (0.0, 0.0, 0.0)
    maxs: Tuple[float, float, float] = (0.0, 0.0, 0.0)
    system_identifier: str = ""
    generating_software: str = ""
    file_source_id: int = 0
    global_encoding: int = 0
    creation_day: int = 0
    creation_year: int = 0
    extra_bytes: Tuple[ExtraBytesAttribute, ...] = ()
    crs: Optional[Crs] = None
    vlrs: Tuple[Vlr, ...] = field(default_factory=tuple)
    compressed: bool = False
    evlrs: Tuple[Vlr, ...] = field(default_factory=tuple)
    # A LAS 1.3 file's waveform data packet record (its 60-byte header and
    # data) stored after the points; LAS 1.4 keeps it among the EVLRs.
    waveform_record: bytes = field(default=b"", repr=False)

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        if name in _LAYOUT_FIELDS and all(hasattr(self, f) for f in _LAYOUT_FIELDS):
            layout = layout_of(int(self.point_format), self.record_length(), self.extra_bytes)
            extra = tuple(layout.dtype.names[len(PointFormat(int(self.point_format)).standard_dimension_names):])
            object.__setattr__(self, "point_format", PointFormat(self.point_format, extra))

    @property
    def scales(self):
        """The scale factors of x, y and z (the same as scale)."""
        return self.scale

    @scales.setter
    def scales(self, values):
        self.scale = tuple(float(v) for v in values)

    @property
    def offsets(self):
        """The offsets of x, y and z (the same as offset)."""
        return self.offset

    @offsets.setter
    def offsets(self, values):
        self.offset = tuple(float(v) for v in values)

    @property
    def creation_date(self):
        """The file's creation date (a datetime.date), None when not set."""
        if self.creation_year == 0 or not 1 <= self.creation_day <= 366:
            return None
        try:
            return datetime.date(self.creation_year, 1, 1) + datetime.timedelta(days=self.creation_day - 1)
        except (ValueError, OverflowError):
            return None

    @creation_date.setter
    def creation_date(self, date):
        self.creation_year = date.year if date else 0
        self.creation_day = date.timetuple().tm_yday if date else 0

    def parse_crs(self):
        """The coordinate reference system as a pyproj CRS (None when the
        file declares none); needs pyproj (Debian: python3-pyproj)."""
        return self.crs.to_pyproj() if self.crs is not None else None

    def record_length(self):
        if self.point_record_length is not None:
            return self.point_record_length
        return CORE_SIZES[self.point_format] + sum(a.size for a in self.extra_bytes)

    def las_version(self):
        if self.version is not None:
            return self.version
        return (1, 4) if self.point_format >= 6 else (1, 2)


def _vlrs_of(raw):
    vlrs = []
    for i in range(raw.number_of_variable_length_records):
        v = raw.vlrs[i]
        size = v.record_length_after_header
        data = ctypes.string_at(v.data, size) if size and v.data else b""
        vlrs.append(Vlr(_text(v.user_id), v.record_id, _text(v.description), data))
    return tuple(vlrs)


def _crs_of(vlrs):
    wkt, keys = None, ()
    for v in vlrs:
        if v.user_id != "LASF_Projection":
            continue
        if v.record_id == 2112:
            wkt = v.data.split(b"\0", 1)[0].decode("utf-8", "replace")
        elif v.record_id == 34735 and len(v.data) >= 8:
            words = struct.unpack(f"<{len(v.data) // 2}H", v.data[: len(v.data) // 2 * 2])
            count = min(words[3], (len(words) - 4) // 4)
            keys = tuple(tuple(words[4 + 4 * i: 8 + 4 * i]) for i in range(count))
    if wkt is None and not keys:
        return None
    codes = {key: value for key, location, _, value in keys if location == 0}
    epsg = codes.get(3072) or codes.get(2048)
    return Crs(wkt, epsg if epsg not in (None, 0, 32767) else None, keys)


def _attributes_of(vlrs):
    for v in vlrs:
        if v.user_id == "LASF_Spec" and v.record_id == 4:
            return tuple(ExtraBytesAttribute.from_descriptor(v.data[i: i + 192])
                         for i in range(0, len(v.data) - 191, 192))
    return ()


_EVLR_HEADER = struct.Struct("<2x16sHQ32s")  # 60 bytes


def read_evlrs(source, raw):
    """The extended VLRs that the LAS 1.4 header |raw| places in |source|
    (an object with size and read_at); what lies beyond its end is left out."""
    if raw.version_minor < 4 or raw.number_of_extended_variable_length_records == 0:
        return ()
    evlrs, at, size = [], raw.start_of_first_extended_variable_length_record, source.size
    for _ in range(min(raw.number_of_extended_variable_length_records, size // _EVLR_HEADER.size)):
        if at + _EVLR_HEADER.size > size:
            break
        user_id, record_id, length, description = _EVLR_HEADER.unpack(source.read_at(at, _EVLR_HEADER.size))
        if length > size - at - _EVLR_HEADER.size:
            break
        evlrs.append(Vlr(_text(user_id), record_id, _text(description), source.read_at(at + _EVLR_HEADER.size, length)))
        at += _EVLR_HEADER.size + length
    return tuple(evlrs)


_INTERNAL_WAVEFORM = 0x0002  # bit 1 of the global encoding
_WAVEFORM_RECORD = ("LASF_Spec", 65535)


def read_waveform_record(source, raw):
    """The waveform data packet record a LAS 1.3 file stores after its points
    (to the end of the file), b"" when it has none."""
    start = raw.start_of_waveform_data_packet_record
    if raw.version_minor != 3 or not raw.global_encoding & _INTERNAL_WAVEFORM or not 0 < start < source.size:
        return b""
    return source.read_at(start, source.size - start)


def from_struct(raw, compressed, evlrs=(), waveform_record=b""):
    """The Header of the library's header record |raw|."""
    vlrs = _vlrs_of(raw)
    count = raw.number_of_point_records or raw.extended_number_of_point_records
    if raw.version_minor >= 4 and raw.number_of_point_records == 0:
        by_return = tuple(raw.extended_number_of_points_by_return)
    else:
        by_return = tuple(raw.number_of_points_by_return)
    return Header(
        point_format=raw.point_data_format,
        point_record_length=raw.point_data_record_length,
        version=(raw.version_major, raw.version_minor),
        point_count=count,
        points_by_return=by_return,
        scale=(raw.x_scale_factor, raw.y_scale_factor, raw.z_scale_factor),
        offset=(raw.x_offset, raw.y_offset, raw.z_offset),
        mins=(raw.min_x, raw.min_y, raw.min_z),
        maxs=(raw.max_x, raw.max_y, raw.max_z),
        system_identifier=_text(raw.system_identifier),
        generating_software=_text(raw.generating_software),
        file_source_id=raw.file_source_ID,
        global_encoding=raw.global_encoding,
        creation_day=raw.file_creation_day,
        creation_year=raw.file_creation_year,
        extra_bytes=_attributes_of(vlrs),
        crs=_crs_of(vlrs),
        vlrs=vlrs,
        compressed=bool(compressed),
        evlrs=tuple(evlrs),
        waveform_record=waveform_record,
    )


class StructFor:
    """A library header record for writing |header|; keeps its buffers alive.

    The record declares no points: the writer counts them and puts counts
    and bounds into the file when it closes.
    """

    def __init__(self, header):
        raw = _library.HeaderStruct()
        major, minor = header.las_version()
        raw.version_major, raw.version_minor = major, minor
        raw.header_size = {0: 227, 1: 227, 2: 227, 3: 235, 4: 375}[minor]
        raw.offset_to_point_data = raw.header_size
        raw.point_data_format = header.point_format
        raw.point_data_record_length = header.record_length()
        raw.x_scale_factor, raw.y_scale_factor, raw.z_scale_factor = header.scale
        raw.x_offset, raw.y_offset, raw.z_offset = header.offset
        # Bounds come from the points written (none: all 0), never from a
        # source whose points were filtered.
        raw.min_x = raw.min_y = raw.min_z = raw.max_x = raw.max_y = raw.max_z = 0.0
        raw.system_identifier = header.system_identifier.encode()[:32]
        raw.file_source_ID = header.file_source_id
        raw.global_encoding = header.global_encoding
        raw.file_creation_day = header.creation_day
        raw.file_creation_year = header.creation_year
        vlrs = [v for v in header.vlrs if not (v.user_id == "LASF_Spec" and v.record_id == 4)]
        vlrs = [v for v in vlrs if v.user_id != "morlix encoded"]
        if header.extra_bytes:
            payload = b"".join(a.descriptor() for a in header.extra_bytes)
            vlrs.append(Vlr("LASF_Spec", 4, "extra bytes", payload))
        self._buffers = []
        array = (_library.Vlr * max(len(vlrs), 1))()
        for slot, v in zip(array, vlrs):
            if len(v.data) > 0xFFFF:
                raise ValueError(f"the record {v.user_id}/{v.record_id} holds more than 65535 bytes")
            buffer = (_library.U8 * max(len(v.data), 1)).from_buffer_copy(v.data.ljust(1, b"\0"))
            self._buffers.append(buffer)
            slot.user_id = v.user_id.encode()[:16]
            slot.record_id = v.record_id
            slot.record_length_after_header = len(v.data)
            slot.description = v.description.encode()[:32]
            slot.data = ctypes.cast(buffer, ctypes.POINTER(_library.U8))
            raw.offset_to_point_data += 54 + len(v.data)
        self._buffers.append(array)
        raw.number_of_variable_length_records = len(vlrs)
        raw.vlrs = ctypes.cast(array, ctypes.POINTER(_library.Vlr))
        self.raw = raw

    def set_bounds(self, mins, maxs):
        """Declares bounds before the points are written: a spatial index
        divides them into its cells. The writer still puts the bounds of the
        points written into the file when it closes."""
        raw = self.raw
        raw.min_x, raw.min_y, raw.min_z = (float(v) for v in mins)
        raw.max_x, raw.max_y, raw.max_z = (float(v) for v in maxs)


# The record of chunk checksums an MRX writer may add as its first EVLR; it
# belongs to the chunks of its own file and is never carried to another.
_CHECKSUMS = ("morlix", 1)


def _own_checksums(f, start, count, end):
    """Whether the file's one EVLR is the writer's own record of chunk
    checksums, the last bytes of the file."""
    if count != 1 or start + _EVLR_HEADER.size > end:
        return False
    f.seek(start)
    user_id, record_id, length, _ = _EVLR_HEADER.unpack(f.read(_EVLR_HEADER.size))
    return (_text(user_id), record_id) == _CHECKSUMS and start + _EVLR_HEADER.size + length == end


def _append(f, data):
    """Writes |data| at the end of |f|; returns where it begins."""
    at = f.seek(0, 2)
    f.write(data)
    return at


def append_records(path, evlrs, waveform_record=b""):
    """Appends to the file |path| that a writer finished what follows the
    points: for LAS 1.4 the EVLRs |evlrs| (after a record of chunk checksums
    the writer put last, which stays first among them), for LAS 1.3 the
    waveform data packet record |waveform_record|; the header then points at
    them. EVLR and waveform fields the header took over from a source are
    replaced. Older versions hold neither: nothing changes."""
    evlrs = [v for v in evlrs if (v.user_id, v.record_id) != _CHECKSUMS]
    with open(path, "r+b") as f:
        head = f.read(247)
        if len(head) < 235 or head[25] < 3:
            return
        waveform = 0
        if head[25] == 3:
            if waveform_record:
                waveform = _append(f, waveform_record)
        else:
            start, count = struct.unpack_from("<QI", head, 235)
            end = f.seek(0, 2)
            own = _own_checksums(f, start, count, end)
            first = start if own else end
            for v in evlrs:
                at = _append(f, _EVLR_HEADER.pack(v.user_id.encode()[:16], v.record_id, len(v.data),
                                                  v.description.encode()[:32]) + v.data)
                if (v.user_id, v.record_id) == _WAVEFORM_RECORD:
                    waveform = at
            f.seek(235)
            f.write(struct.pack("<QI", first if own or evlrs else 0, len(evlrs) + (1 if own else 0)))
        f.seek(227)
        f.write(struct.pack("<Q", waveform))
