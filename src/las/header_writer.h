// Checks and writes everything in front of the point block: the header
// block of LAS 1.0 to 1.4, the VLRs, the compression VLR and the user data.
#ifndef MORLIX_LAS_HEADER_WRITER_H_
#define MORLIX_LAS_HEADER_WRITER_H_

#include "las/las_handle.h"

namespace morlix {

class ByteStreamOut;
class Morlix;

// Each returns 0, or 1 with the reason in dll->error.

// Version test and legacy/extended point counter reconciliation.
morlix_I32 check_header_counters(LAShandle* dll);
// Header size, VLRs and user data must add up to the point data offset.
morlix_I32 check_point_data_offset(LAShandle* dll);
// Writes header, VLRs, compression VLR (when compressing) and user data to
// |out|, which then stands at the point block.
morlix_I32 write_las_header(LAShandle* dll, ByteStreamOut* out, const Morlix& config, bool compress);

// The 54-byte header and the payload of the compression VLR.
morlix_I32 write_compression_vlr_header(LAShandle* dll, const Morlix& config, ByteStreamOut* out);
morlix_I32 write_compression_vlr_payload(LAShandle* dll, const Morlix& config, ByteStreamOut* out);

}  // namespace morlix

#endif  // MORLIX_LAS_HEADER_WRITER_H_
