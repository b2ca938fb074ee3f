// VLR editing on the handle's header, shared by the exported editing
// functions and by the compatibility conversion, which edits the header while
// a file is being opened and therefore needs these without the state tests.
#ifndef MORLIX_API_EDITING_H_
#define MORLIX_API_EDITING_H_

#include "api/handle.h"

namespace morlix::api {

// Adds a VLR, or replaces the first one with the same user id (compared over
// 16 bytes) and record id, and keeps offset_to_point_data consistent. The
// payload, user id and description are copied (they may point into the
// header itself); a null description stands for the library's text. Returns
// 0, or 1 with the reason in dll->error.
morlix_I32 add_vlr(morlix_dll* dll, const morlix_CHAR* user_id, morlix_U16 record_id, morlix_U16 length,
                   const morlix_CHAR* description, const morlix_U8* data);

// Removes the first VLR with this user id and record id and lowers
// offset_to_point_data by its full size. Returns 0, or 1 with the reason.
morlix_I32 remove_vlr(morlix_dll* dll, const morlix_CHAR* user_id, morlix_U16 record_id);

}  // namespace morlix::api

#endif  // MORLIX_API_EDITING_H_
