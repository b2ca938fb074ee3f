// Building and using the spatial index through the handle.
#include "api/index_api.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/guard.h"
#include "api/organised.h"
#include "api/point_messages.h"
#include "api/point_writing.h"
#include "api/progress.h"
#include "index/las_index.h"
#include "index/las_quadtree.h"
#include "las/las_compatibility.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_out_sink.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::kIdleOnly;
using morlix::api::StateRule;
using morlix::api::Succeed;
using morlix::api::Warn;

namespace morlix::api {

namespace {

// Cells of 100 units and runs joined across gaps of up to 1000 points.
constexpr F32 kCellSize = 100.0f;
constexpr I32 kMaxJoinGap = 1000;
// Sparse cells are merged until they hold 100000 points; runs are limited
// to 20 per cell on average.
constexpr U32 kMinimumPoints = 100000;
constexpr I32 kMaximumIntervals = -20;

// Lets the index move the point reader from run to run.
class ReaderSeeker : public PointSeeker {
 public:
  explicit ReaderSeeker(LASreadPoint* reader) : reader_(reader) {}
  bool seek(U32 current, U32 target) override { return reader_->seek(current, target); }

 private:
  LASreadPoint* reader_;
};

}  // namespace

void BeginIndexBuild(morlix_dll* dll, const char* file_name) {
  const morlix_header_struct& h = dll->header;
  auto quadtree = std::make_unique<LASquadtree>();
  if (!quadtree->setup_from_bounds(h.min_x, h.max_x, h.min_y, h.max_y, kCellSize)) {
    // An index over an empty box would call every rectangle empty.
    Warn(dll, "no spatial index is built: the header's bounding box cannot be divided into cells");
    return;
  }
  dll->spatial_index = std::make_unique<LASindex>();
  dll->spatial_index->begin_build(std::move(quadtree), kMaxJoinGap);
  free(dll->index_file_name);
  dll->index_file_name = nullptr;
  if (file_name == nullptr) return;  // the index goes to dll->index_sink
  dll->index_file_name = strdup(file_name);
  if (dll->index_file_name == nullptr) throw std::bad_alloc();
}

namespace {

bool SaveIndex(morlix_dll* dll) {
  if (dll->index_file_name) {
    if (dll->spatial_index->save_for(dll->index_file_name)) return true;
    Fail(dll, "writing LAX file to '%s'", dll->index_file_name);
    return false;
  }
  ByteStreamOutSinkLE stream(dll->index_sink);
  if (dll->spatial_index->write_stream(stream) && stream.flush()) return true;
  Fail(dll, "writing the spatial index to the index sink%s%s", stream.failure() ? ": " : "",
       stream.failure() ? stream.failure() : "");
  return false;
}

}  // namespace

morlix_I32 FinishIndexBuild(morlix_dll* dll) {
  bool saved = true;
  if (const U32 outside = dll->spatial_index->points_outside()) {
    // Queries would miss those points; an index that is not there is better
    // than one that is wrong (and a stale one beside the file would be too).
    Warn(dll, "no spatial index is written: %u points lie outside the header's bounding box", outside);
    if (dll->index_file_name) remove(LASindex::index_file_name(dll->index_file_name).c_str());
  } else {
    dll->spatial_index->finish_build(kMinimumPoints, kMaximumIntervals, false);
    saved = SaveIndex(dll);
  }
  free(dll->index_file_name);
  dll->index_file_name = nullptr;
  dll->spatial_index.reset();
  return saved ? 0 : 1;
}

namespace {

// Keeps the index just read when it fits the file; |name| says which index
// a warning is about.
void KeepIndexThatFits(morlix_dll* dll, bool loaded, const char* name) {
  LASindex& index = *dll->spatial_index;
  const morlix_header_struct& h = dll->header;
  if (loaded && index.fits(LASindexedFile{dll->points_total, h.min_x, h.max_x, h.min_y, h.max_y})) return;
  // Without the index, queries read every point and still find them all.
  if (!index.refusal().empty()) Warn(dll, "%s is not used: %s", name, index.refusal().c_str());
  dll->spatial_index.reset();
}

}  // namespace

void LoadIndex(morlix_dll* dll, const char* file_name) {
  dll->spatial_index = std::make_unique<LASindex>();
  // Runs must stay below the point count so that the reader never seeks
  // past the last point.
  const bool loaded = dll->spatial_index->load_for(file_name, dll->points_total);
  const std::string name = "spatial index '" + LASindex::index_file_name(file_name) + "'";
  KeepIndexThatFits(dll, loaded, name.c_str());
}

void LoadIndexFromStream(morlix_dll* dll, ByteStreamIn& stream, const char* name) {
  dll->spatial_index = std::make_unique<LASindex>();
  const bool loaded = dll->spatial_index->read_stream(stream, dll->points_total);
  KeepIndexThatFits(dll, loaded, name);
}

}  // namespace morlix::api

