#include "api/point_messages.h"

#include <algorithm>

#include "api/guard.h"
#include "points/las_read_point.h"
#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"

namespace morlix::api {

morlix_I32 FailReadingPoint(morlix_dll* dll, const char* reason) {
  // Callers match the error text; the reason goes to the warning.
  if (reason) Warn(dll, "%s", reason);
  const long long done = dll->points_done;
  const long long total = dll->points_total;
  // A caller's source that failed is named, as a refusing output is.
  if (const char* failure = dll->input_stream ? dll->input_stream->failure() : nullptr) {
    return Fail(dll, "reading point %lld of %lld total points (%s)", done, total, failure);
  }
  return Fail(dll, "reading point %lld of %lld total points", done, total);
}

morlix_I32 FailReadingFromReader(morlix_dll* dll) {
  // The message is made before points_done moves, so it names the point that failed and not the
  // one where reading resumes.
  const morlix_I32 failed = FailReadingPoint(dll, dll->point_reader->error());
  // The rest of a corrupt chunk is skipped: count from the next chunk, or
  // from the end after the last one.
  const morlix_I64 resumes_at = std::min(dll->point_reader->resumes_at(), dll->points_total);
  // The count only moves forward: with 120 points done, resuming at 500 sets it to 500, while 120
  // or less leaves it.
  if (resumes_at > dll->points_done) dll->points_done = resumes_at;
  return failed;
}

void ForwardNewReaderWarning(morlix_dll* dll, const char* warning) { Warn(dll, "%s", warning); }

const char* OutputFailureReason(const morlix_dll* dll) {
  const char* reason = dll->output_stream ? dll->output_stream->failure() : nullptr;
  return reason && reason[0] != '\0' ? reason : nullptr;
}

morlix_I32 FailWritingPoint(morlix_dll* dll) {
  const long long done = dll->points_done;
  const long long total = dll->points_total;
  if (const char* reason = OutputFailureReason(dll)) {
    return Fail(dll, "writing point %lld of %lld total points (%s)", done, total, reason);
  }
  return Fail(dll, "writing point %lld of %lld total points", done, total);
}

morlix_I32 FailFinishingPoints(morlix_dll* dll) {
  if (const char* reason = OutputFailureReason(dll)) return Fail(dll, "done of LASwritePoint failed (%s)", reason);
  return Fail(dll, "done of LASwritePoint failed");
}

}  // namespace morlix::api
