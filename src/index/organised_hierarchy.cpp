/*
 * Turns the organisation and hierarchy records into bytes and back, and tests octree nodes against
 * a horizontal box. A reader decodes both records, then passes the nodes with the chunk table to
 * check_nodes_against_chunks, which fills in the first_point that decoding leaves at 0. After that
 * node_meets_box can pick the nodes for a query, using the cube from the organisation. Decoders
 * and checks report failure through their return value and a message in |error|; their outputs are
 * meant for use only after true.
 */
#include "index/organised_hierarchy.h"

#include <cmath>
#include <cstring>

#include "stream/record_fields.h"

namespace morlix {

namespace {

// Takes the next field of type T and moves past it.
template <typename T>
T TakeNext(const U8** at) {
  // Does no bounds check: the decoders compare the record's size with what they are about to take
  // first.
  const T value = Take<T>(*at);
  *at += sizeof(T);
  return value;
}

// A node's cube is widened by this share of its side, and by the coordinates'
// own rounding, before it is tested: a point on a cell's edge may have been
// put on either side of it.
constexpr F64 kWidening = 1e-9;

F64 Widening(const Organisation& organisation, F64 size) {
  // The second term covers the rounding of large coordinates, which doesn't shrink with the node.
  // For a cube at (500000, 4000000, 0) of side 1000, the root is widened by 1e-6 + 4.501e-6, and a
  // tiny deep node still by about 4.5e-6.
  const F64 magnitude = std::fabs(organisation.cube_min[0]) + std::fabs(organisation.cube_min[1]) +
                        std::fabs(organisation.cube_min[2]) + organisation.cube_size;
  return kWidening * size + 1e-12 * magnitude;
}

// The node's cube, [min, min + size] on each axis.
void node_cube(const Organisation& organisation, const OrganisedNode& node, F64 min[3], F64* size) {
  *size = std::ldexp(organisation.cube_size, -static_cast<int>(node.level));
  const U32 key[3] = {node.x, node.y, node.z};
  for (int axis = 0; axis < 3; axis++) min[axis] = organisation.cube_min[axis] + key[axis] * *size;
}

}  // namespace

bool key_in_octree(U32 level, U32 x, U32 y, U32 z) {
  // A level that is too deep gets 0 cells, so no key passes, and the shift never reaches the width
  // of U64. On level 0 only (0, 0, 0) passes.
  const U64 cells = level <= kDeepestLevel ? U64{1} << level : 0;
  return x < cells && y < cells && z < cells;
}

std::vector<U8> encode_organisation(const Organisation& organisation) {
  std::vector<U8> bytes;
  bytes.reserve(kOrganisationSize);
  // One U32 and seven F64 make the 60 bytes of kOrganisationSize. decode_organisation takes the
  // fields in this same order, so a change here needs one there and a new version.
  Put<U32>(&bytes, kOrganisedVersion);
  for (F64 value : organisation.cube_min) Put<F64>(&bytes, value);
  Put<F64>(&bytes, organisation.cube_size);
  Put<F64>(&bytes, organisation.spacing);
  Put<F64>(&bytes, organisation.gps_time_min);
  Put<F64>(&bytes, organisation.gps_time_max);
  return bytes;
}

bool organisation_is_usable(const Organisation& organisation) {
  const bool finite = std::isfinite(organisation.cube_min[0]) && std::isfinite(organisation.cube_min[1]) &&
                      std::isfinite(organisation.cube_min[2]) && std::isfinite(organisation.cube_size);
  // A NaN spacing fails the comparison too. The GPS time range isn't judged, so odd times don't
  // make a record unusable.
  return finite && organisation.cube_size > 0 && organisation.spacing > 0;
}

bool decode_organisation(const U8* data, size_t size, Organisation* organisation, std::string* error) {
  // Only a minimum: bytes after the known fields are ignored.
  if (data == nullptr || size < kOrganisationSize) {
    *error = "the organisation record is too short";
    return false;
  }
  const U8* at = data;
  const U32 version = TakeNext<U32>(&at);
  if (version != kOrganisedVersion) {
    *error = "the organisation record has version " + std::to_string(version) + ", this library reads version 1";
    return false;
  }
  for (F64& value : organisation->cube_min) value = TakeNext<F64>(&at);
  organisation->cube_size = TakeNext<F64>(&at);
  organisation->spacing = TakeNext<F64>(&at);
  organisation->gps_time_min = TakeNext<F64>(&at);
  organisation->gps_time_max = TakeNext<F64>(&at);
  // Runs after the fields are stored, so on this failure *organisation already holds the rejected
  // values.
  if (!organisation_is_usable(*organisation)) {
    *error = kUnusableOrganisation;
    return false;
  }
  return true;
}

std::vector<U8> encode_hierarchy(const std::vector<OrganisedNode>& nodes) {
  std::vector<U8> bytes;
  bytes.reserve(kHierarchyHeadSize + nodes.size() * kHierarchyNodeSize);
  Put<U32>(&bytes, kOrganisedVersion);
  Put<U32>(&bytes, static_cast<U32>(nodes.size()));
  for (const OrganisedNode& node : nodes) {
    // Five U32 and three U64 make the 44 bytes of kHierarchyNodeSize. first_point is left out
    // because check_nodes_against_chunks derives it from the chunk table.
    for (U32 field : {node.level, node.x, node.y, node.z, node.chunk}) Put<U32>(&bytes, field);
    for (U64 field : {node.offset, node.size, node.point_count}) Put<U64>(&bytes, field);
  }
  return bytes;
}

bool decode_hierarchy(const U8* data, size_t size, std::vector<OrganisedNode>* nodes, std::string* error) {
  if (size < kHierarchyHeadSize) {
    *error = "the hierarchy record is too short";
    return false;
  }
  const U8* at = data;
  const U32 version = TakeNext<U32>(&at);
  const U32 count = TakeNext<U32>(&at);
  if (version != kOrganisedVersion) {
    *error = "the hierarchy record has version " + std::to_string(version) + ", this library reads version 1";
    return false;
  }
  // Tested before the list is allocated, so a wrong count can't ask for more nodes than the record
  // has bytes for. The division drops a remainder: 96 bytes hold (96 - 8) / 44 = 2 nodes, and so
  // do 139.
  if (count != (size - kHierarchyHeadSize) / kHierarchyNodeSize) {
    *error = "the hierarchy record lists " + std::to_string(count) + " nodes but holds bytes for " +
             std::to_string((size - kHierarchyHeadSize) / kHierarchyNodeSize);
    return false;
  }
  nodes->assign(count, OrganisedNode());
  for (OrganisedNode& node : *nodes) {
    for (U32* field : {&node.level, &node.x, &node.y, &node.z, &node.chunk}) *field = TakeNext<U32>(&at);
    for (U64* field : {&node.offset, &node.size, &node.point_count}) *field = TakeNext<U64>(&at);
    // node_cube scales by the level and key without checking them, so keys outside the octree are
    // refused here. The list then still holds the nodes read so far.
    if (!key_in_octree(node.level, node.x, node.y, node.z)) {
      *error = "a node of the hierarchy has the key (" + std::to_string(node.level) + ", " + std::to_string(node.x) +
               ", " + std::to_string(node.y) + ", " + std::to_string(node.z) + "), which lies outside the octree";
      return false;
    }
  }
  return true;
}

bool check_nodes_against_chunks(std::vector<OrganisedNode>* nodes, const std::vector<I64>& positions,
                                const std::vector<U32>& first_points, std::string* error) {
  // The table has one closing entry, so three first points mean two chunks. An empty table goes
  // only with an empty node list.
  const size_t chunks = first_points.empty() ? 0 : first_points.size() - 1;
  if (nodes->size() != chunks || positions.size() != first_points.size()) {
    *error = "the hierarchy lists " + std::to_string(nodes->size()) + " nodes but the file has " +
             std::to_string(chunks) + " chunks";
    return false;
  }
  std::vector<bool> seen(chunks, false);
  for (size_t i = 0; i < nodes->size(); i++) {
    OrganisedNode& node = (*nodes)[i];
    const std::string name = "node " + std::to_string(i);
    // There are as many nodes as chunks, so if no chunk is named twice, each one has its node and
    // no closing pass over |seen| is needed. The range test must come first, as it guards the
    // index into |seen|.
    if (node.chunk >= chunks || seen[node.chunk]) {
      *error = name + " names chunk " + std::to_string(node.chunk) + ", which is no chunk or another node's";
      return false;
    }
    seen[node.chunk] = true;
    const U64 begin = static_cast<U64>(positions[node.chunk]);
    const U64 end = static_cast<U64>(positions[node.chunk + 1]);
    if (node.offset != begin || node.size != end - begin) {
      *error = name + " gives bytes " + std::to_string(node.offset) + " to " + std::to_string(node.offset + node.size) +
               " but its chunk lies at " + std::to_string(begin) + " to " + std::to_string(end);
      return false;
    }
    const U64 count = first_points[node.chunk + 1] - first_points[node.chunk];
    // An empty chunk is refused even when its node also says 0 points.
    if (node.point_count != count || count == 0) {
      *error = name + " counts " + std::to_string(node.point_count) + " points but its chunk holds " +
               std::to_string(count);
      return false;
    }
    // With first points 0, 100 and 250, the node of chunk 1 must count 150 points and starts at
    // point 100.
    node.first_point = first_points[node.chunk];
  }
  return true;
}

// Height plays no part. The widening can let in a node that only borders the box, so a true answer
// doesn't mean that any of its points lie inside; they still need their own test.
bool node_meets_box(const Organisation& organisation, const OrganisedNode& node, F64 min_x, F64 min_y, F64 max_x,
                    F64 max_y) {
  F64 min[3], size;
  node_cube(organisation, node, min, &size);
  const F64 widening = Widening(organisation, size);
  // The strict test against the maximum and the inclusive one against the minimum follow the
  // half-open box, apart from the widening.
  return min[0] - widening < max_x && min[0] + size + widening >= min_x && min[1] - widening < max_y &&
         min[1] + size + widening >= min_y;
}

}  // namespace morlix
