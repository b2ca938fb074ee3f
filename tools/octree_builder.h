// The octree of an organised file, built as the points arrive: a node keeps
// an even sample of the points that reach it, one per cell of a grid over
// its cube (or all of them while they are few), and hands the others to its
// children. Whether a point stays in a node depends only on the points
// before it, so each point goes down the tree once, to the node it stays in.
// docs/organised-files.md describes the tree.
#ifndef MORLIX_TOOLS_OCTREE_BUILDER_H_
#define MORLIX_TOOLS_OCTREE_BUILDER_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "point_store.h"

namespace morlix_cli {

constexpr unsigned kGridBits = 7;       // the sample grid has 2^7 cells a side in every node
constexpr uint32_t kDeepestLevel = 20;  // a node this deep keeps all its points
// A point's cell on the grid of the deepest level, 2^27 cells a side over
// the root cube: its cell at level L is this one shifted by 20 - L.
constexpr unsigned kFinestBits = kDeepestLevel + kGridBits;
using Cell = std::array<uint32_t, 3>;

struct NodeKey {
  uint32_t level, x, y, z;
  // The key of child |child| (i + 2j + 4k).
  NodeKey Child(unsigned child) const {
    return {level + 1, 2 * x + (child & 1), 2 * y + (child >> 1 & 1), 2 * z + (child >> 2 & 1)};
  }
};

// Where the nodes go, in the order of the file: each node's points (in one
// or more runs), then its end. False with |error| when they cannot be taken.
class NodeSink {
 public:
  virtual ~NodeSink() = default;
  virtual bool Points(const uint8_t* records, size_t count, std::string* error) = 0;
  virtual bool End(const NodeKey& key, std::string* error) = 0;
};

// What every builder of one file shares.
struct OctreeShape {
  size_t record_size;
  double scale[3], offset[3];  // of the records' integer coordinates
  double cube_min[3];
  double inverse_size;  // of the root cube's side
  uint64_t limit;       // the most points of a node without children

  // The place in the cube is reckoned alike at every level, and scaling it
  // by a power of two is exact: a point's cell at one level is its cell at
  // the level below halved, and its node's children are cells too.
  Cell CellOf(const uint8_t* record) const {
    constexpr double kCells = double{1 << kFinestBits};
    Cell cell;
    for (int axis = 0; axis < 3; ++axis) {
      int32_t integer;
      std::memcpy(&integer, record + 4 * axis, 4);
      const double at = integer * scale[axis] + offset[axis];
      const double place = (at - cube_min[axis]) * inverse_size * kCells;
      // Truncation is the floor of what is not negative; outside the cube
      // (and for what is no number) the nearest cell.
      cell[axis] = !(place >= 0) ? 0 : place >= kCells ? (1u << kFinestBits) - 1 : static_cast<uint32_t>(place);
    }
    return cell;
  }
};

// Takes the points that pass the root of a subtree, for children built
// elsewhere.
class ChildRouter {
 public:
  virtual ~ChildRouter() = default;
  virtual bool Route(unsigned child, const uint8_t* record, const Cell& cell, std::string* error) = 0;
};

// The nodes of one subtree, their points waiting in a store.
class SubtreeBuilder {
 public:
  // With |router|, the children of |root| are built elsewhere: the points
  // that pass the root go to it.
  SubtreeBuilder(const OctreeShape& shape, const NodeKey& root, PointStore* store, ChildRouter* router = nullptr);
  // Takes the next point of the input that reaches the subtree's root.
  bool Add(const uint8_t* record, const Cell& cell, std::string* error);
  // Hands the nodes to |sink| depth first, a node and then the subtrees of
  // its children in the order of i + 2j + 4k (those of a router's children
  // left out), letting each node's points go once handed.
  bool WriteTo(NodeSink* sink, std::string* error);
  uint64_t nodes() const { return nodes_.size(); }
  uint32_t deepest() const { return deepest_; }

 private:
  // The cells of a node's sample grid taken so far, a layer of the grid at
  // a time: a node over a surface takes a few layers.
  class Occupancy {
   public:
    // Whether the cell was free; it is taken now.
    bool Take(uint32_t x, uint32_t y, uint32_t z) {
      if (layers_.empty()) layers_.resize(size_t{1} << kGridBits);
      std::unique_ptr<uint64_t[]>& layer = layers_[z];
      if (!layer) layer = std::make_unique<uint64_t[]>(kLayerWords);  // zeroed
      const size_t bit = x | y << kGridBits;
      uint64_t& word = layer[bit / 64];
      const uint64_t mask = uint64_t{1} << (bit % 64);
      if ((word & mask) != 0) return false;
      word |= mask;
      return true;
    }
    void Clear() { decltype(layers_)().swap(layers_); }

   private:
    static constexpr size_t kLayerWords = (size_t{1} << (2 * kGridBits)) / 64;
    std::vector<std::unique_ptr<uint64_t[]>> layers_;
  };
  struct Node {
    NodeKey key;
    PointStore::SetId points;  // all of them while the node has no children, then its sample
    uint64_t count = 0;        // of |points|
    bool split = false;
    Occupancy occupied;
    std::array<int32_t, 8> children;
  };

  bool Insert(size_t node, const uint8_t* record, const Cell& cell, std::string* error);
  // Turns a node of |limit| points into one with children: its points go
  // again, in their order, through the sample and to the children.
  bool Split(size_t node, std::string* error);
  size_t NewNode(const NodeKey& key);
  bool WriteNode(size_t node, NodeSink* sink, std::string* error);

  OctreeShape shape_;
  PointStore* store_;
  ChildRouter* router_;
  std::vector<Node> nodes_;  // the root first; a node's children after it
  uint32_t deepest_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_OCTREE_BUILDER_H_
