#include "region_build.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace morlix_cli {

namespace {

// The region of a point: its node's key at kRegionLevel, as an index.
size_t RegionIndex(const Cell& cell) {
  constexpr unsigned kShift = kFinestBits - kRegionLevel;
  return cell[0] >> kShift | (cell[1] >> kShift) << kRegionLevel | size_t{cell[2] >> kShift} << 2 * kRegionLevel;
}

// The nodes of the levels above |level| come first, then those of |level|
// in the order of x + 2^L (y + 2^L z).
size_t AboveIndex(const NodeKey& key) {
  const size_t before = ((size_t{1} << 3 * key.level) - 1) / 7;
  return before + (key.x | key.y << key.level | size_t{key.z} << 2 * key.level);
}

// A region's piece of the grid of the node above it at |level|: the low
// bits of the cell there; the high bits are the region's place in the node.
constexpr unsigned PieceBits(uint32_t level) { return kGridBits - (kRegionLevel - level); }

}  // namespace

// What a region holds of the node above it at one level: its piece of the
// node's grid, the points of its own that the node took and, while the node
// may still turn out to hold all its points, copies of every point of its
// own that reached it.
struct RegionLevel {
  std::vector<uint64_t> occupied;
  PointStore::SetId taken, copies;
  std::vector<uint64_t> taken_numbers, copied_numbers;  // in the input
  uint64_t reached = 0, candidates = 0;                 // not yet published
  uint64_t known = 0;  // points known to have reached the node, of every region
  bool copying = true;
};

struct RegionBuild::Region {
  Region(const OctreeShape& shape, const NodeKey& region_key, MemoryBudget* budget)
      : key(region_key), store(shape.record_size, budget) {
    for (uint32_t level = 0; level < kRegionLevel; ++level) {
      RegionLevel& at = levels[level];
      at.occupied.assign((size_t{1} << 3 * PieceBits(level)) / 64, 0);
      at.taken = store.NewSet();
      at.copies = store.NewSet();
    }
  }
  NodeKey key;
  PointStore store;
  std::unique_ptr<SubtreeBuilder> builder;  // once a point reaches the region's cube
  std::array<RegionLevel, kRegionLevel> levels;
  std::deque<Batch> queued;
  bool busy = false;  // queued on |ready_| or taken by a thread
};

RegionBuild::RegionBuild(const OctreeShape& shape, unsigned threads, MemoryBudget* budget)
    : shape_(shape), budget_(budget), regions_(kRegions) {
  for (size_t n = 0; n < AboveIndex({kRegionLevel, 0, 0, 0}); ++n) above_.push_back(std::make_unique<Above>());
  try {
    for (unsigned n = 0; n < std::max(threads, 1u); ++n) threads_.emplace_back([this] { Run(); });
  } catch (...) {
    // A thread that cannot start: those started end before the failure
    // goes on (a thread still joinable would end the process).
    std::string error;
    Finish(&error);
    throw;
  }
}

RegionBuild::~RegionBuild() {
  std::string error;
  Finish(&error);
}

void RegionBuild::Prepare(ReadBlock* block) const {
  const size_t count = block->cells.size();
  std::vector<uint32_t>& starts = block->starts;
  starts.assign(kRegions + 1, 0);
  for (const Cell& cell : block->cells) ++starts[RegionIndex(cell) + 1];
  for (size_t r = 0; r < kRegions; ++r) starts[r + 1] += starts[r];
  std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
  block->by_region.resize(count);
  for (size_t n = 0; n < count; ++n) block->by_region[next[RegionIndex(block->cells[n])]++] = static_cast<uint32_t>(n);
}

RegionBuild::Region& RegionBuild::RegionAt(size_t index) {
  std::unique_ptr<Region>& region = regions_[index];
  if (!region) {
    constexpr size_t kMask = (size_t{1} << kRegionLevel) - 1;
    const NodeKey key = {kRegionLevel, static_cast<uint32_t>(index & kMask),
                         static_cast<uint32_t>(index >> kRegionLevel & kMask),
                         static_cast<uint32_t>(index >> 2 * kRegionLevel)};
    region = std::make_unique<Region>(shape_, key, budget_);
  }
  return *region;
}

