// Subtrees of an organised file built on threads of their own, fed in the
// order of the input: the root's thread takes every block read; the points
// that pass it go to the threads of its children as places in the blocks
// (which the threads share) or, for points that waited in the root, as
// copies. The nodes of each subtree wait in a store of its own, sharing the
// command's memory budget, until the file takes them.
#ifndef MORLIX_TOOLS_SUBTREE_WORKER_H_
#define MORLIX_TOOLS_SUBTREE_WORKER_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "octree_builder.h"
#include "point_bounds.h"
#include "point_store.h"

namespace morlix_cli {

// A thread's work that throws (memory that cannot be had, a thread that
// cannot start) fails like any other: the threads waiting on it learn of
// it, and the command ends with the message and removes its output.
template <typename Work>
bool Guarded(Work work, std::string* error) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  } catch (const std::exception& exception) {
    *error = exception.what();
  }
  return false;
}

// A block of records as read, with the cell of each.
struct ReadBlock {
  uint64_t first = 0;  // the number of its first point in the input
  std::vector<uint8_t> records;
  std::vector<Cell> cells;
  // The places of the points grouped by the region of the tree they lie in,
  // where the tree is built by regions: those of region r from starts[r].
  std::vector<uint32_t> by_region;
  std::vector<uint32_t> starts;
};
using SharedBlock = std::shared_ptr<const ReadBlock>;

// Takes the blocks read once their cells are reckoned, in the order read.
class BlockConsumer {
 public:
  virtual ~BlockConsumer() = default;
  // What the consumer wants reckoned besides the cells, on the thread that
  // reckons them.
  virtual void Prepare(ReadBlock*) const {}
  virtual bool Take(const SharedBlock& block, std::string* error) = 0;
};

// Blocks used again once every thread is done with them, so that reading
// does not ask the system for fresh memory at every block, and no more of
// them at a time than the pool holds: the thread that reads waits for the
// slowest subtree.
class BlockPool {
 public:
  BlockPool() : state_(std::make_shared<State>()) {}
  // A block to fill; shared, it comes back here when the last user lets go.
  std::unique_ptr<ReadBlock> Take();
  SharedBlock Share(std::unique_ptr<ReadBlock> block);

 private:
  static constexpr size_t kBlocks = 24;
  struct State {
    std::mutex mutex;
    std::condition_variable returned;
    size_t made = 0;
    std::vector<std::unique_ptr<ReadBlock>> free;
  };
  std::shared_ptr<State> state_;  // the blocks still in use keep it
};

class SubtreeWorker;

// The children of a subtree's root, each built on a thread of its own.
class ChildWorkers : public ChildRouter {
 public:
  ChildWorkers(const OctreeShape& shape, const NodeKey& parent, MemoryBudget* budget);
  ~ChildWorkers() override;
  // The points that follow are those of |block|.
  bool StartBlock(const SharedBlock& block, std::string* error);
  bool Route(unsigned child, const uint8_t* record, const Cell& cell, std::string* error) override;
  // No more points: the subtrees are finished meanwhile.
  void Close();
  // Waits for each subtree in the order of the children and hands its nodes to |sink|.
  bool WriteTo(NodeSink* sink, std::string* error);
  uint64_t nodes() const;
  uint32_t deepest() const;
  uint64_t spilled() const;

 private:
  OctreeShape shape_;
  NodeKey parent_;
  MemoryBudget* budget_;
  SharedBlock block_;
  std::array<std::unique_ptr<SubtreeWorker>, 8> workers_;
};

class SubtreeWorker : public BlockConsumer {
 public:
  // With |children|, the children of |root| are built there.
  SubtreeWorker(const OctreeShape& shape, const NodeKey& root, MemoryBudget* budget, ChildWorkers* children = nullptr);
  ~SubtreeWorker() override;
  SubtreeWorker(const SubtreeWorker&) = delete;
  SubtreeWorker& operator=(const SubtreeWorker&) = delete;

  // The block the next points come from; false with |error| once the
  // subtree failed.
  bool StartBlock(const SharedBlock& block, std::string* error);
  // Takes every point of the block.
  bool AddBlock(std::string* error);
  // Both: the block and its points.
  bool Take(const SharedBlock& block, std::string* error) override {
    return StartBlock(block, error) && AddBlock(error);
  }
  // Takes the next point, of the block (with its cell) or elsewhere.
  bool Add(const uint8_t* record, std::string* error) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(record);
    const uintptr_t base = block_ ? reinterpret_cast<uintptr_t>(block_->records.data()) : 0;
    if (base != 0 && at >= base && at - base < block_->records.size()) {
      if (!next_.copies.empty() && !Hand(error)) return false;
      next_.places.push_back(static_cast<uint32_t>((at - base) / record_size_));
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
  static constexpr size_t kQueued = 16;  // batches at most, besides the one being built
  // Points of one block (all of them, or by their places in it), or copies of points.
  struct Batch {
    SharedBlock block;
    bool whole = false;
    std::vector<uint32_t> places;
    std::vector<uint8_t> copies;
  };

  bool Hand(std::string* error);
  bool Wait(std::string* error);
  void Run();
  bool Build(const Batch& batch, std::string* error);
  bool BuildUnguarded(const Batch& batch, std::string* error);

  size_t record_size_;
  OctreeShape shape_;
  ChildWorkers* children_;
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

// Threads that reckon the cells and bounds of the blocks read, several
// blocks at a time, and hand the blocks to the builders (the root's thread,
// or the regions) in the order read.
class BlockPreparers {
 public:
  BlockPreparers(unsigned threads, const OctreeShape& shape, const PointBounds& none, BlockPool* pool,
                 BlockConsumer* builders);
  ~BlockPreparers();
  BlockPreparers(const BlockPreparers&) = delete;
  BlockPreparers& operator=(const BlockPreparers&) = delete;

  // Takes the next block read; false with |error| once building failed.
  bool Add(std::unique_ptr<ReadBlock> block, std::string* error);
  // Waits for every block to reach the root; |bounds| takes their bounds.
  bool Finish(PointBounds* bounds, std::string* error);

 private:
  struct Preparer {
    PointBounds bounds;
    std::thread thread;
  };
  void Run(Preparer* preparer);
  // Hands on the blocks prepared that come next in the order read.
  void HandReady();
  void Stop();

  OctreeShape shape_;
  BlockPool* pool_;
  BlockConsumer* builders_;
  std::vector<std::unique_ptr<Preparer>> preparers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Any thread takes the next block: one that the system holds back holds
  // back only its own block.
  std::deque<std::pair<uint64_t, std::unique_ptr<ReadBlock>>> queued_;  // with the number of each in the input
  // The blocks from number |handed_| on, once prepared (empty before).
  std::deque<std::unique_ptr<ReadBlock>> prepared_;
  uint64_t read_ = 0;    // blocks taken
  uint64_t points_ = 0;  // in them
  uint64_t handed_ = 0;  // blocks handed to the root
  size_t waiting_ = 0;   // blocks taken and not yet handed
  bool closed_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_SUBTREE_WORKER_H_
