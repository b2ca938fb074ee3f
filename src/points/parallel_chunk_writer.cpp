#include "points/parallel_chunk_writer.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "points/compressor_config.h"
#include "points/config_copy.h"
#include "points/las_write_point.h"
#include "points/worker_pool.h"
#include "stream/bytestream_out_array.h"

namespace morlix {

namespace {

std::atomic<ParallelChunkWriter::CodingFailure> coding_failure{nullptr};

}  // namespace

void ParallelChunkWriter::fail_coding_for_tests(CodingFailure failure) { coding_failure = failure; }

struct ParallelChunkWriter::Job {
  std::vector<U8> points;  // staged, ItemPlaces::stride() bytes each, |count| of them first
  U32 count = 0;
  U64 number = 0;  // in the order handed in
  ByteStreamOutArrayLE coded;
  bool ok = false;
  bool done = false;  // guarded by the writer's mutex
};

ParallelChunkWriter::ParallelChunkWriter(U32 threads, const Morlix& config)
    : config_(CopyConfig(config)), places_(config_->num_items, config_->items), queue_limit_(2 * size_t{threads}) {
  // Each worker sets up its own coders, on its own thread, so that their
  // models lie apart from those other workers update at every symbol; one
  // set up here shows that they can be.
  LASwritePoint probe;
  // setup() rejects items that are not the config's own array, so both arguments come from the
  // copy.
  ready_ = probe.setup(config_->num_items, config_->items, config_.get());
  coders_.resize(threads);
  open_ = std::make_unique<Job>();
  if (ready_) pool_ = std::make_unique<WorkerPool>(threads);
}

namespace {

constexpr U64 kMostStagedBytes = U64{16} << 20;

}  // namespace

bool ParallelChunkWriter::can_stage(U32 chunk_size, const Morlix& config) {
  const ItemPlaces places(config.num_items, config.items);
  // The product is taken in 64 bits so that it can't wrap: 50000 points of 34 bytes make 1700000,
  // well below the limit of 16777216.
  return chunk_size != CHUNK_SIZE_VARIABLE && U64{chunk_size} * places.stride() <= kMostStagedBytes;
}

ParallelChunkWriter::~ParallelChunkWriter() {
  pool_.reset();  // the workers finish what they hold before the jobs go
}

void ParallelChunkWriter::add_point(const U8* const* item_pointers) {
  const size_t at = static_cast<size_t>(open_->count) * places_.stride();
  // The staged points may hold more bytes than |count| points take: a job
  // that served before keeps its room, and the room doubles as it fills.
  std::vector<U8>& points = open_->points;
  if (points.size() < at + places_.stride()) points.resize(std::max(at + places_.stride(), 2 * points.size()));
  places_.gather(item_pointers, points.data() + at);
  open_->count++;
}

void ParallelChunkWriter::add_records(const U8* records, U32 count) {
  std::vector<U8>& points = open_->points;
  // A reused job still holds its former chunk's bytes; cutting to the counted points makes the
  // insert land right behind them.
  points.resize(static_cast<size_t>(open_->count) * places_.stride());
  points.insert(points.end(), records, records + static_cast<size_t>(count) * places_.stride());
  open_->count += count;
}

bool ParallelChunkWriter::close_chunk(CodedChunkSink& sink) {
  if (open_->count == 0) return true;
  bool ok = true;
  if (queued_.size() >= queue_limit_) ok = write_oldest(sink);
  Job* job = open_.get();
  job->done = false;
  job->number = chunks_handed_in_++;
  queued_.push_back(std::move(open_));
  pool_->run([this, job](U32 worker) { code(*job, worker); });
  if (spare_.empty()) {
    open_ = std::make_unique<Job>();
  } else {
    open_ = std::move(spare_.back());
    spare_.pop_back();
  }
  open_->count = 0;
  return ok;
}

bool ParallelChunkWriter::flush(CodedChunkSink& sink) {
  bool ok = true;
  while (!queued_.empty()) ok = write_oldest(sink) && ok;
  return ok;
}

void ParallelChunkWriter::code(Job& job, U32 worker) {
  bool ok = true;
  try {
    const CodingFailure failure = coding_failure.load();
    if (failure != nullptr && failure(job.number)) throw std::bad_alloc();
    std::unique_ptr<LASwritePoint>& own = coders_[worker];
    if (!own) {
      own = std::make_unique<LASwritePoint>();
      if (!own->setup(config_->num_items, config_->items, config_.get())) throw std::bad_alloc();
    }
    LASwritePoint& coder = *own;
    std::vector<U8*> places(config_->num_items);
    job.coded.seekTo(0);
    coder.begin_detached_chunk(&job.coded);
    for (U32 i = 0; i < job.count && ok; i++) {
      places_.places(job.points.data() + static_cast<size_t>(i) * places_.stride(), places.data());
      ok = coder.write(places.data());
    }
    ok = coder.end_detached_chunk() && ok;
  } catch (...) {
    ok = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.ok = ok;
    job.done = true;
  }
  coded_.notify_all();
}

bool ParallelChunkWriter::write_oldest(CodedChunkSink& sink) {
  Job* job = queued_.front().get();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    coded_.wait(lock, [job] { return job->done; });
  }
  // After a chunk that could not be coded or written, the output lacks it:
  // no later chunk follows it there.
  failed_ = failed_ || !job->ok ||
            !sink.write_coded_chunk(job->coded.buffer(), static_cast<size_t>(job->coded.position()), job->count);
  const bool ok = !failed_;
  spare_.push_back(std::move(queued_.front()));
  queued_.pop_front();
  return ok;
}

}  // namespace morlix
