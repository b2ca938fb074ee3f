// The record behind the opaque handle: everything needed while one file is
// written or read, the options set before opening, and the two messages.
// What the LAS container works on is its base, LAShandle.
#ifndef MORLIX_API_HANDLE_H_
#define MORLIX_API_HANDLE_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "las/las_handle.h"
#include "morlix.h"
#include "stream/byte_source.h"
#include "types.h"

namespace morlix {
class ByteStreamIn;
class ByteStreamOut;
class LASreadPoint;
class LASwritePoint;
class LASindex;
class MemorySink;
class MemorySource;
namespace api {
struct OrganisedWriting;
struct OrganisedReading;
}  // namespace api
}  // namespace morlix

// Running tally of counts and bounds that closing writes into the header.
// The counts are 64-bit: LAS 1.4 counts more points than 32 bits hold.
struct morlix_inventory {
  morlix_U64 number_of_point_records = 0;
  morlix_U64 number_of_points_by_return[16] = {};
  morlix_I32 max_X = 0, min_X = 0, max_Y = 0, min_Y = 0, max_Z = 0, min_Z = 0;
  morlix_BOOL first_point = 1;
};

struct morlix_dll : morlix::LAShandle {
  morlix_I64 points_done;
  morlix_I64 points_total;
  morlix_U8** point_items;  // new[]; one pointer per item into |point|
  FILE* file;
  std::unique_ptr<morlix::ByteStreamIn> input_stream;
  std::unique_ptr<morlix::LASreadPoint> point_reader;
  std::unique_ptr<morlix::ByteStreamOut> output_stream;
  std::unique_ptr<morlix::LASwritePoint> point_writer;
  std::unique_ptr<morlix::LASindex> spatial_index;
  morlix_F64 query_min_x, query_min_y, query_max_x, query_max_y;
  char* index_file_name;  // strdup'ed
  morlix_BOOL create_index;
  morlix_BOOL append_index;
  morlix_BOOL exploit_index;
  morlix_U32 selective_layers;
  morlix_U32 chunk_size;
  morlix_U32 threads;  // for the next reader or writer; 0 = every core
  morlix_BOOL write_chunk_checksums;
  morlix_BOOL header_written;  // by the open writer
  std::unique_ptr<morlix_inventory> inventory;
  std::vector<morlix_U8*> handed_out_buffers;  // malloc'ed
  // Caller-supplied I/O: the blocks a memory reader reads, the block a
  // memory writer writes (until the caller takes it), and the caller's
  // sinks of the open writer (write is null for other writers).
  std::unique_ptr<morlix::MemorySource> memory_source;
  std::unique_ptr<morlix::MemorySource> memory_index_source;
  std::unique_ptr<morlix::MemorySink> memory_sink;
  morlix::ByteSink output_sink;
  morlix::ByteSink index_sink;
  std::string output_file_name;  // of the open file writer, removed when it is cancelled
  // Progress: the caller's function, the point count at which it is called
  // next (INT64_MAX when never), the step of a writer's calls, whether the
  // end was reported, and whether the last reader or writer was cancelled.
  morlix_progress_function progress;
  void* progress_user;
  morlix_I64 progress_at;
  // Points may be read or written without the checks that follow a point
  // (the last one, progress, compatibility mode) while points_done is below
  // this: for a reader the least of the point count and progress_at, for a
  // writer progress_at, less one. Reading or writing a point the full way
  // sets it; whatever changes those figures, the reader or the writer
  // clears it (ClearQuietPoints).
  morlix_I64 quiet_points_until;
  morlix_I64 progress_step;
  bool progress_ended;
  bool cancelled;
  // Organised files: the nodes the next or open writer has ended, and the
  // open reader's hierarchy and query once asked for.
  std::unique_ptr<morlix::api::OrganisedWriting> organised_writing;
  std::unique_ptr<morlix::api::OrganisedReading> organised_reading;

  morlix_dll();
  ~morlix_dll();
  morlix_dll(const morlix_dll&) = delete;
  morlix_dll& operator=(const morlix_dll&) = delete;
};

namespace morlix::api {

// Releases everything the handle owns, in the documented order.
void ReleaseOwned(morlix_dll* dll);
// Zeroes the record and sets the defaults of a new handle.
void ResetToDefaults(morlix_dll* dll);

// The threads the handle's next reader or writer codes on: 0 means every core.
morlix_U32 ThreadsOf(const morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_HANDLE_H_
