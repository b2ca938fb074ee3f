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
  // still to come; its rectangle is the handle's query rectangle.
  std::vector<U32> chosen;
  size_t next_chosen = 0;
  U64 left_in_node = 0;
  bool query_set = false;
};

// Whether the open reader has a query of its organised file set.
inline bool HasOrganisedQuery(const morlix_dll* dll) {
  return dll->organised_reading != nullptr && dll->organised_reading->query_set;
}

// Before a writer writes its header: an organised writer must compress
// into chunks of variable size; any other drops an organisation VLR it
// copied with a header, which would describe no hierarchy in its file.
// A writer without a header of its own (|write_header| false), or with an
// output that cannot seek, cannot be organised. Returns 0, or 1 with the reason; a refused writer is no longer
// organised.
morlix_I32 PrepareOrganisedWriting(morlix_dll* dll, bool compress, bool write_header);
// Appends the hierarchy EVLR of an organised writer after the point block
// at |*position|; the writer is no longer organised. The header is the
// caller's to point at it. Returns 0, or 1 with the reason.
morlix_I32 WriteHierarchy(morlix_dll* dll, I64* position);
// Refuses to close an organised writer whose last points belong to no node.
morlix_I32 CheckAllPointsInNodes(morlix_dll* dll);

}  // namespace morlix::api

#endif  // MORLIX_API_ORGANISED_H_
