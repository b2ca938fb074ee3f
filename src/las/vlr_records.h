// Finding, adding and removing VLRs of a header. The exported editing
// functions use these after their state tests; compatibility mode uses them
// while a file is being opened, when those tests do not apply.
#ifndef MORLIX_LAS_VLR_RECORDS_H_
#define MORLIX_LAS_VLR_RECORDS_H_

#include "las/las_handle.h"

namespace morlix {

// Whether |vlr| has this user id (compared over at most 16 bytes) and record id.
bool is_vlr(const morlix_vlr_struct& vlr, const char* user_id, U16 record_id);

// Index of the first VLR with this user id and record id, or -1.
I64 find_vlr(const morlix_header_struct& header, const char* user_id, U16 record_id);

// The argument tests of add_vlr: a user id, and data for a length above 0.
// Returns 0, or 1 with the reason in dll->error.
morlix_I32 check_vlr_arguments(LAShandle* dll, const morlix_CHAR* user_id, U16 length, const U8* data);

// Adds a VLR, or replaces the first one with the same user id and record id,
// and keeps offset_to_point_data consistent. The payload, user id and
// description are copied (they may point into the header itself); a null
// description stands for the library's text. Returns 0, or 1 with the reason
// in dll->error.
morlix_I32 add_vlr(LAShandle* dll, const morlix_CHAR* user_id, morlix_U16 record_id, morlix_U16 length,
                   const morlix_CHAR* description, const morlix_U8* data);

// Removes the first VLR with this user id and record id and lowers
// offset_to_point_data by its full size. Returns 0, or 1 with the reason.
morlix_I32 remove_vlr(LAShandle* dll, const morlix_CHAR* user_id, morlix_U16 record_id);

}  // namespace morlix

#endif  // MORLIX_LAS_VLR_RECORDS_H_
