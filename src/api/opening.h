// The steps of opening a reader or a writer that follow making its stream,
// shared by the openers on files, standard library streams and the caller's
// sources and sinks.
#ifndef MORLIX_API_OPENING_H_
#define MORLIX_API_OPENING_H_

#include "api/handle.h"

namespace morlix::api {

// Reads the header from dll->input_stream, binds the items and sets up the
// point reader. Returns 0, or 1 with the reason in dll->error.
morlix_I32 FinishOpeningReader(morlix_dll* dll, morlix_BOOL* is_compressed);
// Checks and writes the header (when |write_header|) to dll->output_stream
// and sets up the point writer. Returns 0, or 1 with the reason in
// dll->error.
morlix_I32 StartWriting(morlix_dll* dll, bool compress, bool write_header);
// Releases the point reader, the item bindings, the input and the index,
// and closes the file the reader opened.
void ReleaseReader(morlix_dll* dll);
// Lets go of a writer whose points could not be finished: no index, no
// counts; its file is closed as it stands (for the caller to remove).
void ReleaseUnfinishedWriter(morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_OPENING_H_
