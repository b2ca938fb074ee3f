// The octree of organise built on one thread and on several: the threads
// that reckon the blocks' cells, decide the root's sample and build the
// subtrees below it, or build the tree by regions, hand on the same nodes,
// in the same order, with the same points, whether the points wait in
// memory or in the temporary file. (The thread sanitizer build runs these
// too.)
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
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
#include "region_build.h"
#include "subtree_worker.h"

// Allocations of one size on threads other than the test's may be made to
// fail: the first block of a set of points waiting in a store, which the
// builder threads ask for as points arrive. While |tracking|, the most
// memory held at once beyond what was held before is noted.
namespace {
constexpr size_t kFailingSize = 4080;     // the first block of a store's set of 20-byte records
std::atomic<long> failing_after{-1};      // such allocations left before one fails; -1: none fails
const std::thread::id test_thread = std::this_thread::get_id();
std::atomic<bool> tracking{false};
std::atomic<long long> held_bytes{0}, most_held_bytes{0};

void Track(void* memory, long long sign) {
  if (!tracking.load() || memory == nullptr) return;
  const long long held = held_bytes.fetch_add(sign * static_cast<long long>(malloc_usable_size(memory))) +
                         sign * static_cast<long long>(malloc_usable_size(memory));
  long long most = most_held_bytes.load();
  while (held > most && !most_held_bytes.compare_exchange_weak(most, held)) {
  }
}
}  // namespace

void* operator new(size_t size) {
  if (size == kFailingSize && failing_after.load() >= 0 && std::this_thread::get_id() != test_thread &&
      failing_after.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    Track(memory, 1);
    return memory;
  }
  throw std::bad_alloc();
}
// The memory comes from malloc above, whatever the compiler assumes of new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  Track(memory, -1);
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  Track(memory, -1);
  std::free(memory);
}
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

// The tree of one thread, handed to |sink|.
void BuildOnOneThread(const std::vector<uint8_t>& records, const OctreeShape& shape, uint64_t memory,
                      NodeSink* sink) {
  MemoryBudget budget(memory);
  PointStore store(kRecord, &budget);
  SubtreeBuilder root(shape, {0, 0, 0, 0}, &store);
  std::string error;
  for (size_t at = 0; at < records.size(); at += kRecord) {
    EXPECT_TRUE(root.Add(records.data() + at, shape.CellOf(records.data() + at), &error)) << error;
  }
  EXPECT_TRUE(root.WriteTo(sink, &error)) << error;
}

std::vector<Node> OnOneThread(const std::vector<uint8_t>& records, const OctreeShape& shape, uint64_t memory) {
  Recorder recorder;
  BuildOnOneThread(records, shape, memory, &recorder);
  return recorder.nodes;
}

// Hands |records| in blocks to |preparers| threads that reckon their cells
// for |builders|.
bool Prepare(const std::vector<uint8_t>& records, const OctreeShape& shape, unsigned preparers,
             BlockConsumer* builders, std::string* error) {
  const morlix_header_struct header = Header();
  const RecordLayout layout(header);
  BlockPool pool;
  BlockPreparers prepare(preparers, shape, PointBounds(header, &layout), &pool, builders);
  bool built = true;
  for (size_t at = 0; built && at < records.size(); at += kBlockPoints * kRecord) {
    std::unique_ptr<ReadBlock> block = pool.Take();
    const size_t end = std::min(records.size(), at + kBlockPoints * kRecord);
    block->records.assign(records.begin() + static_cast<std::ptrdiff_t>(at),
                          records.begin() + static_cast<std::ptrdiff_t>(end));
    built = prepare.Add(std::move(block), error);
  }
  PointBounds bounds(header, &layout);
  built = prepare.Finish(&bounds, error) && built;
  if (built) {
    EXPECT_EQ(bounds.points(), static_cast<int64_t>(records.size() / kRecord));
  }
  return built;
}

// The tree built by regions on |threads|, or nothing where a sample above
// the regions fills (|overfull|).
std::vector<Node> ByRegions(const std::vector<uint8_t>& records, const OctreeShape& shape, uint64_t memory,
                            unsigned threads, bool* overfull) {
  MemoryBudget budget(memory);
  RegionBuild regions(shape, threads, &budget);
  std::string error;
  EXPECT_TRUE(Prepare(records, shape, 2, &regions, &error)) << error;
  EXPECT_TRUE(regions.Finish(&error)) << error;
  *overfull = regions.overfull();
  Recorder recorder;
  if (!*overfull) {
    EXPECT_TRUE(regions.WriteTo(&recorder, &error)) << error;
  }
  return recorder.nodes;
}

