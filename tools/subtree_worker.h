// A subtree of an organised file built on a thread of its own: the thread
// that reads the input hands it the points that pass the root towards it,
// in the order of the input, as places in the blocks read (which the
// workers share) or, for points that waited in the root, as copies. Its
// nodes wait in a store of its own (sharing the command's memory budget)
// until the file takes them.
#ifndef MORLIX_TOOLS_SUBTREE_WORKER_H_
#define MORLIX_TOOLS_SUBTREE_WORKER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "octree_builder.h"
#include "point_store.h"

namespace morlix_cli {

// A block of records as read, shared by the workers that take points of it.
using SharedBlock = std::shared_ptr<const std::vector<uint8_t>>;

class SubtreeWorker {
 public:
  SubtreeWorker(const OctreeShape& shape, const NodeKey& root, MemoryBudget* budget);
  ~SubtreeWorker();
  SubtreeWorker(const SubtreeWorker&) = delete;
  SubtreeWorker& operator=(const SubtreeWorker&) = delete;

  // The block the next points come from; false with |error| once the
  // subtree failed.
  bool StartBlock(const SharedBlock& block, std::string* error);
  // Takes the next point, of the block or elsewhere.
  bool Add(const uint8_t* record, std::string* error) {
    const uint8_t* base = block_ ? block_->data() : nullptr;
    if (base != nullptr && record >= base && record < base + block_->size()) {
      if (!next_.copies.empty() && !Hand(error)) return false;
      next_.places.push_back(static_cast<uint32_t>((record - base) / record_size_));
      return true;
    }
    if (!next_.places.empty() && !Hand(error)) return false;
    next_.copies.insert(next_.copies.end(), record, record + record_size_);
    return next_.copies.size() < kCopiedBytes || Hand(error);
  }
  // No more points: the subtree is finished on its thread meanwhile.
  void Close();
  // Waits for the subtree, then hands its nodes to |sink|.
  bool WriteTo(NodeSink* sink, std::string* error);
  const SubtreeBuilder& builder() const { return builder_; }
  uint64_t spilled() const { return store_.spilled(); }

 private:
  static constexpr size_t kCopiedBytes = size_t{1} << 20;
  static constexpr size_t kQueued = 8;  // batches at most, besides the one being built
  // Points of one block by their places in it, or copies of points.
  struct Batch {
    SharedBlock block;
    std::vector<uint32_t> places;
    std::vector<uint8_t> copies;
  };

  bool Hand(std::string* error);
  bool Wait(std::string* error);
  void Run();
  bool Build(const Batch& batch, std::string* error);

  size_t record_size_;
  OctreeShape shape_;
  PointStore store_;
  SubtreeBuilder builder_;
  SharedBlock block_;
  Batch next_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queued_;
  bool closed_ = false;
  bool failed_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_SUBTREE_WORKER_H_
