// The records of an organised file: its points lie in chunks that are the
// nodes of an octree over the points, each node a spatially even sample of
// its cube (the root a coarse overview, each level below adding detail).
// A VLR gives the root cube, the grid spacing of level 0 and the GPS time
// range; an EVLR, the hierarchy, gives each node's key, chunk, bytes and
// points. docs/organised-files.md describes both layouts.
#ifndef MORLIX_INDEX_ORGANISED_HIERARCHY_H_
#define MORLIX_INDEX_ORGANISED_HIERARCHY_H_

#include <string>
#include <vector>

#include "types.h"

namespace morlix {

constexpr const char* kOrganisedUserId = "morlix";
constexpr U16 kOrganisationRecordId = 2700;
constexpr U16 kHierarchyRecordId = 2701;
constexpr U32 kOrganisedVersion = 1;
constexpr size_t kOrganisationSize = 60;
constexpr size_t kHierarchyHeadSize = 8;
constexpr size_t kHierarchyNodeSize = 44;
// Deeper levels would have cells below the resolution of any coordinate.
constexpr U32 kDeepestLevel = 30;

struct Organisation {
  F64 cube_min[3] = {0, 0, 0};
  F64 cube_size = 0;
  F64 spacing = 0;  // of level 0; level L has spacing / 2^L
  F64 gps_time_min = 0, gps_time_max = 0;
};

struct OrganisedNode {
  U32 level = 0, x = 0, y = 0, z = 0;
  U32 chunk = 0;
  U64 offset = 0, size = 0;  // the chunk's bytes in the file
  U64 point_count = 0;
  U64 first_point = 0;  // not stored: follows from the chunks before
};

// Whether (level, x, y, z) names a node: x, y and z below 2^level, the
// level no deeper than kDeepestLevel.
bool key_in_octree(U32 level, U32 x, U32 y, U32 z);

// The organisation VLR's payload, kOrganisationSize bytes.
std::vector<U8> encode_organisation(const Organisation& organisation);
// Whether a root cube and spacing can place points: finite, and a cube and
// spacing above zero. kUnusableOrganisation says why not.
bool organisation_is_usable(const Organisation& organisation);
constexpr const char* kUnusableOrganisation = "the organisation record gives no usable root cube or spacing";
bool decode_organisation(const U8* data, size_t size, Organisation* organisation, std::string* error);
std::vector<U8> encode_hierarchy(const std::vector<OrganisedNode>& nodes);
bool decode_hierarchy(const U8* data, size_t size, std::vector<OrganisedNode>* nodes, std::string* error);

// Checks the nodes against the chunk table (|positions|: where each chunk
// begins plus where the last ends; |first_points|: each chunk's first point
// plus the total): every chunk is one node, every node's bytes and count are
// its chunk's. Sets each node's first point.
bool check_nodes_against_chunks(std::vector<OrganisedNode>* nodes, const std::vector<I64>& positions,
                                const std::vector<U32>& first_points, std::string* error);

// Whether the node's cube, widened by a hair against rounding, meets the
// box [min_x, max_x) x [min_y, max_y).
bool node_meets_box(const Organisation& organisation, const OrganisedNode& node, F64 min_x, F64 min_y, F64 max_x,
                    F64 max_y);

}  // namespace morlix

#endif  // MORLIX_INDEX_ORGANISED_HIERARCHY_H_
