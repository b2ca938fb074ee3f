// Progress reports and cancellation.
#include "api/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api/guard.h"
#include "api/opening.h"
#include "codecs/las_item.h"
#include "index/las_index.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_out.h"
#include "stream/memory_sink.h"

namespace morlix::api {

namespace {

// For a writer this is the first multiple of the step above the points done: with a step of 1000,
// both 2000 and 2999 give 3000, and 3000 gives 4000. A reader reports at chunk ends instead, and
// INT64_MAX stands for no further report.
morlix_I64 NextReport(const morlix_dll* dll) {
  const morlix_I64 done = dll->points_done;
  if (dll->point_writer) {
    const morlix_I64 step = dll->progress_step > 0 ? dll->progress_step : CHUNK_SIZE_DEFAULT;
    return (done / step + 1) * step;
  }
  if (!dll->point_reader || done >= dll->points_total) return INT64_MAX;
  const U64 chunk_end = dll->point_reader->chunk_end_after(static_cast<U64>(done));
  // The last point reports the total, wherever its chunk ends.
  return static_cast<morlix_I64>(std::min<U64>(chunk_end, static_cast<U64>(dll->points_total)));
}

// Throws away everything the writer wrote: its file, memory block or the
// caller's sink, and the index it was building.
void AbandonWriter(morlix_dll* dll) {
  // Noted before the release, so that the answer does not depend on what the release leaves in the
  // handle.
  const bool wrote_a_file = dll->file != nullptr;
  ReleaseUnfinishedWriter(dll);
  if (wrote_a_file) remove(dll->output_file_name.c_str());
  if (dll->output_sink.discard) dll->output_sink.discard(dll->output_sink.user);
  dll->memory_sink.reset();
}

// Leaves the cancelled flag for TakeCancellation, and moves progress_at out of reach so that
// ProgressDue stays false.
morlix_I32 Cancel(morlix_dll* dll) {
  if (dll->point_writer) {
    AbandonWriter(dll);
  } else {
    ReleaseReader(dll);
  }
  ClearQuietPoints(dll);
  dll->progress_at = INT64_MAX;
  dll->cancelled = true;
  return Fail(dll, "cancelled");
}

// The caller's function returns nonzero to go on; zero cancels.
morlix_I32 Report(morlix_dll* dll, morlix_I64 done, morlix_I64 total) {
  if (dll->progress(dll->progress_user, done, total)) return 0;
  return Cancel(dll);
}

}  // namespace

void StartProgress(morlix_dll* dll, morlix_I64 writer_step) {
  // A step of 0 keeps the earlier one, as when morlix_set_progress changes the function midway.
  if (writer_step > 0) dll->progress_step = writer_step;
  dll->progress_ended = false;
  ClearQuietPoints(dll);
  dll->progress_at = dll->progress ? NextReport(dll) : INT64_MAX;
}

morlix_I32 ReportProgress(morlix_dll* dll) {
  const morlix_I64 done = dll->points_done;
  const morlix_I64 total = dll->points_total;
  ClearQuietPoints(dll);
  // Must come before Report, since a cancellation there sets progress_at to INT64_MAX, which a
  // later update would overwrite.
  dll->progress_at = NextReport(dll);
  if (dll->point_writer) {
    if (done == total) return 0;  // closing reports the end
    // A total that the count has passed is reported as -1: 3000 points done of 2000 gives (3000,
    // -1).
    return Report(dll, done, total > done ? total : -1);
  }
  if (done >= total) {
    // ReportQueryDone shares this flag, so the end is reported once whichever comes first.
    if (dll->progress_ended) return 0;
    dll->progress_ended = true;
    return Report(dll, total, total);
  }
  return Report(dll, done, total);
}

morlix_I32 ReportQueryDone(morlix_dll* dll) {
  if (!dll->progress || dll->progress_ended) return 0;
  dll->progress_ended = true;
  ClearQuietPoints(dll);
  dll->progress_at = INT64_MAX;
  return Report(dll, dll->points_total, dll->points_total);
}

morlix_I32 FinishWritingProgress(morlix_dll* dll) {
  if (!dll->progress) return 0;
  // The points done serve as the total too, so the last report is complete whatever total was
  // announced.
  return Report(dll, dll->points_done, dll->points_done);
}

bool TakeCancellation(morlix_dll* dll) {
  const bool cancelled = dll->cancelled;
  dll->cancelled = false;
  return cancelled;
}

}  // namespace morlix::api

MORLIX_API morlix_I32 morlix_set_progress(morlix_POINTER pointer, morlix_progress_function progress, void* user) {
  return morlix::api::Guarded(pointer, "morlix_set_progress", {}, morlix::api::kAnyState, [&](morlix_dll* dll) {
    dll->progress = progress;
    dll->progress_user = user;
    morlix::api::StartProgress(dll);
    return morlix::api::Succeed(dll);
  });
}
