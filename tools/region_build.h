// The octree of an organised file built by regions: the cubes of level
// kRegionLevel, each built in the order of the input by whichever of a pool
// of threads is free, so that a flat survey keeps as many threads busy as
// it covers regions at a time.
//
// A node's sample takes the first point of each cell of its grid, and the
// cells of a node's grid are divided between the regions below it: while
// the node takes fewer than the limit of points, whether a point stays in
// it depends only on the earlier points of its own region. So each region
// decides, for its own points, the samples of the nodes above it, assuming
// that those nodes split and that their samples never fill. Both are
// checked at the end: a node above the regions that received at most the
// limit did not split and holds all its points (each region kept copies of
// them while the node's count allowed); a node whose sample would have
// filled makes the build fail over (overfull()), and the tree is built
// another way. The file is the one a single thread writes.
#ifndef MORLIX_TOOLS_REGION_BUILD_H_
#define MORLIX_TOOLS_REGION_BUILD_H_

#include <atomic>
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
#include "subtree_worker.h"

namespace morlix_cli {

constexpr uint32_t kRegionLevel = 3;  // 8 x 8 regions over a flat survey
constexpr size_t kRegions = size_t{1} << (3 * kRegionLevel);

struct RegionLevel;

class RegionBuild : public BlockConsumer {
 public:
  // For a root that splits: more points than |shape.limit|.
  RegionBuild(const OctreeShape& shape, unsigned threads, MemoryBudget* budget);
  ~RegionBuild() override;
  RegionBuild(const RegionBuild&) = delete;
  RegionBuild& operator=(const RegionBuild&) = delete;

  // Groups the block's points by region.
  void Prepare(ReadBlock* block) const override;
  // Queues the block's points on their regions; false with |error| once
  // building failed.
  bool Take(const SharedBlock& block, std::string* error) override;
  // Whether the sample of a node above the regions filled: the tree this
  // build gives is not the one wanted (known at the latest after Finish).
  bool overfull() const { return overfull_.load(std::memory_order_relaxed); }
  // No more points: waits for every region.
  bool Finish(std::string* error);
  // Hands the nodes to |sink| depth first, as SubtreeBuilder::WriteTo does.
  bool WriteTo(NodeSink* sink, std::string* error);
  uint64_t nodes() const { return nodes_; }
  uint32_t deepest() const { return deepest_; }
  uint64_t spilled() const;

 private:
  struct Region;
  struct Batch {
    SharedBlock block;
    uint32_t begin, end;  // in the block's |by_region|
  };
  // A node above the regions, as all regions see it.
  struct Above {
    std::atomic<uint64_t> reached{0};     // points that reached it
    std::atomic<uint64_t> candidates{0};  // the first of their cells
  };

  Above& AboveOf(uint32_t level, const NodeKey& key);
  Region& RegionAt(size_t index);
  void Run();
  bool Build(Region* region, const Batch& batch, std::string* error);
  bool Add(Region* region, const uint8_t* record, const Cell& cell, uint64_t number, std::string* error);
  static void StopCopying(Region* region, RegionLevel* at);
  void Publish(Region* region);
  bool WriteAbove(const NodeKey& key, NodeSink* sink, std::string* error);
  bool WriteMerged(const NodeKey& key, bool split, NodeSink* sink, std::string* error);

  OctreeShape shape_;
  MemoryBudget* budget_;
  std::vector<std::unique_ptr<Above>> above_;    // level by level, each in the order of x + 2^L (y + 2^L z)
  std::vector<std::unique_ptr<Region>> regions_;  // in the order of x + 2^L (y + 2^L z)
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Region*> ready_;  // regions with batches queued and no thread on them
  bool closed_ = false;
  bool failed_ = false;
  std::string error_;
  std::atomic<bool> overfull_{false};
  std::vector<std::thread> threads_;
  uint64_t nodes_ = 0;
  uint32_t deepest_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_REGION_BUILD_H_
