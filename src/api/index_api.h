// The spatial index steps of opening and closing writers and readers.
#ifndef MORLIX_API_INDEX_API_H_
#define MORLIX_API_INDEX_API_H_

#include "api/handle.h"

namespace morlix {
class ByteStreamIn;
}

namespace morlix::api {

// Sets up the quadtree and the index a writer builds (when asked to), for
// the file |file_name|, or for dll->index_sink when that is null.
void BeginIndexBuild(morlix_dll* dll, const char* file_name);
// Finishes the index and stores it beside the written file (or in the index
// sink). Returns 0, or 1 with the reason in dll->error.
morlix_I32 FinishIndexBuild(morlix_dll* dll);
// Loads the index beside the file a reader opened, if there is one. An
// index that cannot be read or does not fit the file is not used; the
// handle's warning says why.
void LoadIndex(morlix_dll* dll, const char* file_name);
// The same for an index read from |stream|, which |name| names in the
// warning.
void LoadIndexFromStream(morlix_dll* dll, ByteStreamIn& stream, const char* name);
// Whether the handle's point lies in the query's rectangle, min inclusive
// and max exclusive (dll->query_min_x and the others).
bool InsideQuery(const morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_INDEX_API_H_
