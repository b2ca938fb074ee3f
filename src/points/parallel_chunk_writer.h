// Codes the chunks of a point writer on worker threads. The caller's thread
// stages each chunk's points; a worker codes the chunk with coders of its
// own into a buffer of its own; the coded chunks reach the output in the
// order of their points, through a queue of at most two chunks per worker,
// so the bytes are those of one thread.
#ifndef MORLIX_POINTS_PARALLEL_CHUNK_WRITER_H_
#define MORLIX_POINTS_PARALLEL_CHUNK_WRITER_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "points/item_places.h"
#include "types.h"

namespace morlix {

class LASwritePoint;
class Morlix;
class WorkerPool;

// Where the coded chunks go, in order: the point writer's stream and table.
class CodedChunkSink {
 public:
  virtual ~CodedChunkSink() = default;
  // False when the output refused the bytes or the table could not grow.
  virtual bool write_coded_chunk(const U8* bytes, size_t size, U32 points) = 0;
};

class ParallelChunkWriter {
 public:
  // |config| is only read here.
  ParallelChunkWriter(U32 threads, const Morlix& config);
  ~ParallelChunkWriter();
  ParallelChunkWriter(const ParallelChunkWriter&) = delete;
  ParallelChunkWriter& operator=(const ParallelChunkWriter&) = delete;

  // False when the workers' coders could not be set up.
  bool ready() const { return ready_; }
  // Whether chunks of |chunk_size| points are small enough to stage.
  static bool can_stage(U32 chunk_size, const Morlix& config);
  // Adds a point to the open chunk.
  void add_point(const U8* const* item_pointers);
  // Whether points are staged as their LAS point records.
  bool stages_records() const { return places_.is_record(); }
  // Adds |count| LAS point records to the open chunk; only when
  // stages_records().
  void add_records(const U8* records, U32 count);
  // Hands the open chunk to a worker; when the queue is full, the oldest
  // chunk goes to |sink| first. False when |sink| refused a chunk or a
  // worker could not code one.
  bool close_chunk(CodedChunkSink& sink);
  // Every chunk handed in goes to |sink|.
  bool flush(CodedChunkSink& sink);

  // For tests: asked on the worker's thread before each chunk is coded, with
  // the chunk's number in the order handed in (from 0 for each writer); true
  // fails that chunk's coding as a failed allocation would. Null (the
  // default) codes every chunk.
  using CodingFailure = bool (*)(U64 chunk);
  static void fail_coding_for_tests(CodingFailure failure);

 private:
  struct Job;
  void code(Job& job, U32 worker);
  bool write_oldest(CodedChunkSink& sink);

  std::unique_ptr<Morlix> config_;
  ItemPlaces places_;
  std::vector<std::unique_ptr<LASwritePoint>> coders_;  // one per worker, set up by it
  bool ready_ = false;
  size_t queue_limit_;
  U64 chunks_handed_in_ = 0;
  bool failed_ = false;  // a chunk was not written: none after it is
  std::unique_ptr<Job> open_;
  std::deque<std::unique_ptr<Job>> queued_;
  std::vector<std::unique_ptr<Job>> spare_;  // finished jobs, reused for their buffers
  std::mutex mutex_;
  std::condition_variable coded_;
  std::unique_ptr<WorkerPool> pool_;  // last: joined first
};

}  // namespace morlix

#endif  // MORLIX_POINTS_PARALLEL_CHUNK_WRITER_H_
