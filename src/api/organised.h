// Organised files in the API: the nodes a writer ends and the hierarchy it
// appends at closing; the hierarchy a reader loads and the query it runs.
#ifndef MORLIX_API_ORGANISED_H_
#define MORLIX_API_ORGANISED_H_

#include <vector>

#include "api/handle.h"
#include "index/organised_hierarchy.h"

namespace morlix::api {

struct OrganisedWriting {
  std::vector<OrganisedNode> nodes;
  morlix_I64 points_in_nodes = 0;  // points written up to the last node's end
};

struct OrganisedReading {
  Organisation organisation;
  std::vector<OrganisedNode> nodes;
  U32 levels = 0;
  // The query: the chosen nodes, the one being read and the points of it
  // still to come, and the rectangle.
  std::vector<U32> chosen;
  size_t next_chosen = 0;
  U64 left_in_node = 0;
  F64 min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool query_set = false;
};

// Whether the open reader has a query of its organised file set.
inline bool HasOrganisedQuery(const morlix_dll* dll) {
  return dll->organised_reading != nullptr && dll->organised_reading->query_set;
}

// As a writer opens: an organised writer must compress into chunks of
// variable size, write the header and seek in its output; any other drops
// an organisation VLR it copied with a header, which would describe no
// hierarchy in its file.
morlix_I32 PrepareOrganisedWriting(morlix_dll* dll, bool compress, bool write_header);
// Appends the hierarchy EVLR of an organised writer after the point block
// and points the header at the EVLRs: the chunks' checksum record at
// |checksum_record| (-1 when there is none) first, then the hierarchy.
// Returns 0, or 1 with the reason.
morlix_I32 WriteHierarchy(morlix_dll* dll, I64 checksum_record);
// Refuses to close an organised writer whose last points belong to no node.
morlix_I32 CheckAllPointsInNodes(morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_ORGANISED_H_
