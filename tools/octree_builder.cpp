/*
 * Walks each point down from node 0 until a node stores it, adding nodes as they are first needed.
 * A node takes what arrives up to the limit, then Split replays its points through Insert and it
 * keeps only a sample. Nodes refer to children by index because nodes_ moves as it grows, so a
 * Node pointer is stale after Split or NewNode. WriteTo releases the points, so it runs once,
 * after the last Add.
 */
#include "octree_builder.h"

#include <algorithm>

namespace morlix_cli {

namespace {

constexpr uint32_t kLocal = (1u << kGridBits) - 1;

}  // namespace

SubtreeBuilder::SubtreeBuilder(const OctreeShape& shape, const NodeKey& root, PointStore* store, ChildRouter* router)
    : shape_(shape), store_(store), router_(router) {
  NewNode(root);
}

size_t SubtreeBuilder::NewNode(const NodeKey& key) {
  Node& node = nodes_.emplace_back();
  node.key = key;
  node.points = store_->NewSet();
  node.children.fill(-1);
  deepest_ = std::max(deepest_, key.level);
  return nodes_.size() - 1;
}

bool SubtreeBuilder::Add(const uint8_t* record, const Cell& cell, std::string* error) {
  return Insert(0, record, cell, error);
}

bool SubtreeBuilder::Insert(size_t index, const uint8_t* record, const Cell& cell, std::string* error) {
  for (;;) {
    Node* node = &nodes_[index];
    if (!node->split) {
      // Past level 20 the shift below would wrap, so points beyond the limit pile up here instead
      // of descending.
      if (node->count < shape_.limit || node->key.level >= kDeepestLevel) {
        ++node->count;
        return store_->Add(node->points, record, 1, error);
      }
      if (!Split(index, error)) return false;
      node = &nodes_[index];
    }
    // A cell of 2^26 shifts to 64 at level 0, whose high bit picks the upper child; at level 1 it
    // shifts to 128, place 0 in that child.
    const unsigned shift = kDeepestLevel - node->key.level;
    const uint32_t at[3] = {cell[0] >> shift, cell[1] >> shift, cell[2] >> shift};
    // The count is tested first: a full sample has cleared its grid, and Take would find its cells
    // free again.
    if (node->count < shape_.limit && node->occupied.Take(at[0] & kLocal, at[1] & kLocal, at[2] & kLocal)) {
      if (++node->count == shape_.limit) node->occupied.Clear();  // the sample is full
      return store_->Add(node->points, record, 1, error);
    }
    // The cell's high bit below the node's key picks the child.
    const unsigned child = (at[0] >> (kGridBits - 1) & 1) | (at[1] >> (kGridBits - 1) & 1) << 1 |
                           (at[2] >> (kGridBits - 1) & 1) << 2;
    if (router_ != nullptr && index == 0) return router_->Route(child, record, cell, error);
    if (node->children[child] < 0) {
      const NodeKey key = node->key.Child(child);
      const size_t created = NewNode(key);
      nodes_[index].children[child] = static_cast<int32_t>(created);
    }
    index = static_cast<size_t>(nodes_[index].children[child]);
  }
}

// The fresh set and the flag precede the replay, so Insert samples here instead of splitting
// again. With a limit of at least 1 the first point stays, so no child receives enough to split
// meanwhile.
bool SubtreeBuilder::Split(size_t index, std::string* error) {
  const PointStore::SetId before = nodes_[index].points;
  nodes_[index].points = store_->NewSet();
  nodes_[index].count = 0;
  nodes_[index].split = true;
  bool ok = true;
  const bool read = store_->ForEach(
      before,
      [&](const uint8_t* records, size_t count) {
        for (size_t n = 0; n < count && ok; ++n) {
          const uint8_t* record = records + n * shape_.record_size;
          ok = Insert(index, record, shape_.CellOf(record), error);
        }
        return ok;
      },
      error);
  store_->Release(before);
  return read && ok;
}

bool SubtreeBuilder::WriteTo(NodeSink* sink, std::string* error) { return WriteNode(0, sink, error); }

bool SubtreeBuilder::WriteNode(size_t index, NodeSink* sink, std::string* error) {
  Node& node = nodes_[index];
  const bool read = store_->ForEach(
      node.points, [&](const uint8_t* records, size_t count) { return sink->Points(records, count, error); }, error);
  // Text in |error| also counts as failure, so it must be empty on entry.
  if (!read || !error->empty() || !sink->End(node.key, error)) return false;
  store_->Release(node.points);
  node.points = PointStore::SetId();
  for (const int32_t child : node.children) {
    if (child >= 0 && !WriteNode(static_cast<size_t>(child), sink, error)) return false;
  }
  return true;
}

}  // namespace morlix_cli
