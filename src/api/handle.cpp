// Handle life cycle, messages and version.
#include "api/handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/guard.h"
#include "api/organised.h"
#include "index/las_index.h"  // IWYU pragma: keep
#include "las/header_memory.h"
#include "las/las_attributer.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "points/worker_pool.h"
#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "stream/memory_sink.h"
#include "stream/memory_source.h"
#include "version.h"

// Sets up, empties and frees the handle record, and answers the calls that need no file: version,
// messages, thread count. ResetToDefaults only overwrites and ReleaseOwned only frees, so
// construction runs the first, destruction the second, and morlix_clean both, releasing before
// resetting. Cleaning is refused while a reader or writer is open, whereas morlix_destroy deletes
// the handle whatever clean answered. The thread count is stored as given and turned into a usable
// number when ThreadsOf is asked.
morlix_dll::morlix_dll() { morlix::api::ResetToDefaults(this); }

// After a successful clean this runs on a record already reset, where the raw pointers are null
// and the containers empty, so the second release has nothing to free.
morlix_dll::~morlix_dll() { morlix::api::ReleaseOwned(this); }

namespace morlix::api {

void ReleaseOwned(morlix_dll* dll) {
  ReleaseHeaderData(&dll->header);
  delete[] dll->point.extra_bytes;
  dll->point.extra_bytes = nullptr;
  // Frees the array of pointers alone; the items lie inside |point| and are not owned here.
  delete[] dll->point_items;
  dll->point_items = nullptr;
  // A file stream hands what it holds to the file as it goes.
  dll->input_stream.reset();
  dll->output_stream.reset();
  if (dll->file) {
    // The null afterwards keeps a second release from closing the same file twice.
    fclose(dll->file);
    dll->file = nullptr;
  }
  // The memory blocks go after the streams, so they outlive whatever was reading or writing
  // through them.
  dll->memory_source.reset();
  dll->memory_index_source.reset();
  dll->memory_sink.reset();
  // An empty sink marks a writer without caller-supplied output, so the next writer must not find
  // the previous caller's functions here.
  dll->output_sink = morlix::ByteSink();
  dll->index_sink = morlix::ByteSink();
  dll->output_file_name.clear();
  dll->attributer.reset();
  dll->spatial_index.reset();
  // Comes from strdup, hence free and not delete[]; free accepts null when no name was set.
  free(dll->index_file_name);
  dll->index_file_name = nullptr;
  dll->inventory.reset();
  dll->organised_writing.reset();
  dll->organised_reading.reset();
  for (morlix_U8* buffer : dll->handed_out_buffers) free(buffer);
  dll->handed_out_buffers.clear();
}

// Frees nothing: run on a handle in use, it would lose the raw pointers it overwrites, so
// ReleaseOwned goes first. The raw fields of morlix_dll have no initialisers and get their first
// values here, so a new one needs a line here too.
void ResetToDefaults(morlix_dll* dll) {
  memset(&dll->header, 0, sizeof(dll->header));
  dll->points_done = 0;
  dll->points_total = 0;
  memset(&dll->point, 0, sizeof(dll->point));
  dll->point_items = nullptr;
  dll->file = nullptr;
  memset(dll->error, 0, sizeof(dll->error));
  memset(dll->warning, 0, sizeof(dll->warning));
  dll->query_min_x = dll->query_min_y = dll->query_max_x = dll->query_max_y = 0.0;
  dll->index_file_name = nullptr;
  dll->create_index = 0;
  dll->append_index = 0;
  dll->exploit_index = 0;
  dll->selective_layers = 0xFFFFFFFFu;
  dll->preserve_generating_software = 0;
  dll->request_native_extension = 1;
  dll->request_compatibility_mode = 0;
  dll->compatibility_mode = 0;
  dll->chunk_size = 50000;
  dll->threads = 1;
  dll->write_chunk_checksums = 1;
  dll->header_written = 0;
  dll->progress = nullptr;
  dll->progress_user = nullptr;
  dll->progress_at = INT64_MAX;
  // With points_done also 0, the test "below this" fails for the first point, which therefore goes
  // the full way and sets the real limit.
  dll->quiet_points_until = 0;
  dll->progress_step = 0;
  dll->progress_ended = false;
  dll->cancelled = false;
  // No compatibility attribute is known: -1, since 0 is a valid offset.
  dll->scan_angle_start = dll->extended_returns_start = dll->classification_start = -1;
  dll->flags_and_channel_start = dll->nir_band_start = -1;

  morlix_header_struct& h = dll->header;
  h.version_major = 1;
  h.version_minor = 2;
  FillSoftwareText(h.generating_software);
  // The LAS 1.2 header takes 227 bytes, and without VLRs or user data the points start right
  // behind it. Record length 28 belongs to point format 1; the two must change together.
  h.header_size = 227;
  h.offset_to_point_data = 227;
  h.point_data_format = 1;
  h.point_data_record_length = 28;
  h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.01;
}

morlix_U32 ThreadsOf(const morlix_dll* dll) {
  const morlix_U32 threads = dll->threads == 0 ? morlix::WorkerPool::all_cores() : dll->threads;
  // The cap applies to the core count as well as to a number the caller chose.
  return std::min(threads, morlix::WorkerPool::kMostThreads);
}

}  // namespace morlix::api

