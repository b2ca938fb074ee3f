#include "points/chunk_prefetcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "points/config_copy.h"
#include "points/las_read_point.h"
#include "points/worker_pool.h"
#include "stream/bytestream_in.h"
#include "stream/bytestream_in_array.h"
#include "stream/crc32c.h"

namespace morlix {

namespace {

// Larger chunks are read on the caller's thread: buffering a few of them
// per worker would take too much memory.
constexpr I64 kMaxChunkBytes = I64{16} << 20;
constexpr U64 kMaxDecodedBytes = U64{16} << 20;

}  // namespace

struct ChunkPrefetcher::Job {
  U32 chunk = 0;
  U32 full = 0;    // the chunk's points
  U32 wanted = 0;  // those of them the caller may ask for
  std::vector<U8> bytes;
  I64 size = 0;  // the chunk's bytes by the table
  bool checked = false;  // whether the bytes must have |checksum|
  U32 checksum = 0;
  std::vector<U8> points;
  U32 decoded = 0;           // points decoded before the first failure
  bool ends_at_end = false;  // all points decoded, ending where the table says
  I64 stopped_at = 0;        // the bytes the decoded points took
  std::atomic<bool> cancelled{false};
  bool done = false;  // guarded by the prefetcher's mutex
};

ChunkPrefetcher::ChunkPrefetcher(LASreadPoint& owner, U32 threads, const Morlix& config, U32 selective,
                                 U64 point_count)
    : owner_(owner),
      threads_(threads),
      config_(CopyConfig(config)),
      selective_(selective),
      point_count_(point_count),
      places_(config_->num_items, config_->items) {}

ChunkPrefetcher::~ChunkPrefetcher() {
  for (auto& job : ahead_) job->cancelled = true;
  pool_.reset();
}

U32 ChunkPrefetcher::full_count(U32 chunk) const {
  const auto& first = owner_.chunk_first_points_;
  if (first.empty()) return owner_.chunk_size_;
  return first[chunk + 1] - first[chunk];
}

U64 ChunkPrefetcher::first_point(U32 chunk) const {
  const auto& first = owner_.chunk_first_points_;
  return first.empty() ? U64{chunk} * owner_.chunk_size_ : first[chunk];
}

// Chunks whose start and end the table gives, holding points the caller
// may ask for.
bool ChunkPrefetcher::can_decode_ahead(U32 chunk) const {
  if (workers_failed_ || owner_.chunk_total_ == U32_MAX || owner_.chunk_table_unusable_) return false;
  if (owner_.instream_ == nullptr || !owner_.instream_->canSeek()) return false;
  if (U64{chunk} + 1 >= owner_.known_chunks_) return false;
  const auto& first = owner_.chunk_first_points_;
  if (!first.empty() && U64{chunk} + 1 >= first.size()) return false;
  if (full_count(chunk) == 0 || first_point(chunk) >= point_count_) return false;
  const I64 size = owner_.chunk_positions_[chunk + 1] - owner_.chunk_positions_[chunk];
  const U64 wanted = std::min<U64>(full_count(chunk), point_count_ - first_point(chunk));
  return size <= kMaxChunkBytes && wanted * places_.stride() <= kMaxDecodedBytes;
}

bool ChunkPrefetcher::start_workers() {
  if (pool_) return true;
  try {
    ByteStreamIn* stream = owner_.instream_;
    const I64 position = stream->position();
    stream->seekFromEnd(0);
    stream_end_ = stream->position();
    stream->seekTo(position);
    decoders_.resize(threads_);  // each worker sets up its own
    pool_ = std::make_unique<WorkerPool>(threads_);
    return true;
  } catch (...) {
    workers_failed_ = true;  // the caller's thread reads on alone
    decoders_.clear();
    return false;
  }
}

// The decoded |chunk|, with the chunks after it scheduled; null when it
// cannot be decoded ahead.
std::shared_ptr<ChunkPrefetcher::Job> ChunkPrefetcher::take(U32 chunk) {
  if (job_ && job_->chunk == chunk) return job_;
  if (!can_decode_ahead(chunk) || !start_workers()) return nullptr;
  while (!ahead_.empty() && ahead_.front()->chunk < chunk) {
    retire(ahead_.front());
    ahead_.pop_front();
  }
  if (ahead_.empty() || ahead_.front()->chunk != chunk) {
    for (auto& job : ahead_) retire(job);
    ahead_.clear();
    next_to_schedule_ = chunk;
  }
  keep_ahead();
  std::shared_ptr<Job> job = ahead_.front();
  ahead_.pop_front();
  keep_ahead();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    decoded_.wait(lock, [&job] { return job->done; });
  }
  if (job_) retire(job_);
  return job;
}

void ChunkPrefetcher::retire(std::shared_ptr<Job> job) {
  job->cancelled = true;
  if (retired_.size() < 2 * size_t{threads_}) retired_.push_back(std::move(job));
}