bool morlix::api::InsideQuery(const morlix_dll* dll) {
  const morlix_header_struct& h = dll->header;
  const double x = dll->point.X * h.x_scale_factor + h.x_offset;
  const double y = dll->point.Y * h.y_scale_factor + h.y_offset;
  return dll->query_min_x <= x && x < dll->query_max_x && dll->query_min_y <= y && y < dll->query_max_y;
}

namespace {

using morlix::api::InsideQuery;

// A failed read, with the point reader's reason.
morlix_I32 FailRead(morlix_dll* dll) { return morlix::api::FailReadingPoint(dll, dll->point_reader->error()); }

// A point read in compatibility mode gets back its LAS 1.4 fields, as from
// morlix_read_point: the header already describes the LAS 1.4 format.
void RestoreRead(morlix_dll* dll) {
  if (dll->compatibility_mode) morlix::restore_point_on_reading(dll);
}

// Hands out the point just read, which lies inside the query rectangle.
morlix_I32 DeliverInside(morlix_dll* dll, morlix_BOOL* is_done) {
  RestoreRead(dll);
  *is_done = 0;
  if (morlix::api::ProgressDue(dll) && morlix::api::ReportProgress(dll)) return 1;
  return Succeed(dll);
}

}  // namespace

MORLIX_API morlix_I32 morlix_create_spatial_index(morlix_POINTER pointer, const morlix_BOOL create,
                                                  const morlix_BOOL append) {
  return Guarded(pointer, "morlix_create_spatial_index", {}, kIdleOnly, [&](morlix_dll* dll) {
    if (append) return Fail(dll, "appending of spatial index not (yet) supported in this version");
    dll->create_index = create != 0;
    dll->append_index = 0;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_exploit_spatial_index(morlix_POINTER pointer, const morlix_BOOL exploit) {
  return Guarded(pointer, "morlix_exploit_spatial_index", {}, kIdleOnly, [&](morlix_dll* dll) {
    dll->exploit_index = exploit != 0;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_write_indexed_point(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_write_indexed_point", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_writer) return Fail(dll, "writing point before writer was opened");
    // A file writer whose bounds could not be divided into cells (it
    // warned) writes the point without indexing it. A stream writer never
    // builds an index, whatever was requested.
    if (!dll->spatial_index && !(dll->create_index && (dll->file || dll->index_sink.write))) {
      return Fail(dll, "writing indexed point without a spatial index being built");
    }
    if (morlix::api::WriteHandlePoint(dll)) return 1;
    const morlix_header_struct& h = dll->header;
    if (dll->spatial_index) {
      dll->spatial_index->add_point(dll->point.X * h.x_scale_factor + h.x_offset,
                                    dll->point.Y * h.y_scale_factor + h.y_offset,
                                    static_cast<morlix_U32>(dll->points_done));
    }
    dll->points_done++;
    if (morlix::api::ProgressDue(dll) && morlix::api::ReportProgress(dll)) return 1;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_has_spatial_index(morlix_POINTER pointer, morlix_BOOL* is_indexed,
                                               morlix_BOOL* is_appended) {
  return Guarded(pointer, "morlix_have_spatial_index", {{is_indexed, "morlix_BOOL pointer 'is_indexed' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (!dll->point_reader) return Fail(dll, "reader is not open");
                   if (!dll->exploit_index) {
                     return Fail(dll, "exploiting of spatial indexing not enabled before opening reader");
                   }
                   *is_indexed = dll->spatial_index != nullptr;
                   if (is_appended) *is_appended = 0;
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_inside_rectangle(morlix_POINTER pointer, morlix_F64 min_x, morlix_F64 min_y,
                                              morlix_F64 max_x, morlix_F64 max_y, morlix_BOOL* is_empty) {
  // An open writer means no reader: "reader is not open" says it first.
  return Guarded(pointer, "morlix_inside_rectangle", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_reader) return Fail(dll, "reader is not open");
    if (is_empty == nullptr) return Fail(dll, "morlix_BOOL pointer 'is_empty' is zero");
    if (!dll->exploit_index) return Fail(dll, "exploiting of spatial indexing not enabled before opening reader");
    dll->query_min_x = min_x;
    dll->query_min_y = min_y;
    dll->query_max_x = max_x;
    dll->query_max_y = max_y;
    // The rectangle replaces an organised query, which the block reads
    // would otherwise go on with.
    if (dll->organised_reading) dll->organised_reading->query_set = false;
    if (dll->spatial_index) {
      *is_empty = !dll->spatial_index->query_rectangle(min_x, min_y, max_x, max_y);
    } else {
      const morlix_header_struct& h = dll->header;
      *is_empty = max_x < h.min_x || max_y < h.min_y || min_x > h.max_x || min_y > h.max_y;
      // Without an index the query reads every point from the first one on,
      // wherever earlier reads and queries left the reader.
      if (dll->points_done != 0) {
        const morlix_U32 current = static_cast<morlix_U32>(std::min<morlix_I64>(dll->points_done, UINT32_MAX));
        if (!dll->point_reader->seek(current, 0)) {
          return Fail(dll, "seeking from index %lld to the first point for a new rectangle query",
                      static_cast<long long>(dll->points_done));
        }
        dll->points_done = 0;
      }
    }
    morlix::api::StartProgress(dll);  // a new query reports its own end
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_read_inside_point(morlix_POINTER pointer, morlix_BOOL* is_done) {
  return Guarded(pointer, "morlix_read_inside_point", {{is_done, "morlix_BOOL pointer 'is_done' is zero"}}, kAnyState,
                 [&](morlix_dll* dll) {
                   if (!dll->point_reader) return Fail(dll, "reading point before reader was opened");
                   *is_done = 1;
                   if (dll->spatial_index) {
                     morlix::api::ReaderSeeker seeker(dll->point_reader.get());
                     while (dll->spatial_index->advance(seeker, dll->points_done)) {
                       // advance() has moved the reader to the next indexed point.
                       if (!dll->point_reader->read(dll->point_items)) return FailRead(dll);
                       dll->points_done++;
                       if (InsideQuery(dll)) return DeliverInside(dll, is_done);
                     }
                     if (dll->spatial_index->seek_failed()) {
                       return Fail(dll, "seeking to the next indexed point of a file with %lld points",
                                   static_cast<long long>(dll->points_total));
                     }
                     return morlix::api::ReportQueryDone(dll) ? 1 : Succeed(dll);
                   }
                   while (dll->points_done < dll->points_total) {
                     if (!dll->point_reader->read(dll->point_items)) return FailRead(dll);
                     dll->points_done++;
                     if (InsideQuery(dll)) return DeliverInside(dll, is_done);
                   }
                   return morlix::api::ReportQueryDone(dll) ? 1 : Succeed(dll);
                 });
}
