"""Queries of organised files (docs/organised-files.md): the points of the
octree's nodes of levels 0 to a level that meet a rectangle, read from
their chunks alone."""

import ctypes
import math

from . import _library


class OrganisationStruct(ctypes.Structure):
    """morlix_organisation_struct."""

    _fields_ = [("cube_min_x", ctypes.c_double), ("cube_min_y", ctypes.c_double), ("cube_min_z", ctypes.c_double),
                ("cube_size", ctypes.c_double), ("spacing", ctypes.c_double), ("gps_time_min", ctypes.c_double),
                ("gps_time_max", ctypes.c_double), ("levels", ctypes.c_uint32), ("node_count", ctypes.c_uint32)]


def _typed(lib):
    lib.morlix_get_organisation.argtypes = [_library.HANDLE, ctypes.POINTER(OrganisationStruct),
                                            ctypes.POINTER(_library.BOOL)]
    lib.morlix_query_organised.argtypes = [_library.HANDLE] + [ctypes.c_double] * 4 + [
        ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(_library.I64)]
    return lib


def organisation(handle, name):
    """The file's organisation, or None when it is not organised."""
    lib = _typed(handle.lib)
    found = OrganisationStruct()
    organised = _library.BOOL()
    handle.check(lib.morlix_get_organisation(handle.pointer, ctypes.byref(found), ctypes.byref(organised)), name)
    return found if organised.value else None


def level_for(found, resolution):
    """The deepest level a query at |resolution| reads: the first whose
    sample spacing (spacing / 2^level) is at most it."""
    if not resolution > 0:
        raise ValueError(f"resolution must be a positive length, not {resolution!r}")
    return max(0, math.ceil(math.log2(found.spacing / resolution) - 1e-12))


def start_query(handle, name, box, level, resolution, first_level=0):
    """Sets the query of levels |first_level| to |level| (or to the one of
    |resolution|) on the open reader; the records then come as those inside
    a rectangle do. Returns the points of the chosen nodes, at least those
    the query gives."""
    if (level is None) == (resolution is None):
        raise ValueError("give either level= or resolution=")
    if level is not None and (not isinstance(level, int) or level < 0):
        raise ValueError(f"level must be a level from 0 on, not {level!r}")
    found = organisation(handle, name)
    if found is None:
        raise ValueError(f"{name}: level= and resolution= need an organised file (see 'morlix organise')")
    if level is None:
        level = level_for(found, resolution)
    points = _library.I64()
    handle.check(handle.lib.morlix_query_organised(handle.pointer, *box, first_level, min(level, 0xFFFFFFFF),
                                                   ctypes.byref(points)), name)
    return points.value
