// LAS 1.4 compatibility mode: points of formats 6 to 10 stored as LAS 1.2/1.3
// points of formats 1, 3, 4 or 5 that older readers understand. The point
// fields the older format lacks travel in four or five extra-bytes attributes
// appended to each point ("LAS 1.4 scan angle", ...), the header fields the
// older header lacks in the "lascompatible" VLR. Reading with the mode
// requested restores the LAS 1.4 header and points.
#ifndef MORLIX_LAS_LAS_COMPATIBILITY_H_
#define MORLIX_LAS_LAS_COMPATIBILITY_H_

#include "las/las_handle.h"

namespace morlix {

// Each returns 0, or 1 with the reason in dll->error.

// Runs when a writer that writes its header is opened, after the header
// counters were checked: converts the handle's header of point format 6 to 10
// into its stored form (format, version, sizes, the two VLRs) and sets
// dll->compatibility_mode, when the mode is requested.
morlix_I32 prepare_compatibility_for_writing(LAShandle* dll);

// Derives the legacy fields of the handle's point from its LAS 1.4 fields and
// fills the compatibility attributes in its extra bytes.
void convert_point_for_writing(LAShandle* dll);

// True when the header of a file being read holds a "lascompatible" VLR of
// the expected size; one of another size is a warning.
bool find_compatibility_vlr(LAShandle* dll);

// Runs when a reader is opened with the mode requested, on a LAS 1.0-1.3
// header of format 1, 3, 4 or 5 with a "lascompatible" VLR, after the items
// are bound: restores the LAS 1.4 header and sets dll->compatibility_mode,
// unless the attributes are missing or damaged (then the file is read as
// stored, with a warning for damage).
morlix_I32 restore_compatibility_on_reading(LAShandle* dll);

// Restores the LAS 1.4 fields of the point just read from its attributes.
void restore_point_on_reading(LAShandle* dll);

// Where the point count of the "lascompatible" payload lies in the written
// file (the VLRs follow the header in the handle's order); -1 without that VLR.
morlix_I64 compatibility_point_count_position(const morlix_header_struct& header);

}  // namespace morlix

#endif  // MORLIX_LAS_LAS_COMPATIBILITY_H_