std::vector<Node> OnThreads(const std::vector<uint8_t>& records, const OctreeShape& shape, uint64_t memory,
                            unsigned preparers) {
  MemoryBudget budget(memory);
  const NodeKey key = {0, 0, 0, 0};
  ChildWorkers children(shape, key, &budget);
  SubtreeWorker root(shape, key, &budget, &children);
  std::string error;
  EXPECT_TRUE(Prepare(records, shape, preparers, &root, &error)) << error;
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

// Points at |distinct| cells of the root's grid, spread over the octants,
// the whole set |rounds| times over: the root's sample takes exactly
// |distinct| points, each node below one per position it covers.
std::vector<uint8_t> Repeated(uint32_t distinct, uint32_t rounds) {
  constexpr int32_t kRootCell = 40000 / 128;  // in the records' units
  std::vector<uint8_t> records;
  for (uint32_t round = 0; round < rounds; ++round) {
    for (uint32_t k = 0; k < distinct; ++k) {
      const int32_t xyz[3] = {static_cast<int32_t>(k % 128) * kRootCell + 100,
                              static_cast<int32_t>(k * 37 % 128) * kRootCell + 100,
                              static_cast<int32_t>(k * 91 % 128) * kRootCell + 100};
      const uint32_t number = static_cast<uint32_t>(records.size() / kRecord);
      records.resize(records.size() + kRecord);
      std::memcpy(records.data() + number * kRecord, xyz, 12);
      std::memcpy(records.data() + number * kRecord + 12, &number, 4);
    }
  }
  return records;
}

// Whether a node of a level above the regions holds all its points: one
// that the regions had guessed would split.
bool HasLeafAboveTheRegions(const std::vector<Node>& nodes) {
  for (size_t n = 0; n < nodes.size(); ++n) {
    const bool has_child = n + 1 < nodes.size() && nodes[n + 1].key.level > nodes[n].key.level;
    if (nodes[n].key.level > 0 && nodes[n].key.level < kRegionLevel && !has_child) return true;
  }
  return false;
}

// Each region decides the samples of the nodes above it for its own
// points; a node above that receives at most the limit holds all of them,
// and a sample above the regions that fills makes the build say so (the
// tree is then built another way).
TEST(ThreadedOrganise, TheRegionsBuildTheTreeOfOneThreadOrSayTheyCannot) {
  std::vector<uint8_t> survey = Survey(300000);
  // A corner of the cube far from the survey, with a few points that all
  // coincide: a node below the root holds all of them.
  std::vector<uint8_t> with_corner = survey;
  for (uint32_t n = 0; n < 5; ++n) {
    const int32_t xyz[3] = {39000, 39000, 39000};
    with_corner.insert(with_corner.end(), kRecord, 0);
    std::memcpy(with_corner.data() + with_corner.size() - kRecord, xyz, 12);
  }
  const struct {
    const char* what;
    const std::vector<uint8_t>& records;
    uint64_t limit, memory;
    unsigned threads;
    bool overfull;
  } cases[] = {
      {"nodes of level 2 that do not split", survey, 50000, uint64_t{1} << 30, 3, false},
      {"in the temporary file", survey, 50000, uint64_t{256} << 10, 2, false},
      {"a corner of a few points", with_corner, 50000, uint64_t{1} << 30, 5, false},
      {"a root's sample of exactly the limit", Repeated(100, 12), 100, uint64_t{1} << 30, 4, false},
      {"a root's sample that fills", Repeated(101, 12), 100, uint64_t{1} << 30, 4, true},
      {"the samples of the survey fill", survey, 2000, uint64_t{1} << 30, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OctreeShape shape = ShapeOf(c.limit);
    bool overfull = false;
    const std::vector<Node> built = ByRegions(c.records, shape, c.memory, c.threads, &overfull);
    EXPECT_EQ(overfull, c.overfull);
    if (c.overfull) continue;
    const std::vector<Node> expected = OnOneThread(c.records, shape, c.memory);
    EXPECT_TRUE(built == expected);
    EXPECT_EQ(built.size(), expected.size());
  }
  bool overfull = false;
  EXPECT_TRUE(HasLeafAboveTheRegions(ByRegions(survey, ShapeOf(50000), uint64_t{1} << 30, 3, &overfull)));
}

// The nodes handed on, each with its count of points and a digest of their
// records: the tree without holding it.
class Digest : public NodeSink {
 public:
  struct Summary {
    uint32_t level, x, y, z;
    uint64_t points, hash;
    bool operator==(const Summary& other) const {
      return level == other.level && x == other.x && y == other.y && z == other.z && points == other.points &&
             hash == other.hash;
    }
  };
  bool Points(const uint8_t* records, size_t count, std::string*) override {
    for (size_t n = 0; n < count * kRecord; ++n) hash_ = (hash_ ^ records[n]) * 1099511628211u;
    points_ += count;
    return true;
  }
  bool End(const NodeKey& key, std::string*) override {
    nodes.push_back({key.level, key.x, key.y, key.z, points_, hash_});
    points_ = 0;
    hash_ = 14695981039346656037u;
    return true;
  }
  std::vector<Summary> nodes;

 private:
  uint64_t points_ = 0, hash_ = 14695981039346656037u;
};

// |count| points at 30 spots of the child (0, 0, 0) of the root, in several
// regions, in turn: the root takes one point of each spot, the child all
// the others.
std::vector<uint8_t> Spots(uint32_t count) {
  std::vector<uint8_t> records(size_t{count} * kRecord);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t spot = static_cast<int32_t>(i % 30);
    const int32_t xyz[3] = {spot * 600 + 100, spot * 37 % 30 * 600 + 100, spot * 11 % 30 * 600 + 100};
    std::memcpy(records.data() + size_t{i} * kRecord, xyz, 12);
    std::memcpy(records.data() + size_t{i} * kRecord + 12, &i, 4);
  }
  return records;
}

// A node above the regions that holds all its points, or a large sample,
// is put back in the order of the input as it goes to the file: the merge
// holds a little of each region's points at a time, not the node.
TEST(ThreadedOrganise, TheRegionsHandOnANodeAboveThemWithoutHoldingIt) {
  constexpr uint32_t kPoints = 1000000;
  const std::vector<uint8_t> records = Spots(kPoints);
  const OctreeShape shape = ShapeOf(kPoints - 30);  // the child receives exactly the limit
  const long long node_bytes = static_cast<long long>(kPoints - 30) * kRecord;
  for (const uint64_t memory : {uint64_t{1} << 30, uint64_t{256} << 10}) {
    SCOPED_TRACE("memory " + std::to_string(memory));
    Digest expected;
    BuildOnOneThread(records, shape, memory, &expected);
    ASSERT_EQ(expected.nodes.size(), 2u);
    MemoryBudget budget(memory);
    RegionBuild regions(shape, 3, &budget);
    std::string error;
    ASSERT_TRUE(Prepare(records, shape, 2, &regions, &error)) << error;
    ASSERT_TRUE(regions.Finish(&error)) << error;
    ASSERT_FALSE(regions.overfull());
    Digest built;
    built.nodes.reserve(expected.nodes.size());
    held_bytes = 0;
    most_held_bytes = 0;
    tracking = true;
    const bool written = regions.WriteTo(&built, &error);
    tracking = false;
    ASSERT_TRUE(written) << error;
    EXPECT_TRUE(built.nodes == expected.nodes);
    EXPECT_LT(most_held_bytes.load(), node_bytes / 4);
  }
}

// Memory that cannot be had on a builder thread (the root's or a child's)
// fails the build with a message: the reading thread learns of it at a
// later block or at the end, and every thread stops. (It ended the process.)
TEST(ThreadedOrganise, AnAllocationThatFailsOnABuilderThreadFailsTheBuild) {
  const std::vector<uint8_t> records = Survey(100000);
  // So do the threads of the regions.
  for (const long failing : {0L, 10L, 60L}) {
    SCOPED_TRACE("by regions, failing after " + std::to_string(failing));
    MemoryBudget budget(uint64_t{1} << 30);
    RegionBuild regions(ShapeOf(50000), 3, &budget);
    failing_after = failing;
    std::string error;
    bool built = Prepare(records, ShapeOf(50000), 2, &regions, &error);
    built = regions.Finish(&error) && built;
    failing_after = -1;
    EXPECT_FALSE(built);
    EXPECT_EQ(error, "out of memory");
  }
  const OctreeShape shape = ShapeOf(2000);
  for (const long failing : {0L, 10L, 60L}) {
    SCOPED_TRACE("failing after " + std::to_string(failing));
    MemoryBudget budget(uint64_t{1} << 30);
    const NodeKey key = {0, 0, 0, 0};
    ChildWorkers children(shape, key, &budget);
    SubtreeWorker root(shape, key, &budget, &children);
    failing_after = failing;
    std::string error;
    bool built = Prepare(records, shape, 2, &root, &error);
    Recorder recorder;
    built = built && root.WriteTo(&recorder, &error);
    failing_after = -1;
    EXPECT_FALSE(built);
    EXPECT_EQ(error, "out of memory");
  }
}

}  // namespace
}  // namespace morlix_cli
