#include "subtree_worker.h"

namespace morlix_cli {

SubtreeWorker::SubtreeWorker(const OctreeShape& shape, const NodeKey& root, MemoryBudget* budget)
    : record_size_(shape.record_size), shape_(shape), store_(shape.record_size, budget), builder_(shape, root, &store_) {
  thread_ = std::thread([this] { Run(); });
}

SubtreeWorker::~SubtreeWorker() {
  Close();
  if (thread_.joinable()) thread_.join();
}

bool SubtreeWorker::StartBlock(const SharedBlock& block, std::string* error) {
  if (!next_.places.empty() && !Hand(error)) return false;
  block_ = block;
  return true;
}

bool SubtreeWorker::Hand(std::string* error) {
  Batch batch = std::move(next_);
  next_ = Batch();
  if (!batch.places.empty()) batch.block = block_;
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
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  block_.reset();
  changed_.notify_all();
}

bool SubtreeWorker::Build(const Batch& batch, std::string* error) {
  for (const uint32_t place : batch.places) {
    const uint8_t* record = batch.block->data() + size_t{place} * record_size_;
    if (!builder_.Add(record, shape_.CellOf(record), error)) return false;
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
      if (queued_.empty()) break;
      batch = std::move(queued_.front());
      queued_.pop_front();
      changed_.notify_all();
    }
    if (ok && !Build(batch, &error)) {
      // The reader learns of it at its next batch; what it still sends is dropped.
      ok = false;
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      error_ = error;
      changed_.notify_all();
    }
  }
}

bool SubtreeWorker::Wait(std::string* error) {
  Close();
  if (thread_.joinable()) thread_.join();
  if (!failed_) return true;
  *error = error_;
  return false;
}

bool SubtreeWorker::WriteTo(NodeSink* sink, std::string* error) { return Wait(error) && builder_.WriteTo(sink, error); }

}  // namespace morlix_cli
