// Decodes whole chunks of a point reader ahead of the caller on worker
// threads, so that a reader on several threads delivers exactly what it
// delivers on one.
//
// The chunk table gives each chunk's bytes; the caller's thread reads them
// (the stream is never used by two threads), and a worker decodes them with
// a point reader of its own into a buffer of points. A chunk that decodes
// whole and ends where the table says is handed out from memory. Wherever a
// decoding failed, stopped short or ran past its chunk, and for chunks the
// table does not bound, the point reader itself takes over at that point,
// after decoding the chunk's earlier points again, and so gives the errors,
// warnings, recoveries and counts of one thread. At most two chunks per
// worker are buffered ahead.
#ifndef MORLIX_POINTS_CHUNK_PREFETCHER_H_
#define MORLIX_POINTS_CHUNK_PREFETCHER_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "points/item_places.h"
#include "types.h"

namespace morlix {

class LASreadPoint;
class Morlix;
class WorkerPool;

class ChunkPrefetcher {
 public:
  // |owner| reads with |config| (only read here) and |selective|; callers
  // ask for at most |point_count| points.
  ChunkPrefetcher(LASreadPoint& owner, U32 threads, const Morlix& config, U32 selective, U64 point_count);
  ~ChunkPrefetcher();
  ChunkPrefetcher(const ChunkPrefetcher&) = delete;
  ChunkPrefetcher& operator=(const ChunkPrefetcher&) = delete;

  // As LASreadPoint::read() and seek().
  bool read(U8* const* item_pointers) {
    // Most points: the next one of the chunk in memory.
    if (from_memory_ && index_ < job_decoded_) {
      deliver(item_pointers);
      return true;
    }
    return read_beyond_memory(item_pointers);
  }
  bool seek(U32 current, U32 target);
  // Copies up to |max| points of the chunk in memory into |records| as LAS
  // point records (see ItemPlaces::records_of); returns how many. 0 when
  // read() must deliver the next point.
  U32 read_records(U8* records, U32 max);
  // Whether read_records() can deliver this reader's points.
  bool makes_records() const { return places_.makes_records(); }
  // Whether the next point comes from a decoded chunk in memory.
  bool serving_from_memory() const { return from_memory_; }
  // Serving from memory, with every point decoded there handed out: the
  // chunk, its points handed out and the bytes they took. False otherwise,
  // with the reader itself at the point handed out last when serving from
  // memory.
  bool memory_position(U32* chunk, U32* points, I64* used);
  // Points handed out from chunks the workers decoded; the rest the reader
  // decoded itself.
  U64 points_from_workers() const { return points_from_workers_; }

 private:
  struct Job;

  U32 full_count(U32 chunk) const;
  U64 first_point(U32 chunk) const;
  bool can_decode_ahead(U32 chunk) const;
  std::shared_ptr<Job> take(U32 chunk);
  std::shared_ptr<Job> fresh_job();
  void retire(std::shared_ptr<Job> job);
  void keep_ahead();
  void schedule(U32 chunk);
  bool start_workers();
  bool set_up_decoder(U32 worker);
  void decode(Job& job, U32 worker);
  void hand_out(std::shared_ptr<Job> job);
  bool next_in_memory();
  bool read_beyond_memory(U8* const* item_pointers);
  void deliver(U8* const* item_pointers);
  void replay_to_index();
  bool read_in_stream(U8* const* item_pointers);
  void take_over_when_decoded();
  bool jump_to(U32 chunk, U32 offset, U32 target);

  LASreadPoint& owner_;
  U32 threads_;
  std::unique_ptr<Morlix> config_;
  U32 selective_;
  U64 point_count_;
  ItemPlaces places_;
  I64 stream_end_ = -1;
  bool workers_failed_ = false;
  std::vector<std::unique_ptr<LASreadPoint>> decoders_;  // one per worker, set up by it
  std::deque<std::shared_ptr<Job>> ahead_;               // consecutive chunks
  U32 next_to_schedule_ = 0;
  std::shared_ptr<Job> job_;  // the chunk the reader is in, when decoded ahead
  U32 job_decoded_ = 0;       // its points decoded, kept beside index_
  // Jobs no longer wanted: once decoded, their buffers serve again.
  std::vector<std::shared_ptr<Job>> retired_;
  bool from_memory_ = false;
  U32 index_ = 0;             // the next point of |job_| to hand out
  U64 points_from_workers_ = 0;
  std::mutex mutex_;
  std::condition_variable decoded_;
  std::unique_ptr<WorkerPool> pool_;  // last: joined first
};

}  // namespace morlix

#endif  // MORLIX_POINTS_CHUNK_PREFETCHER_H_
