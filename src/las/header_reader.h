// Reads everything in front of the point block into the handle's header,
// takes the compression VLR out of the VLR list and parses it.
#ifndef MORLIX_LAS_HEADER_READER_H_
#define MORLIX_LAS_HEADER_READER_H_

#include <memory>

#include "las/las_handle.h"

namespace morlix {

class ByteStreamIn;
class Morlix;

// Reads the handle's header from |in|, which stands at the first byte of the
// file. Returns the configuration of the points (compressor 0 for a plain
// file), or null with the reason in dll->error.
std::unique_ptr<Morlix> read_las_header(LAShandle* dll, ByteStreamIn* in, morlix_BOOL* is_compressed);

// The points a header read by read_las_header declares: the extended count
// of a LAS 1.4 header (the only one of point formats 6 to 10), or the
// legacy count when that is 0 or the header is older.
morlix_I64 declared_point_count(const morlix_header_struct& header);

}  // namespace morlix

#endif  // MORLIX_LAS_HEADER_READER_H_
