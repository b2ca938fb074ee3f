// Writing the handle's point, shared by the plain and the indexing write
// functions so that both store and refuse points alike.
#ifndef MORLIX_API_POINT_WRITING_H_
#define MORLIX_API_POINT_WRITING_H_

#include "api/handle.h"

namespace morlix::api {

// Checks the handle's point, converts it for compatibility mode and hands it
// to the point writer; a point whose bytes the output refused fails. The
// caller counts it. Returns 0, or 1 with the message set.
morlix_I32 WriteHandlePoint(morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_POINT_WRITING_H_
