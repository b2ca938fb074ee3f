// The failure messages of reading and writing one point, shared by the
// plain and the spatial-index read and write functions.
#ifndef MORLIX_API_POINT_MESSAGES_H_
#define MORLIX_API_POINT_MESSAGES_H_

#include "api/handle.h"
#include "points/las_read_point.h"
#include "stream/bytestream_out.h"

namespace morlix::api {

// "reading point <done> of <total> total points"; a |reason| that is not
// null becomes the handle's warning. Returns 1.
morlix_I32 FailReadingPoint(morlix_dll* dll, const char* reason);
// The point reader's failure to read the next point: its reason, and the
// points it skips when it resumes after a corrupt chunk. Returns 1.
morlix_I32 FailReadingFromReader(morlix_dll* dll);
// The point reader's warnings (a missing or damaged chunk table) become the
// handle's warning. Asked after every point read, so the test is inline.
void ForwardNewReaderWarning(morlix_dll* dll, const char* warning);
inline void ForwardReaderWarning(morlix_dll* dll) {
  if (const char* warning = dll->point_reader->take_new_warning()) ForwardNewReaderWarning(dll, warning);
}
// "writing point <done> of <total> total points", followed by " (<reason>)"
// when the output stream refused bytes for a reason the system named.
// Returns 1.
morlix_I32 FailWritingPoint(morlix_dll* dll);
// "done of LASwritePoint failed", with the output stream's reason as above.
morlix_I32 FailFinishingPoints(morlix_dll* dll);
// True once the output stream has refused bytes. Asked after every point
// written, so the test is inline.
inline bool OutputRefused(const morlix_dll* dll) { return dll->output_stream && dll->output_stream->failure(); }
// The system's reason for the refusal; null when none is known.
const char* OutputFailureReason(const morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_POINT_MESSAGES_H_
