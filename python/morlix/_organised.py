"""Queries of organised files (docs/organised-files.md): the points of the
octree's nodes of levels 0 to a level that meet a rectangle, read from
their chunks alone."""

import ctypes
import math

from . import _library


def organisation(handle, name):
    """The file's organisation, or None when it is not organised."""
    found = _library.OrganisationStruct()
    organised = _library.BOOL()
    handle.check(handle.lib.morlix_get_organisation(handle.pointer, ctypes.byref(found), ctypes.byref(organised)),
                 name)
    return found if organised.value else None


def level_for(found, resolution):
    """The deepest level a query at |resolution| reads: the first whose
    sample spacing (spacing / 2^level) is at most it."""
    if not resolution > 0:
        raise ValueError(f"resolution must be a positive length, not {resolution!r}")
    return max(0, math.ceil(math.log2(found.spacing / resolution) - 1e-12))


def query_levels(handle, name, box, first_level, level):
    """Sets the query of levels |first_level| to |level| on the open reader
    of an organised file; the records then come as those inside a rectangle
    do. Returns the points of the chosen nodes, at least those the query
    gives."""
    points = _library.I64()
    handle.check(handle.lib.morlix_query_organised(handle.pointer, *box, first_level, min(level, 0xFFFFFFFF),
                                                   ctypes.byref(points)), name)
    return points.value


def check_depth(level, resolution):
    """Refuses a |level| that is no level from 0 on, and a level given
    together with a resolution."""
    if level is not None and resolution is not None:
        raise ValueError("give either level= or resolution=")
    if level is not None and (not isinstance(level, int) or level < 0):
        raise ValueError(f"level must be a level from 0 on, not {level!r}")


def start_query(handle, name, box, level, resolution):
    """Sets the query of levels 0 to |level| (or to the one of |resolution|)
    on the open reader, as query_levels() does, for a file that must be
    organised."""
    if level is None and resolution is None:
        raise ValueError("give either level= or resolution=")
    check_depth(level, resolution)
    found = organisation(handle, name)
    if found is None:
        raise ValueError(f"{name}: level= and resolution= need an organised file (see 'morlix organise')")
    if level is None:
        level = level_for(found, resolution)
    return query_levels(handle, name, box, 0, level)
