/*
 * Tallies the nodes of the hierarchy by level, then prints one line a level under the figures of
 * the root cube. The two steps share only the OctreeSummary. When the hierarchy cannot be read,
 * the levels stay empty and the reason is in |problem|, which the printing does not show, so a
 * caller has to look at it.
 */
#include "octree_summary.h"

#include <cmath>
#include <cstdio>

#include "number_text.h"
#include "organised_query.h"

namespace morlix_cli {

OctreeSummary SummarizeOctree(Handle* reader) {
  OctreeSummary summary;
  std::vector<morlix_node_struct> nodes;
  std::string error;
  if (!ReadOctree(reader, &summary.organised, &summary.organisation, &nodes, &error)) {
    summary.problem = "the hierarchy of the organised file cannot be used: " + error;
    return summary;
  }
  summary.levels.resize(summary.organisation.levels);
  for (const morlix_node_struct& node : nodes) {
    // Keeps the index in range when a node is deeper than the organisation's level count; such a
    // node is missing from the totals.
    if (node.level >= summary.levels.size()) continue;
    OctreeLevel& level = summary.levels[node.level];
    ++level.nodes;
    level.points += node.point_count;
    level.bytes += node.size;
  }
  return summary;
}

void PrintOctreeText(const OctreeSummary& octree) {
  if (!octree.organised) return;
  const morlix_organisation_struct& o = octree.organisation;
  std::printf("octree (organised file)\n");
  std::printf("  %-36s %s  %s  %s  side %s\n", "root cube", FormatDouble(o.cube_min_x).c_str(),
              FormatDouble(o.cube_min_y).c_str(), FormatDouble(o.cube_min_z).c_str(), FormatDouble(o.cube_size).c_str());
  std::printf("  %-36s %s\n", "spacing of level 0", FormatDouble(o.spacing).c_str());
  std::printf("  %-36s %s to %s\n", "GPS time", FormatDouble(o.gps_time_min).c_str(),
              FormatDouble(o.gps_time_max).c_str());
  for (size_t i = 0; i < octree.levels.size(); ++i) {
    const OctreeLevel& level = octree.levels[i];
    const std::string label = "level " + std::to_string(i);
    // Each level halves the spacing, and ldexp does so by the exponent alone: 8 at level 0 is 1 at
    // level 3.
    std::printf("  %-36s %llu nodes, %llu points, %llu bytes, spacing %s\n", label.c_str(),
                static_cast<unsigned long long>(level.nodes), static_cast<unsigned long long>(level.points),
                static_cast<unsigned long long>(level.bytes),
                FormatDouble(std::ldexp(o.spacing, -static_cast<int>(i))).c_str());
  }
}

}  // namespace morlix_cli
