#include "octree_builder.h"

#include <algorithm>
#include <cmath>

namespace morlix_cli {

std::array<uint32_t, 3> OctreeBuilder::CellOf(const uint8_t* record, double cells) const {
  const double at[3] = {shape_.layout->x(record), shape_.layout->y(record), shape_.layout->z(record)};
  std::array<uint32_t, 3> cell{};
  for (int axis = 0; axis < 3; ++axis) {
    // The place in the cube is reckoned alike at every level, and scaling
    // it by a power of two is exact: a point's cell at one level is its
    // cell at the level below halved, and its node's children are cells too.
    const double share = (at[axis] - shape_.cube_min[axis]) * shape_.inverse_size;
    const double place = std::floor(share * cells);
    cell[axis] = static_cast<uint32_t>(std::clamp(place, 0.0, cells - 1));
  }
  return cell;
}

bool OctreeBuilder::BuildNode(const NodeTask& task, std::vector<NodeTask>* children, std::string* error) {
  const size_t size = shape_.record_size;
  const bool leaf = task.store->Count(task.points) <= shape_.limit || task.level >= kDeepestLevel;
  const double cells = std::ldexp(1.0, static_cast<int>(task.level + kGridBits));
  const uint32_t local = (1u << kGridBits) - 1;
  std::vector<uint8_t> sample;
  uint64_t sampled = 0;
  std::array<PointStore::SetId, 8> sets;
  std::array<bool, 8> has_child{};
  if (!leaf) occupied_.assign((size_t{1} << (3 * kGridBits)) / 64, 0);
  bool ok = true;
  const bool read = task.store->ForEach(
      task.points,
      [&](const uint8_t* records, size_t count) {
        if (leaf) return ok = sink_->Points(records, count, error);
        for (size_t n = 0; n < count && ok; ++n) {
          const uint8_t* record = records + n * size;
          const std::array<uint32_t, 3> cell = CellOf(record, cells);
          const size_t bit = (cell[0] & local) | (cell[1] & local) << kGridBits | (cell[2] & local) << 2 * kGridBits;
          if (sampled < shape_.limit && (occupied_[bit / 64] >> (bit % 64) & 1) == 0) {
            occupied_[bit / 64] |= uint64_t{1} << (bit % 64);
            sample.insert(sample.end(), record, record + size);
            ++sampled;
            continue;
          }
          const unsigned child = (cell[0] >> (kGridBits - 1) & 1) | (cell[1] >> (kGridBits - 1) & 1) << 1 |
                                 (cell[2] >> (kGridBits - 1) & 1) << 2;
          if (!has_child[child]) sets[child] = store_->NewSet();
          has_child[child] = true;
          ok = store_->Add(sets[child], record, 1, error);
        }
        return ok;
      },
      error);
  // Points that wait in another builder's store are that builder's to
  // release, on its own thread.
  if (task.store == store_) task.store->Release(task.points);
  if (!read || !ok) return false;
  if (!leaf && !sink_->Points(sample.data(), sampled, error)) return false;
  if (!sink_->End(task, error)) return false;
  ++nodes_;
  deepest_ = std::max(deepest_, task.level);
  for (unsigned child = 8; child-- > 0;) {  // a stack gives child 0 first
    if (!has_child[child]) continue;
    children->push_back({task.level + 1, 2 * task.x + (child & 1), 2 * task.y + (child >> 1 & 1),
                         2 * task.z + (child >> 2 & 1), store_, sets[child]});
  }
  return true;
}

bool OctreeBuilder::BuildSubtree(const NodeTask& task, std::string* error) {
  std::vector<NodeTask> stack = {task};
  while (!stack.empty()) {
    const NodeTask next = stack.back();
    stack.pop_back();
    if (!BuildNode(next, &stack, error)) return false;
  }
  return true;
}

}  // namespace morlix_cli