// A retired job whose decoding is over, or a new one.
std::shared_ptr<ChunkPrefetcher::Job> ChunkPrefetcher::fresh_job() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < retired_.size(); i++) {
    if (!retired_[i]->done) continue;
    std::shared_ptr<Job> job = std::move(retired_[i]);
    retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
    job->decoded = 0;
    job->ends_at_end = false;
    job->stopped_at = 0;
    job->cancelled = false;
    job->done = false;
    return job;
  }
  return std::make_shared<Job>();
}

void ChunkPrefetcher::keep_ahead() {
  while (ahead_.size() < 2 * size_t{threads_} && can_decode_ahead(next_to_schedule_)) schedule(next_to_schedule_++);
}

// Reads the chunk's bytes on the caller's thread, leaving the stream where
// it was, and hands them to a worker.
void ChunkPrefetcher::schedule(U32 chunk) {
  std::shared_ptr<Job> job = fresh_job();
  job->chunk = chunk;
  job->full = full_count(chunk);
  job->wanted = static_cast<U32>(std::min<U64>(job->full, point_count_ - first_point(chunk)));
  const I64 start = owner_.chunk_positions_[chunk];
  job->size = owner_.chunk_positions_[chunk + 1] - start;
  job->checked = owner_.checks_chunk(chunk);
  if (job->checked) job->checksum = owner_.chunk_crcs_[chunk];
  // Bytes beyond the end of the file are not there; decoding stops short.
  const I64 available = std::max<I64>(0, std::min(job->size, stream_end_ - start));
  ByteStreamIn* stream = owner_.instream_;
  const I64 position = stream->position();
  try {
    job->bytes.resize(static_cast<size_t>(available));
    if (available > 0) {
      if (!stream->seekTo(start)) throw kEndOfInput;
      stream->willRead(static_cast<U64>(available));
      stream->readBytes(job->bytes.data(), static_cast<U32>(available));
    }
  } catch (...) {
    job->bytes.clear();
  }
  stream->seekTo(position);
  ahead_.push_back(job);
  pool_->run([this, job](U32 worker) { decode(*job, worker); });
}

// Set up on the worker's own thread, the decoder's models lie in memory of
// that thread, apart from those other workers update at every symbol.
bool ChunkPrefetcher::set_up_decoder(U32 worker) {
  if (decoders_[worker]) return true;
  auto decoder = std::make_unique<LASreadPoint>(selective_);
  if (!decoder->setup(config_->num_items, config_->items, config_.get())) return false;
  decoders_[worker] = std::move(decoder);
  return true;
}

void ChunkPrefetcher::decode(Job& job, U32 worker) {
  // Counted apart from the job, which shares cache lines with other jobs.
  U32 decoded = 0;
  try {
    // Bytes that differ from their checksum are left to the caller's
    // reader, which fails the chunk as one thread does.
    const bool intact = !job.checked || (static_cast<I64>(job.bytes.size()) == job.size &&
                                         Crc32c(0, job.bytes.data(), job.bytes.size()) == job.checksum);
    if (intact && set_up_decoder(worker)) {
      LASreadPoint& decoder = *decoders_[worker];
      ByteStreamInArrayLE input(job.bytes.data(), static_cast<I64>(job.bytes.size()));
      decoder.begin_detached_chunk(&input);
      job.points.resize(static_cast<size_t>(job.wanted) * places_.stride());
      std::vector<U8*> places(config_->num_items);
      places_.places(job.points.data(), places.data());
      const size_t stride = places_.stride();
      while (decoded < job.wanted && !job.cancelled.load(std::memory_order_relaxed)) {
        if (!decoder.read_in_stream(places.data())) break;
        decoded++;
        for (U8*& place : places) place += stride;
      }
      job.stopped_at = input.position();
      job.ends_at_end = decoded == job.full && job.stopped_at == job.size;
    }
  } catch (...) {
    // What was decoded stands; the caller's reader decodes the rest.
  }
  job.decoded = decoded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.done = true;
  }
  decoded_.notify_all();
}

void ChunkPrefetcher::deliver(U8* const* item_pointers) {
  places_.scatter(job_->points.data() + static_cast<size_t>(index_) * places_.stride(), item_pointers);
  index_++;
  points_from_workers_++;
  owner_.points_decoded_++;
  owner_.resumes_at_ = -1;
}

// The reader takes over inside the chunk in memory: it decodes the points
// handed out so far again, so that it is where reading on one thread would
// be, and does what it would do with the next point.
void ChunkPrefetcher::replay_to_index() {
  from_memory_ = false;
  owner_.enter_chunk(job_->chunk);
  const U64 decoded = owner_.points_decoded_;
  U8* const* places = owner_.scratch_places_.data();
  for (U32 i = 0; i < index_; i++) owner_.read_in_stream(places);
  owner_.points_decoded_ = decoded;
}

