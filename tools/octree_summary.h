// What info shows of an organised file: the root cube, the spacing and the
// GPS time range, and per level its nodes, points and sample spacing.
#ifndef MORLIX_TOOLS_OCTREE_SUMMARY_H_
#define MORLIX_TOOLS_OCTREE_SUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli_common.h"

namespace morlix_cli {

struct OctreeLevel {
  uint64_t nodes = 0;
  uint64_t points = 0;
  uint64_t bytes = 0;
};

struct OctreeSummary {
  bool organised = false;
  morlix_organisation_struct organisation = {};
  std::vector<OctreeLevel> levels;
  std::string problem;  // why the hierarchy cannot be used; empty when it can
};

// Reads the hierarchy of the open reader's file, before any point is read.
OctreeSummary SummarizeOctree(Handle* reader);
// The summary as info's text; nothing for a file that is not organised.
void PrintOctreeText(const OctreeSummary& octree);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_OCTREE_SUMMARY_H_
