"""Finding and loading libmorlix, and the C records and functions it offers.

The library is looked for, in this order: the file named by the environment
variable MORLIX_LIBRARY, a libmorlix.so beside this package, and the
system's library path (ldconfig, LD_LIBRARY_PATH).
"""

import ctypes
import ctypes.util
import os
from pathlib import Path

SONAME_MAJOR = 3

U8, U16, U32, U64 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64
I32, I64, F64 = ctypes.c_int32, ctypes.c_int64, ctypes.c_double
BOOL = ctypes.c_int32
CHAR_P = ctypes.c_char_p
HANDLE = ctypes.c_void_p


class Vlr(ctypes.Structure):
    """morlix_vlr_struct."""

    _fields_ = [
        ("reserved", U16),
        ("user_id", ctypes.c_char * 16),
        ("record_id", U16),
        ("record_length_after_header", U16),
        ("description", ctypes.c_char * 32),
        ("data", ctypes.POINTER(U8)),
    ]


class HeaderStruct(ctypes.Structure):
    """morlix_header_struct, field for field."""

    _fields_ = [
        ("file_source_ID", U16),
        ("global_encoding", U16),
        ("project_ID_GUID_data_1", U32),
        ("project_ID_GUID_data_2", U16),
        ("project_ID_GUID_data_3", U16),
        ("project_ID_GUID_data_4", ctypes.c_char * 8),
        ("version_major", U8),
        ("version_minor", U8),
        ("system_identifier", ctypes.c_char * 32),
        ("generating_software", ctypes.c_char * 32),
        ("file_creation_day", U16),
        ("file_creation_year", U16),
        ("header_size", U16),
        ("offset_to_point_data", U32),
        ("number_of_variable_length_records", U32),
        ("point_data_format", U8),
        ("point_data_record_length", U16),
        ("number_of_point_records", U32),
        ("number_of_points_by_return", U32 * 5),
        ("x_scale_factor", F64),
        ("y_scale_factor", F64),
        ("z_scale_factor", F64),
        ("x_offset", F64),
        ("y_offset", F64),
        ("z_offset", F64),
        ("max_x", F64),
        ("min_x", F64),
        ("max_y", F64),
        ("min_y", F64),
        ("max_z", F64),
        ("min_z", F64),
        ("start_of_waveform_data_packet_record", U64),
        ("start_of_first_extended_variable_length_record", U64),
        ("number_of_extended_variable_length_records", U32),
        ("extended_number_of_point_records", U64),
        ("extended_number_of_points_by_return", U64 * 15),
        ("user_data_in_header_size", U32),
        ("user_data_in_header", ctypes.POINTER(U8)),
        ("vlrs", ctypes.POINTER(Vlr)),
        ("user_data_after_header_size", U32),
        ("user_data_after_header", ctypes.POINTER(U8)),
    ]


# The caller's source of a file's bytes: read(user, offset, size, buffer)
# and size(user).
READ_AT = ctypes.CFUNCTYPE(I64, ctypes.c_void_p, U64, U64, ctypes.c_void_p)
SIZE_OF = ctypes.CFUNCTYPE(I64, ctypes.c_void_p)


class Source(ctypes.Structure):
    """morlix_source_struct."""

    _fields_ = [("read", READ_AT), ("size", SIZE_OF), ("user", ctypes.c_void_p)]


class OrganisationStruct(ctypes.Structure):
    """morlix_organisation_struct."""

    _fields_ = [("cube_min_x", F64), ("cube_min_y", F64), ("cube_min_z", F64), ("cube_size", F64),
                ("spacing", F64), ("gps_time_min", F64), ("gps_time_max", F64), ("levels", U32),
                ("node_count", U32)]


# morlix_progress_function: BOOL (*)(void* user, I64 done, I64 total).
PROGRESS_FUNCTION = ctypes.CFUNCTYPE(BOOL, ctypes.c_void_p, I64, I64)