bool ChunkPrefetcher::read_in_stream(U8* const* item_pointers) {
  const bool read = owner_.read_in_stream(item_pointers);
  take_over_when_decoded();
  return read;
}

// After the reader moved on its own: when it stands inside a chunk decoded
// ahead, at a point decoded there, the next points come from memory.
void ChunkPrefetcher::take_over_when_decoded() {
  const LASreadPoint& r = owner_;
  if (r.chunk_failed_ || r.chunk_begin_ == 0 || r.chunk_total_ == U32_MAX) return;
  const U32 chunk = r.current_chunk_;
  if (!can_decode_ahead(chunk) || r.points_in_chunk_ >= full_count(chunk)) return;
  if (r.points_in_chunk_ == 0 && r.readers_ != nullptr) return;
  std::shared_ptr<Job> job = take(chunk);
  if (!job) return;
  hand_out(job);
  if (r.points_in_chunk_ < job->decoded) {
    from_memory_ = true;
    index_ = r.points_in_chunk_;
  }
}

// Once the chunk in memory has ended where the table says, the next one
// begins: in memory too, or else the reader takes over there (false).
bool ChunkPrefetcher::next_in_memory() {
  if (index_ != job_->full || !job_->ends_at_end) return true;
  std::shared_ptr<Job> job = take(job_->chunk + 1);
  if (!job) {
    from_memory_ = false;
    owner_.leave_chunk(job_->chunk);
    return false;
  }
  hand_out(std::move(job));
  index_ = 0;
  return true;
}

bool ChunkPrefetcher::memory_position(U32* chunk, U32* points, I64* used) {
  if (!from_memory_) return false;
  if (index_ != job_->decoded) {
    // Where the points handed out end in the chunk's bytes, only decoding
    // them tells: the reader does, and stands there.
    replay_to_index();
    return false;
  }
  *chunk = job_->chunk;
  *points = index_;
  *used = job_->stopped_at;
  return true;
}

void ChunkPrefetcher::hand_out(std::shared_ptr<Job> job) {
  job_ = std::move(job);
  job_decoded_ = job_->decoded;
}

bool ChunkPrefetcher::read_beyond_memory(U8* const* item_pointers) {
  if (!from_memory_ || !next_in_memory()) return read_in_stream(item_pointers);
  if (index_ < job_->decoded) {
    deliver(item_pointers);
    return true;
  }
  replay_to_index();
  return read_in_stream(item_pointers);
}

U32 ChunkPrefetcher::read_records(U8* records, U32 max) {
  if (!from_memory_ || !places_.makes_records() || !next_in_memory() || index_ >= job_->decoded) return 0;
  const U32 count = std::min(max, job_->decoded - index_);
  places_.records_of(job_->points.data() + size_t{index_} * places_.stride(), count, records);
  index_ += count;
  points_from_workers_ += count;
  owner_.points_decoded_ += count;
  owner_.resumes_at_ = -1;
  return count;
}

// Where the reader would jump to the start of |chunk| and decode |offset|
// points of it to reach |target|.
bool ChunkPrefetcher::jump_to(U32 chunk, U32 offset, U32 target) {
  std::shared_ptr<Job> job = take(chunk);
  if (job) hand_out(job);
  if (job && offset < job->decoded) {
    from_memory_ = true;
    index_ = offset;
    owner_.points_decoded_ += offset;
    return true;
  }
  from_memory_ = false;
  owner_.enter_chunk(chunk);
  const bool moved = owner_.decode_forward(target - offset, target);
  take_over_when_decoded();
  return moved;
}

bool ChunkPrefetcher::seek(U32 current, U32 target) {
  LASreadPoint& r = owner_;
  const bool table_read = r.chunk_total_ != U32_MAX && !r.chunk_positions_.empty() && r.instream_ != nullptr &&
                          r.instream_->canSeek();
  U32 offset = 0;
  const U32 chunk = table_read ? r.find_chunk(target, &offset) : 0;
  if (table_read && can_decode_ahead(chunk)) {
    const bool forward_in_chunk = from_memory_ ? chunk == job_->chunk && target >= current
                                               : chunk == r.current_chunk_ && target >= current && !r.chunk_failed_;
    if (!forward_in_chunk) return jump_to(chunk, offset, target);
    if (from_memory_) {
      const U64 to = U64{index_} + (target - current);
      if (to < job_->decoded) {
        r.points_decoded_ += to - index_;
        index_ = static_cast<U32>(to);
        return true;
      }
      replay_to_index();
    }
  } else if (from_memory_) {
    // Another chunk than the one in memory: the reader seeks from where one
    // thread would stand, at the point handed out last, since a seek that
    // fails before it moves leaves the reader there.
    replay_to_index();
  }
  const bool moved = r.seek_in_stream(current, target);
  take_over_when_decoded();
  return moved;
}

}  // namespace morlix