bool RegionBuild::Take(const SharedBlock& block, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) {
    *error = error_;
    return false;
  }
  for (size_t r = 0; r < kRegions; ++r) {
    if (block->starts[r] == block->starts[r + 1]) continue;
    Region& region = RegionAt(r);
    region.queued.push_back({block, block->starts[r], block->starts[r + 1]});
    if (!region.busy) {
      region.busy = true;
      ready_.push_back(&region);
      changed_.notify_one();  // a thread for each region that waits
    }
  }
  return true;
}

// Each thread takes a region with batches queued and builds all of them:
// one thread at a time on a region keeps its points in the order of the
// input.
void RegionBuild::Run() {
  for (;;) {
    Region* region = nullptr;
    std::deque<Batch> work;
    bool failed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty() || closed_; });
      if (ready_.empty()) return;
      region = ready_.front();
      ready_.pop_front();
      work.swap(region->queued);
      failed = failed_;
    }
    std::string error;
    bool ok = true;
    for (const Batch& batch : work) {
      if (failed || !ok || overfull()) break;  // what is still sent is dropped
      ok = Guarded([&] { return Build(region, batch, &error); }, &error);
    }
    work.clear();  // the blocks go back to the pool
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok && !failed_) {
      failed_ = true;
      error_ = error;
    }
    if (region->queued.empty()) {
      region->busy = false;
    } else {
      ready_.push_back(region);
      changed_.notify_one();
    }
  }
}

bool RegionBuild::Build(Region* region, const Batch& batch, std::string* error) {
  const ReadBlock& block = *batch.block;
  for (uint32_t at = batch.begin; at < batch.end; ++at) {
    const uint32_t place = block.by_region[at];
    if (!Add(region, block.records.data() + size_t{place} * shape_.record_size, block.cells[place],
             block.first + place, error)) {
      return false;
    }
  }
  Publish(region);
  return true;
}

bool RegionBuild::Add(Region* region, const uint8_t* record, const Cell& cell, uint64_t number, std::string* error) {
  for (uint32_t level = 0; level < kRegionLevel; ++level) {
    RegionLevel& at = region->levels[level];
    ++at.reached;
    if (at.copying && ++at.known > shape_.limit) {
      StopCopying(region, &at);
    } else if (at.copying) {
      if (!region->store.Add(at.copies, record, 1, error)) return false;
      at.copied_numbers.push_back(number);
    }
    const unsigned bits = PieceBits(level), shift = kDeepestLevel - level;
    const uint32_t mask = (1u << bits) - 1;
    const size_t bit = (cell[0] >> shift & mask) | (cell[1] >> shift & mask) << bits |
                       size_t{cell[2] >> shift & mask} << 2 * bits;
    uint64_t& word = at.occupied[bit / 64];
    const uint64_t flag = uint64_t{1} << (bit % 64);
    if ((word & flag) == 0) {
      word |= flag;
      ++at.candidates;
      at.taken_numbers.push_back(number);
      return region->store.Add(at.taken, record, 1, error);
    }
  }
  if (!region->builder) region->builder = std::make_unique<SubtreeBuilder>(shape_, region->key, &region->store);
  return region->builder->Add(record, cell, error);
}

// The node splits: it will not hold all its points.
void RegionBuild::StopCopying(Region* region, RegionLevel* at) {
  at->copying = false;
  region->store.Release(at->copies);
  decltype(at->copied_numbers)().swap(at->copied_numbers);
}

// The region's counts go to the nodes above it, which learn whether they
// split and whether their samples fill.
void RegionBuild::Publish(Region* region) {
  for (uint32_t level = 0; level < kRegionLevel; ++level) {
    RegionLevel& at = region->levels[level];
    const unsigned up = kRegionLevel - level;
    Above& above = *above_[AboveIndex({level, region->key.x >> up, region->key.y >> up, region->key.z >> up})];
    if (at.reached > 0) {
      at.known = above.reached.fetch_add(at.reached) + at.reached;
      at.reached = 0;
      if (at.copying && at.known > shape_.limit) StopCopying(region, &at);
    }
    if (at.candidates > 0 && above.candidates.fetch_add(at.candidates) + at.candidates > shape_.limit) {
      overfull_ = true;
    }
    at.candidates = 0;
  }
}