using morlix::api::Guarded;

MORLIX_API morlix_I32 morlix_get_version(morlix_U8* version_major, morlix_U8* version_minor,
                                         morlix_U16* version_revision, morlix_U32* version_build) {
  // Tested before the first assignment, so a refused call leaves the other outputs untouched.
  if (!version_major || !version_minor || !version_revision || !version_build) return 1;
  *version_major = morlix::kVersionMajor;
  *version_minor = morlix::kVersionMinor;
  *version_revision = morlix::kVersionRevision;
  *version_build = morlix::kVersionBuild;
  return 0;
}

// On failure |*pointer| keeps its old value, and with no handle there is no message to ask for.
MORLIX_API morlix_I32 morlix_create(morlix_POINTER* pointer) {
  if (pointer == nullptr) return 1;
  try {
    *pointer = new morlix_dll();
    return 0;
  } catch (...) {
    return 1;
  }
}

// Does not go through Guarded and Succeed, since Succeed would empty the very message being asked
// for. The caller gets the handle's own buffer: later calls change its text, and destroying the
// handle ends it.
MORLIX_API morlix_I32 morlix_get_error(morlix_POINTER pointer, morlix_CHAR** error) {
  if (pointer == nullptr || error == nullptr) return 1;
  *error = static_cast<morlix_dll*>(pointer)->error;
  return 0;
}

// Like morlix_get_error, this lends the handle's own buffer. Succeed empties the error alone, so a
// warning outlasts calls that merely succeed.
MORLIX_API morlix_I32 morlix_get_warning(morlix_POINTER pointer, morlix_CHAR** warning) {
  if (pointer == nullptr || warning == nullptr) return 1;
  *warning = static_cast<morlix_dll*>(pointer)->warning;
  return 0;
}

MORLIX_API morlix_I32 morlix_clean(morlix_POINTER pointer) {
  static const morlix::api::StateRule kRule{"cannot clean while reader is open.",
                                            "cannot clean while writer is open.", false};
  return Guarded(pointer, "morlix_clean", {}, kRule, [](morlix_dll* dll) {
    // Releasing must come first, as the reset nulls the pointers. The options set by the caller go
    // back to their defaults too, the thread count among them.
    morlix::api::ReleaseOwned(dll);
    morlix::api::ResetToDefaults(dll);
    return 0;  // both messages were emptied by the reset
  });
}

// The handle is gone even when the result is 1, as after a refused clean, so the caller must not
// use it again or ask it for the message.
MORLIX_API morlix_I32 morlix_destroy(morlix_POINTER pointer) {
  if (pointer == nullptr) return 1;
  const morlix_I32 result = morlix_clean(pointer);
  delete static_cast<morlix_dll*>(pointer);  // releases whatever clean refused to
  return result;
}

MORLIX_API morlix_I32 morlix_set_threads(morlix_POINTER pointer, morlix_U32 threads) {
  return Guarded(pointer, "morlix_set_threads", {}, morlix::api::kIdleOnly, [&](morlix_dll* dll) {
    // Any number is accepted; 0 is kept as 0 and resolved by ThreadsOf.
    dll->threads = threads;
    return morlix::api::Succeed(dll);
  });
}
