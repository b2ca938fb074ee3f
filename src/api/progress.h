// Reporting a reader's or writer's progress to the caller's function, and
// cancelling when it asks to stop.
#ifndef MORLIX_API_PROGRESS_H_
#define MORLIX_API_PROGRESS_H_

#include "api/handle.h"

namespace morlix::api {

// Sets where the open reader or writer reports first (after opening or
// seeking, or when the function changes). A writer reports every
// |writer_step| points.
void StartProgress(morlix_dll* dll, morlix_I64 writer_step = 0);
// Whether the points done have reached the next report. Asked after every
// point, so the test is inline.
inline bool ProgressDue(const morlix_dll* dll) { return dll->points_done >= dll->progress_at; }
// After the point count, progress_at, compatibility mode, the reader or the
// writer changed: the next point is read or written the full way.
inline void ClearQuietPoints(morlix_dll* dll) { dll->quiet_points_until = 0; }
// Reports the points done; returns 0, or 1 when the caller stopped: the
// reader or writer is then cancelled and the error is "cancelled". A
// writer's last report comes from FinishWritingProgress.
morlix_I32 ReportProgress(morlix_dll* dll);
// The end of a query: reports the reader's total once.
morlix_I32 ReportQueryDone(morlix_dll* dll);
// The writer's report of its end, at closing; 0 or 1 as above.
morlix_I32 FinishWritingProgress(morlix_dll* dll);
// Closes after a cancellation succeed once; true when this close is one.
bool TakeCancellation(morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_PROGRESS_H_
