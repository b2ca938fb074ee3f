/*
 * Builds subtrees of an octree on several threads while keeping the points in the order of the
 * input. BlockPreparers reckons the cells of several blocks at once and hands the blocks on by
 * number; a SubtreeWorker queues batches for its own thread, whose builder can pass points to
 * ChildWorkers and so to further workers. Bounded queues and the pool make the feeding side wait
 * for slow builders. A failure is kept in failed_ and error_ until the feeder's next batch,
 * WriteTo or Finish reports it.
 */
#include "subtree_worker.h"

#include <algorithm>

namespace morlix_cli {

std::unique_ptr<ReadBlock> BlockPool::Take() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->returned.wait(lock, [this] { return !state_->free.empty() || state_->made < kBlocks; });
  if (state_->free.empty()) {
    ++state_->made;
    return std::make_unique<ReadBlock>();
  }
  // A block taken again still has its old contents along with their memory, so it must be filled
  // anew.
  std::unique_ptr<ReadBlock> block = std::move(state_->free.back());
  state_->free.pop_back();
  return block;
}

SharedBlock BlockPool::Share(std::unique_ptr<ReadBlock> block) {
  // The deleter holds its own reference to the state, so a block released after the pool is gone
  // still has a place to return to. It runs on whichever thread lets go last.
  std::shared_ptr<State> state = state_;
  return SharedBlock(block.release(), [state](const ReadBlock* used) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->free.emplace_back(const_cast<ReadBlock*>(used));
    state->returned.notify_one();
  });
}

ChildWorkers::ChildWorkers(const OctreeShape& shape, const NodeKey& parent, MemoryBudget* budget)
    : shape_(shape), parent_(parent), budget_(budget) {}

ChildWorkers::~ChildWorkers() = default;

bool ChildWorkers::StartBlock(const SharedBlock& block, std::string* error) {
  block_ = block;
  for (auto& worker : workers_) {
    if (worker && !worker->StartBlock(block, error)) return false;
  }
  return true;
}

bool ChildWorkers::Route(unsigned child, const uint8_t* record, const Cell&, std::string* error) {
  std::unique_ptr<SubtreeWorker>& worker = workers_[child];
  // A child's worker and thread start with its first point. It needs the current block at once, or
  // Add would not recognise the record as part of it and would copy it.
  if (!worker) {
    worker = std::make_unique<SubtreeWorker>(shape_, parent_.Child(child), budget_);
    if (!worker->StartBlock(block_, error)) return false;
  }
  return worker->Add(record, error);
}

void ChildWorkers::Close() {
  block_.reset();
  for (auto& worker : workers_) {
    if (worker) worker->Close();
  }
}

bool ChildWorkers::WriteTo(NodeSink* sink, std::string* error) {
  for (auto& worker : workers_) {
    if (worker && !worker->WriteTo(sink, error)) return false;
  }
  return true;
}

// Reads the builders without waiting for their threads, so the figure is settled only after
// WriteTo; the same goes for deepest and spilled.
uint64_t ChildWorkers::nodes() const {
  uint64_t nodes = 0;
  for (const auto& worker : workers_) nodes += worker ? worker->builder().nodes() : 0;
  return nodes;
}

uint32_t ChildWorkers::deepest() const {
  uint32_t deepest = 0;
  for (const auto& worker : workers_) deepest = std::max(deepest, worker ? worker->builder().deepest() : 0);
  return deepest;
}

uint64_t ChildWorkers::spilled() const {
  uint64_t spilled = 0;
  for (const auto& worker : workers_) spilled += worker ? worker->spilled() : 0;
  return spilled;
}

SubtreeWorker::SubtreeWorker(const OctreeShape& shape, const NodeKey& root, MemoryBudget* budget,
                             ChildWorkers* children)
    : record_size_(shape.record_size),
      shape_(shape),
      children_(children),
      store_(shape.record_size, budget),
      builder_(shape, root, &store_, children) {
  thread_ = std::thread([this] { Run(); });
}

