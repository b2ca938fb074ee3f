// The octree of organise built on one thread and on several: the threads
// that reckon the blocks' cells, decide the root's sample and build the
// subtrees below it hand on the same nodes, in the same order, with the
// same points, whether the points wait in memory or in the temporary file.
// (The thread sanitizer build runs these too.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "octree_builder.h"
#include "point_bounds.h"
#include "point_record.h"
#include "subtree_worker.h"

// Allocations of one size on threads other than the test's may be made to
// fail: the first block of a set of points waiting in a store, which the
// builder threads ask for as points arrive.
namespace {
constexpr size_t kFailingSize = 4080;     // the first block of a store's set of 20-byte records
std::atomic<long> failing_after{-1};      // such allocations left before one fails; -1: none fails
const std::thread::id test_thread = std::this_thread::get_id();
}  // namespace

void* operator new(size_t size) {
  if (size == kFailingSize && failing_after.load() >= 0 && std::this_thread::get_id() != test_thread &&
      failing_after.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The memory comes from malloc above, whatever the compiler assumes of new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace morlix_cli {
namespace {

constexpr size_t kRecord = 20;  // point format 0
constexpr size_t kBlockPoints = 4096;

// Scan lines over a square of 400 m, in the order flown, with roofs, and a
// few spots where many points coincide (deep chains of nodes).
std::vector<uint8_t> Survey(uint32_t count) {
  std::vector<uint8_t> records(count * kRecord);
  std::mt19937 random(7);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* r = records.data() + i * kRecord;
    const uint32_t line = i / 1000, along = i % 1000;
    int32_t xyz[3] = {static_cast<int32_t>((line % 2 ? 1000 - along : along) * 40 + random() % 30),
                      static_cast<int32_t>(line * 97 % 40000 + random() % 20), 0};
    if (i % 97 == 0) xyz[0] = xyz[1] = 12345;  // the same spot, again and again
    xyz[2] = 1000 + xyz[0] / 100 + ((xyz[0] / 3000) % 3 == 1 ? 800 : 0) + static_cast<int32_t>(random() % 10);
    std::memcpy(r, xyz, 12);
    std::memcpy(r + 12, &i, 4);  // tells the points apart
  }
  return records;
}

morlix_header_struct Header() {
  morlix_header_struct h{};
  h.point_data_format = 0;
  h.point_data_record_length = kRecord;
  h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.01;
  return h;
}

OctreeShape ShapeOf(uint64_t limit) {
  const double side = 400.0;
  return {kRecord, {0.01, 0.01, 0.01}, {0, 0, 0}, {0, 0, 0}, 1 / side, limit};
}

struct Node {
  NodeKey key;
  std::vector<uint8_t> records;
  bool operator==(const Node& other) const {
    return key.level == other.key.level && key.x == other.key.x && key.y == other.key.y && key.z == other.key.z &&
           records == other.records;
  }
};

class Recorder : public NodeSink {
 public:
  bool Points(const uint8_t* records, size_t count, std::string*) override {
    open_.insert(open_.end(), records, records + count * kRecord);
    return true;
  }
  bool End(const NodeKey& key, std::string*) override {
    nodes.push_back({key, std::move(open_)});
    open_.clear();
    return true;
  }
  std::vector<Node> nodes;

 private:
  std::vector<uint8_t> open_;
};

std::vector<Node> OnOneThread(const std::vector<uint8_t>& records, const OctreeShape& shape, uint64_t memory) {
  MemoryBudget budget(memory);
  PointStore store(kRecord, &budget);
  SubtreeBuilder root(shape, {0, 0, 0, 0}, &store);
  std::string error;
  for (size_t at = 0; at < records.size(); at += kRecord) {
    EXPECT_TRUE(root.Add(records.data() + at, shape.CellOf(records.data() + at), &error)) << error;
  }
  Recorder recorder;
  EXPECT_TRUE(root.WriteTo(&recorder, &error)) << error;
  return recorder.nodes;
}

std::vector<Node> OnThreads(const std::vector<uint8_t>& records, const OctreeShape& shape, uint64_t memory,
                            unsigned preparers) {
  const morlix_header_struct header = Header();
  const RecordLayout layout(header);
  MemoryBudget budget(memory);
  BlockPool pool;
  const NodeKey key = {0, 0, 0, 0};
  ChildWorkers children(shape, key, &budget);
  SubtreeWorker root(shape, key, &budget, &children);
  BlockPreparers prepare(preparers, shape, PointBounds(header, &layout), &pool, &root);
  std::string error;
  for (size_t at = 0; at < records.size(); at += kBlockPoints * kRecord) {
    std::unique_ptr<ReadBlock> block = pool.Take();
    const size_t end = std::min(records.size(), at + kBlockPoints * kRecord);
    block->records.assign(records.begin() + static_cast<std::ptrdiff_t>(at),
                          records.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_TRUE(prepare.Add(std::move(block), &error)) << error;
  }
  PointBounds bounds(header, &layout);
  EXPECT_TRUE(prepare.Finish(&bounds, &error)) << error;
  EXPECT_EQ(bounds.points(), static_cast<int64_t>(records.size() / kRecord));
  Recorder recorder;
  EXPECT_TRUE(root.WriteTo(&recorder, &error)) << error;
  return recorder.nodes;
}

TEST(ThreadedOrganise, TheThreadsBuildTheTreeOfOneThread) {
  const std::vector<uint8_t> records = Survey(300000);
  const struct {
    uint64_t limit, memory;
    unsigned preparers;
  } cases[] = {
      {2000, uint64_t{1} << 30, 1},  // in memory
      {2000, uint64_t{256} << 10, 3},  // most points wait in the temporary file
      {50000, uint64_t{1} << 30, 2},   // a root of several blocks before it splits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", memory " + std::to_string(c.memory));
    const OctreeShape shape = ShapeOf(c.limit);
    const std::vector<Node> expected = OnOneThread(records, shape, c.memory);
    size_t points = 0;
    for (const Node& node : expected) points += node.records.size() / kRecord;
    EXPECT_EQ(points, records.size() / kRecord);
    EXPECT_GT(expected.size(), 8u);
    EXPECT_TRUE(OnThreads(records, shape, c.memory, c.preparers) == expected);
  }
}

// Memory that cannot be had on a builder thread (the root's or a child's)
// fails the build with a message: the reading thread learns of it at a
// later block or at the end, and every thread stops. (It ended the process.)
TEST(ThreadedOrganise, AnAllocationThatFailsOnABuilderThreadFailsTheBuild) {
  const std::vector<uint8_t> records = Survey(100000);
  const OctreeShape shape = ShapeOf(2000);
  const morlix_header_struct header = Header();
  const RecordLayout layout(header);
  for (const long failing : {0L, 10L, 60L}) {
    SCOPED_TRACE("failing after " + std::to_string(failing));
    MemoryBudget budget(uint64_t{1} << 30);
    BlockPool pool;
    const NodeKey key = {0, 0, 0, 0};
    ChildWorkers children(shape, key, &budget);
    SubtreeWorker root(shape, key, &budget, &children);
    BlockPreparers prepare(2, shape, PointBounds(header, &layout), &pool, &root);
    failing_after = failing;
    std::string error;
    bool built = true;
    for (size_t at = 0; built && at < records.size(); at += kBlockPoints * kRecord) {
      std::unique_ptr<ReadBlock> block = pool.Take();
      const size_t end = std::min(records.size(), at + kBlockPoints * kRecord);
      block->records.assign(records.begin() + static_cast<std::ptrdiff_t>(at),
                            records.begin() + static_cast<std::ptrdiff_t>(end));
      built = prepare.Add(std::move(block), &error);
    }
    PointBounds bounds(header, &layout);
    built = prepare.Finish(&bounds, &error) && built;
    Recorder recorder;
    built = built && root.WriteTo(&recorder, &error);
    failing_after = -1;
    EXPECT_FALSE(built);
    EXPECT_EQ(error, "out of memory");
  }
}

}  // namespace
}  // namespace morlix_cli
