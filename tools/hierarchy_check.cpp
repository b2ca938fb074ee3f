/*
 * Walks two ordered sequences side by side: the octree's nodes by first point and the decoded
 * points by index. Load must run first, since it fills and sorts the nodes and keeps the root
 * cube. Check then moves one cursor forward and never back, so points have to arrive in ascending
 * order.
 */
#include "hierarchy_check.h"

#include <algorithm>
#include <cmath>

#include "number_text.h"
#include "organised_query.h"

namespace morlix_cli {

namespace {

// A point on a cell's edge may have been put on either side of it.
constexpr double kEdgeShare = 1e-9;

std::string KeyText(const morlix_node_struct& node) {
  return "(" + std::to_string(node.level) + ", " + std::to_string(node.x) + ", " + std::to_string(node.y) + ", " +
         std::to_string(node.z) + ")";
}

}  // namespace

bool HierarchyCheck::Load(Handle* reader, std::string* problem) {
  bool organised = false;
  std::string error;
  if (!ReadOctree(reader, &organised, &organisation_, &nodes_, &error)) {
    *problem = "the hierarchy of the organised file is damaged: " + error;
    return false;
  }
  std::sort(nodes_.begin(), nodes_.end(),
            [](const morlix_node_struct& a, const morlix_node_struct& b) { return a.first_point < b.first_point; });
  return true;
}

bool HierarchyCheck::Check(int64_t index, const morlix_header_struct& header, const morlix_point_struct& point,
                           std::string* problem) {
  const auto at = static_cast<uint64_t>(index);
  while (at_ < nodes_.size() && at >= nodes_[at_].first_point + nodes_[at_].point_count) ++at_;
  if (at_ == nodes_.size() || at < nodes_[at_].first_point) return true;  // the library found every point a node
  const morlix_node_struct& node = nodes_[at_];
  // The root cube's side halved once per level: 1000 units give 125 at level 3.
  const double side = std::ldexp(organisation_.cube_size, -static_cast<int>(node.level));
  const double low[3] = {organisation_.cube_min_x + node.x * side, organisation_.cube_min_y + node.y * side,
                         organisation_.cube_min_z + node.z * side};
  const double place[3] = {point.X * header.x_scale_factor + header.x_offset,
                           point.Y * header.y_scale_factor + header.y_offset,
                           point.Z * header.z_scale_factor + header.z_offset};
  // Taken from the root cube, so the margin is the same at each level: 1e-6 units for a cube of
  // 1000.
  const double edge = kEdgeShare * organisation_.cube_size;
  for (int axis = 0; axis < 3; ++axis) {
    // A NaN coordinate fails both comparisons and so is reported as outside.
    if (place[axis] >= low[axis] - edge && place[axis] <= low[axis] + side + edge) continue;
    *problem = "point " + std::to_string(index) + " at " + FormatDouble(place[0]) + " " + FormatDouble(place[1]) +
               " " + FormatDouble(place[2]) + " lies outside the cube of its node " + KeyText(node);
    return false;
  }
  return true;
}

}  // namespace morlix_cli
