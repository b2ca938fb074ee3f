// The octree of an organised file, built node by node: a node keeps an even
// sample of the points that reach it, one per cell of a grid over its cube
// (or all of them when they are few), and hands the others to its children.
// docs/organised-files.md describes the tree.
#ifndef MORLIX_TOOLS_OCTREE_BUILDER_H_
#define MORLIX_TOOLS_OCTREE_BUILDER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "morlix.h"
#include "point_record.h"
#include "point_store.h"

namespace morlix_cli {

constexpr unsigned kGridBits = 7;       // the sample grid has 2^7 cells a side in every node
constexpr uint32_t kDeepestLevel = 20;  // a node this deep keeps all its points

// A node waiting to be built, with the points that reached it.
struct NodeTask {
  uint32_t level, x, y, z;
  PointStore* store;
  PointStore::SetId points;
};

// Where the nodes go, in the order built: each node's points (in one or
// more runs), then its end. False with |error| when they cannot be taken.
class NodeSink {
 public:
  virtual ~NodeSink() = default;
  virtual bool Points(const uint8_t* records, size_t count, std::string* error) = 0;
  virtual bool End(const NodeTask& task, std::string* error) = 0;
};

// What every builder of one file shares.
struct OctreeShape {
  const RecordLayout* layout;
  size_t record_size;
  double cube_min[3];
  double inverse_size;  // of the root cube's side
  uint64_t limit;       // the most points of a node without children
};

class OctreeBuilder {
 public:
  // The children's points wait in |store|; the nodes go to |sink|.
  OctreeBuilder(const OctreeShape& shape, PointStore* store, NodeSink* sink)
      : shape_(shape), store_(store), sink_(sink) {}
  // Builds |task|'s node and puts its children's tasks, child 0 last, on
  // |children|. The task's points are released when they wait in this
  // builder's store.
  bool BuildNode(const NodeTask& task, std::vector<NodeTask>* children, std::string* error);
  // Builds |task| and every node below it, depth first.
  bool BuildSubtree(const NodeTask& task, std::string* error);
  uint64_t nodes() const { return nodes_; }
  uint32_t deepest() const { return deepest_; }

 private:
  // The cell of |record| on the grid of |cells| (a power of two) cells a
  // side over the root cube.
  std::array<uint32_t, 3> CellOf(const uint8_t* record, double cells) const;

  OctreeShape shape_;
  PointStore* store_;
  NodeSink* sink_;
  std::vector<uint64_t> occupied_;
  uint64_t nodes_ = 0;
  uint32_t deepest_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_OCTREE_BUILDER_H_
