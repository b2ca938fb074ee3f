#include "api/point_messages.h"

#include "api/guard.h"
#include "stream/bytestream_out.h"

namespace morlix::api {

morlix_I32 FailReadingPoint(morlix_dll* dll, const char* reason) {
  // Callers match the error text; the reason goes to the warning.
  if (reason) Warn(dll, "%s", reason);
  return Fail(dll, "reading point %lld of %lld total points", static_cast<long long>(dll->points_done),
              static_cast<long long>(dll->points_total));
}

bool OutputRefused(const morlix_dll* dll) { return dll->output_stream && dll->output_stream->failure(); }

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