SubtreeWorker::~SubtreeWorker() {
  Close();
  if (thread_.joinable()) thread_.join();
}

bool SubtreeWorker::StartBlock(const SharedBlock& block, std::string* error) {
  // Places count within the current block, so they must be handed over before it is replaced.
  // Waiting copies do not depend on it and may stay.
  if (!next_.places.empty() && !Hand(error)) return false;
  block_ = block;
  return true;
}

bool SubtreeWorker::AddBlock(std::string* error) {
  // Waiting copies came before this block and go first, or the order of the input would be lost.
  if (!next_.copies.empty() && !Hand(error)) return false;
  next_.whole = true;
  return Hand(error);
}

bool SubtreeWorker::Hand(std::string* error) {
  Batch batch = std::move(next_);
  // A move leaves |whole| as it was; without this reset the next batch would count as a whole
  // block too.
  next_ = Batch();
  // A batch of copies takes no block along, and so does not keep one from the pool.
  if (batch.whole || !batch.places.empty()) batch.block = block_;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.size() < kQueued || failed_; });
  if (failed_) {
    *error = error_;
    return false;
  }
  queued_.push_back(std::move(batch));
  changed_.notify_all();
  return true;
}

void SubtreeWorker::Close() {
  std::string error;
  if (!closed_ && (!next_.places.empty() || !next_.copies.empty())) Hand(&error);  // a failure shows in WriteTo
  block_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool SubtreeWorker::Build(const Batch& batch, std::string* error) {
  return Guarded([&] { return BuildUnguarded(batch, error); }, error);
}

bool SubtreeWorker::BuildUnguarded(const Batch& batch, std::string* error) {
  // The children must know the block before the builder routes points of it to them.
  if (children_ != nullptr && batch.block && !children_->StartBlock(batch.block, error)) return false;
  if (batch.whole) {
    const ReadBlock& block = *batch.block;
    for (size_t n = 0; n < block.cells.size(); ++n) {
      if (!builder_.Add(block.records.data() + n * record_size_, block.cells[n], error)) return false;
    }
  }
  for (const uint32_t place : batch.places) {
    const uint8_t* record = batch.block->records.data() + size_t{place} * record_size_;
    if (!builder_.Add(record, batch.block->cells[place], error)) return false;
  }
  for (size_t at = 0; at < batch.copies.size(); at += record_size_) {
    const uint8_t* record = batch.copies.data() + at;
    if (!builder_.Add(record, shape_.CellOf(record), error)) return false;
  }
  return true;
}

void SubtreeWorker::Run() {
  std::string error;
  bool ok = true;
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queued_.empty() || closed_; });
      // Closing drops nothing that is queued: the loop ends only when the worker is closed and the
      // queue is empty.
      if (queued_.empty()) break;
      batch = std::move(queued_.front());
      queued_.pop_front();
      changed_.notify_all();
    }
    if (ok && !Build(batch, &error)) {
      // The thread feeding it learns of it at its next batch; what it
      // still sends is dropped.
      ok = false;
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      error_ = error;
      changed_.notify_all();
    }
  }
  if (children_ != nullptr) children_->Close();
}

bool SubtreeWorker::Wait(std::string* error) {
  Close();
  if (thread_.joinable()) thread_.join();
  if (!failed_) return true;
  *error = error_;
  return false;
}

bool SubtreeWorker::WriteTo(NodeSink* sink, std::string* error) {
  // Wait comes first: once the thread is joined it no longer touches the builder and has closed
  // the children. A subtree's own nodes reach |sink| before those of its children.
  return Wait(error) && builder_.WriteTo(sink, error) && (children_ == nullptr || children_->WriteTo(sink, error));
}