bool RegionBuild::Finish(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  if (!failed_) return true;
  *error = error_;
  return false;
}

bool RegionBuild::WriteTo(NodeSink* sink, std::string* error) { return WriteAbove({0, 0, 0, 0}, sink, error); }

bool RegionBuild::WriteAbove(const NodeKey& key, NodeSink* sink, std::string* error) {
  const uint64_t reached = above_[AboveIndex(key)]->reached.load();
  if (reached == 0) return true;  // no point came here: no node
  const bool split = reached > shape_.limit;
  if (!WriteMerged(key, split, sink, error)) return false;
  ++nodes_;
  deepest_ = std::max(deepest_, key.level);
  for (unsigned child = 0; split && child < 8; ++child) {
    const NodeKey below = key.Child(child);
    if (below.level < kRegionLevel) {
      if (!WriteAbove(below, sink, error)) return false;
      continue;
    }
    const size_t index = below.x | below.y << kRegionLevel | size_t{below.z} << 2 * kRegionLevel;
    const Region* region = regions_[index].get();
    if (region == nullptr || !region->builder) continue;
    if (!region->builder->WriteTo(sink, error)) return false;
    nodes_ += region->builder->nodes();
    deepest_ = std::max(deepest_, region->builder->deepest());
  }
  return true;
}

// The node's points from every region below it, back in the order of the
// input: its sample where it split, else every point that reached it. Each
// region's points are in that order already; they are merged as they go
// to the file, a little of each region's at a time.
bool RegionBuild::WriteMerged(const NodeKey& key, bool split, NodeSink* sink, std::string* error) {
  constexpr size_t kReadBytes = size_t{64} << 10;  // of a region's points in the temporary file
  constexpr size_t kRunBytes = size_t{256} << 10;  // of merged points handed on at a time
  const size_t record_size = shape_.record_size;
  const unsigned up = kRegionLevel - key.level;
  struct Source {
    PointStore* store;
    PointStore::SetId set;
    const std::vector<uint64_t>* numbers;  // in the input, of the set's points
    PointStore::Reader reader;
    size_t handed = 0;  // of its points
  };
  std::vector<Source> sources;
  using Next = std::pair<uint64_t, size_t>;  // the number of a source's next point, the source
  std::vector<Next> next;
  for (const std::unique_ptr<Region>& region : regions_) {
    if (!region || region->key.x >> up != key.x || region->key.y >> up != key.y || region->key.z >> up != key.z) {
      continue;
    }
    RegionLevel& at = region->levels[key.level];
    const PointStore::SetId set = split ? at.taken : at.copies;
    const std::vector<uint64_t>& numbers = split ? at.taken_numbers : at.copied_numbers;
    if (!numbers.empty()) next.emplace_back(numbers.front(), sources.size());
    sources.push_back({&region->store, set, &numbers, PointStore::Reader(&region->store, set, kReadBytes), 0});
  }
  std::make_heap(next.begin(), next.end(), std::greater<Next>());
  const size_t run_bytes = std::max(kRunBytes / record_size, size_t{1}) * record_size;
  std::vector<uint8_t> run;
  run.reserve(run_bytes);
  while (!next.empty()) {
    std::pop_heap(next.begin(), next.end(), std::greater<Next>());
    const size_t from = next.back().second;
    next.pop_back();
    Source& source = sources[from];
    const uint8_t* record = source.reader.Next(error);
    if (record == nullptr) {
      if (error->empty()) *error = "a region holds fewer points than it counted";
      return false;
    }
    run.insert(run.end(), record, record + record_size);
    if (++source.handed < source.numbers->size()) {
      next.emplace_back((*source.numbers)[source.handed], from);
      std::push_heap(next.begin(), next.end(), std::greater<Next>());
    }
    if (run.size() == run_bytes || next.empty()) {
      if (!sink->Points(run.data(), run.size() / record_size, error)) return false;
      run.clear();
    }
  }
  for (const Source& source : sources) source.store->Release(source.set);
  return sink->End(key, error);
}

uint64_t RegionBuild::spilled() const {
  uint64_t spilled = 0;
  for (const std::unique_ptr<Region>& region : regions_) spilled += region ? region->store.spilled() : 0;
  return spilled;
}

}  // namespace morlix_cli
