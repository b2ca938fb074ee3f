// Organised files from the tool: their octree, the depth a command asks
// for (--level or --resolution) and the query it sets on a reader.
#ifndef MORLIX_TOOLS_ORGANISED_QUERY_H_
#define MORLIX_TOOLS_ORGANISED_QUERY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli_common.h"
#include "point_filter.h"

namespace morlix_cli {

// The organisation and every node, in the order of the hierarchy, of the
// open reader's file, read before any point. False with the library's
// |error| when the file's hierarchy cannot be used; true with |*organised|
// false and no nodes for a file that is not organised.
bool ReadOctree(Handle* reader, bool* organised, morlix_organisation_struct* organisation,
                std::vector<morlix_node_struct>* nodes, std::string* error);

struct OrganisedDepth {
  bool given = false;
  bool by_resolution = false;
  uint32_t level = 0;
  double resolution = 0;
};

// Takes --level L or --resolution R (not both); false with |error| for a
// value that is no level or no positive length.
bool TakeOrganisedDepth(const ParsedArgs& parsed, OrganisedDepth* depth, std::string* error);

// The deepest level a query at |resolution| reads: the first whose sample
// spacing (spacing / 2^level) is at most |resolution|.
uint32_t LevelForResolution(const morlix_organisation_struct& organisation, double resolution);

// Sets the query of |filter|'s rectangle (everything without one) at
// |depth| on the open reader; false with |error| when the file is not
// organised or its hierarchy is damaged.
bool StartOrganisedQuery(Handle* reader, const PointFilter& filter, const OrganisedDepth& depth, std::string* error);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_ORGANISED_QUERY_H_
