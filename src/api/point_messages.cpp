#include "api/point_messages.h"

#include "api/guard.h"

namespace morlix::api {

morlix_I32 FailReadingPoint(morlix_dll* dll, const char* reason) {
  const long long done = dll->points_done;
  const long long total = dll->points_total;
  if (reason) return Fail(dll, "reading point %lld of %lld total points (%s)", done, total, reason);
  return Fail(dll, "reading point %lld of %lld total points", done, total);
}

morlix_I32 FailWritingPoint(morlix_dll* dll) {
  return Fail(dll, "writing point %lld of %lld total points", static_cast<long long>(dll->points_done),
              static_cast<long long>(dll->points_total));
}

}  // namespace morlix::api