BlockPreparers::BlockPreparers(unsigned threads, const OctreeShape& shape, const PointBounds& none, BlockPool* pool,
                               BlockConsumer* builders)
    : shape_(shape), pool_(pool), builders_(builders) {
  for (unsigned n = 0; n < std::max(threads, 1u); ++n) {
    preparers_.push_back(std::make_unique<Preparer>());
    preparers_.back()->bounds = none;
  }
  try {
    // preparers_ is filled before any thread starts, because each thread keeps a reference to its
    // element and growing the vector would move it.
    for (auto& preparer : preparers_) preparer->thread = std::thread([this, &preparer] { Run(preparer.get()); });
  } catch (...) {
    // The destructor does not run for a constructor that throws, and destroying a thread that is
    // still joinable would end the process.
    Stop();  // as RegionBuild does for a thread that cannot start
    throw;
  }
}

BlockPreparers::~BlockPreparers() { Stop(); }

void BlockPreparers::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  for (auto& preparer : preparers_) {
    if (preparer->thread.joinable()) preparer->thread.join();
  }
}

bool BlockPreparers::Add(std::unique_ptr<ReadBlock> block, std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A few blocks ahead of the builders for each thread, no more.
  changed_.wait(lock, [this] { return waiting_ < 2 * preparers_.size() || failed_; });
  if (failed_) {
    *error = error_;
    return false;
  }
  block->first = points_;
  points_ += block->records.size() / shape_.record_size;
  queued_.emplace_back(read_, std::move(block));
  ++read_;
  // Falls again only in HandReady, so a block being prepared still counts: 4 threads allow 8
  // blocks between here and the builders.
  ++waiting_;
  changed_.notify_all();
  return true;
}

void BlockPreparers::Run(Preparer* preparer) {
  for (;;) {
    std::pair<uint64_t, std::unique_ptr<ReadBlock>> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !queued_.empty() || closed_; });
      if (queued_.empty()) return;
      next = std::move(queued_.front());
      queued_.pop_front();
    }
    ReadBlock& block = *next.second;
    const size_t count = block.records.size() / shape_.record_size;
    std::string error;
    const bool prepared = Guarded(
        [&] {
          // Each thread gathers bounds of its own without the lock; Finish adds them up once the
          // threads have ended.
          preparer->bounds.Add(block.records.data(), count, shape_.record_size);
          block.cells.resize(count);
          for (size_t n = 0; n < count; ++n) {
            block.cells[n] = shape_.CellOf(block.records.data() + n * shape_.record_size);
          }
          builders_->Prepare(&block);
          return true;
        },
        &error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared && !failed_) {
      failed_ = true;
      error_ = error;
    }
    // The slot counts from the next block due. If block 7 is ready while handed_ is 5, it goes to
    // slot 2 and waits behind two empty slots. A failed block takes its slot as well, or those
    // after it would never be passed.
    const size_t at = static_cast<size_t>(next.first - handed_);
    if (prepared_.size() <= at) prepared_.resize(at + 1);
    prepared_[at] = std::move(next.second);
    HandReady();
    changed_.notify_all();
  }
}

// The thread that prepared the block the builders wait for hands it on,
// and those after it that are ready. (Under |mutex_|.)
void BlockPreparers::HandReady() {
  while (!prepared_.empty() && prepared_.front()) {
    std::unique_ptr<ReadBlock> block = std::move(prepared_.front());
    prepared_.pop_front();
    std::string error;
    // After a failure blocks no longer go to the builders but still count as handed, so waiting_
    // keeps falling.
    if (!failed_ && !Guarded([&] { return builders_->Take(pool_->Share(std::move(block)), &error); }, &error)) {
      failed_ = true;
      error_ = error;
    }
    ++handed_;
    --waiting_;
  }
}

bool BlockPreparers::Finish(PointBounds* bounds, std::string* error) {
  // Returns once every queued block is dealt with and the threads are joined, so the bounds and
  // failed_ can be read without the lock.
  Stop();
  for (const auto& preparer : preparers_) bounds->Add(preparer->bounds);
  if (!failed_) return true;
  *error = error_;
  return false;
}

}  // namespace morlix_cli