# name: (argument types); every function returns the I32 status.
_PROTOTYPES = {
    "morlix_get_version": [ctypes.POINTER(U8), ctypes.POINTER(U8), ctypes.POINTER(U16), ctypes.POINTER(U32)],
    "morlix_create": [ctypes.POINTER(HANDLE)],
    "morlix_destroy": [HANDLE],
    "morlix_get_error": [HANDLE, ctypes.POINTER(CHAR_P)],
    "morlix_get_warning": [HANDLE, ctypes.POINTER(CHAR_P)],
    "morlix_get_header_pointer": [HANDLE, ctypes.POINTER(ctypes.POINTER(HeaderStruct))],
    "morlix_get_point_count": [HANDLE, ctypes.POINTER(I64)],
    "morlix_set_header": [HANDLE, ctypes.POINTER(HeaderStruct)],
    "morlix_set_chunk_size": [HANDLE, U32],
    "morlix_set_threads": [HANDLE, U32],
    "morlix_create_spatial_index": [HANDLE, BOOL, BOOL],
    "morlix_exploit_spatial_index": [HANDLE, BOOL],
    "morlix_open_writer": [HANDLE, CHAR_P, BOOL],
    "morlix_close_writer": [HANDLE],
    "morlix_open_reader": [HANDLE, CHAR_P, ctypes.POINTER(BOOL)],
    "morlix_open_reader_source": [HANDLE, ctypes.POINTER(Source), ctypes.POINTER(Source), ctypes.POINTER(BOOL)],
    "morlix_open_reader_memory": [HANDLE, ctypes.c_void_p, I64, ctypes.c_void_p, I64, ctypes.POINTER(BOOL)],
    "morlix_has_spatial_index": [HANDLE, ctypes.POINTER(BOOL), ctypes.POINTER(BOOL)],
    "morlix_inside_rectangle": [HANDLE, F64, F64, F64, F64, ctypes.POINTER(BOOL)],
    "morlix_seek_point": [HANDLE, I64],
    "morlix_close_reader": [HANDLE],
    "morlix_read_point_records": [HANDLE, I64, ctypes.c_void_p, I64, BOOL, ctypes.POINTER(I64)],
    "morlix_write_point_records": [HANDLE, I64, ctypes.c_void_p, I64, BOOL, ctypes.POINTER(I64)],
    "morlix_set_progress": [HANDLE, PROGRESS_FUNCTION, ctypes.c_void_p],
    "morlix_get_organisation": [HANDLE, ctypes.POINTER(OrganisationStruct), ctypes.POINTER(BOOL)],
    "morlix_query_organised": [HANDLE, F64, F64, F64, F64, U32, U32, ctypes.POINTER(I64)],
}


def _candidates():
    explicit = os.environ.get("MORLIX_LIBRARY")
    if explicit:
        yield explicit
        return
    here = Path(__file__).resolve().parent
    for name in (f"libmorlix.so.{SONAME_MAJOR}", "libmorlix.so"):
        if (here / name).exists():
            yield str(here / name)
    yield f"libmorlix.so.{SONAME_MAJOR}"
    found = ctypes.util.find_library("morlix")
    if found:
        yield found


class LibraryError(OSError):
    """libmorlix cannot be loaded, or the library found is not it."""


def _bind(candidate):
    """The library at |candidate| with its functions typed; raises
    LibraryError with the reason when it cannot serve."""
    try:
        library = ctypes.CDLL(candidate)
    except OSError as error:
        raise LibraryError(str(error).replace("\n", " ")) from None
    missing = [name for name in _PROTOTYPES if not hasattr(library, name)]
    if missing:
        raise LibraryError(f"{candidate} is not libmorlix (it has no {missing[0]})")
    for name, argtypes in _PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = I32
    major = U8()
    library.morlix_get_version(ctypes.byref(major), ctypes.byref(U8()), ctypes.byref(U16()), ctypes.byref(U32()))
    if major.value != SONAME_MAJOR:
        raise LibraryError(f"{candidate} is libmorlix {major.value}, this package needs {SONAME_MAJOR}")
    return library


def _load():
    tried = []
    for candidate in _candidates():
        try:
            return _bind(candidate)
        except LibraryError as error:
            tried.append(str(error))
    if os.environ.get("MORLIX_LIBRARY"):
        raise LibraryError(f"cannot load libmorlix named by MORLIX_LIBRARY: {tried[0]}")
    raise LibraryError("cannot load libmorlix; set MORLIX_LIBRARY to its path or install it on the library path"
                       f" (tried: {'; '.join(tried)})")


_library = None


def lib():
    """The loaded library (loaded on first use)."""
    global _library
    if _library is None:
        _library = _load()
    return _library
