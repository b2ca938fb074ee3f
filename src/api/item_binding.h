// Binds the items of a point format to their places in the handle's point
// record; the point reader and writer receive this array for every point.
#ifndef MORLIX_API_ITEM_BINDING_H_
#define MORLIX_API_ITEM_BINDING_H_

#include "api/handle.h"

namespace morlix {

class Morlix;

namespace api {

// Replaces dll->point_items (and the point's extra-bytes buffer). Returns 0,
// or 1 with the reason in dll->error.
morlix_I32 BindItems(morlix_dll* dll, const Morlix& config);

// Opens a UTF-8 path for binary reading ("rb") or writing ("wb") with the
// 262144-byte stdio buffer; a buffer that cannot be set is a warning.
FILE* OpenFile(morlix_dll* dll, const char* file_name, const char* mode);

// A failed open leaves its file and stream in the handle; the next open
// releases them instead of leaking them, with the memory blocks and the
// caller's sinks of the reader or writer before.
void ReleaseLeftoverIo(morlix_dll* dll);

}  // namespace api
}  // namespace morlix

#endif  // MORLIX_API_ITEM_BINDING_H_
