/*
 * Reads the octree of an organised file and limits a reader to a rectangle and a depth of it.
 * TakeOrganisedDepth only checks and stores the option; StartOrganisedQuery turns a resolution
 * into a level later, because that needs the spacing held by the open file. A nonzero result from
 * the library means failure, and the message then comes from the reader.
 */
#include "organised_query.h"

#include <cmath>
#include <limits>

#include "option_values.h"

namespace morlix_cli {

bool ReadOctree(Handle* reader, bool* organised, morlix_organisation_struct* organisation,
                std::vector<morlix_node_struct>* nodes, std::string* error) {
  morlix_BOOL is_organised = 0;
  // Cleared before the first call that can fail, so a false return leaves no nodes from an earlier
  // use.
  nodes->clear();
  *organised = false;
  if (morlix_get_organisation(reader->get(), organisation, &is_organised) != 0) {
    *error = reader->error();
    return false;
  }
  nodes->resize(is_organised ? organisation->node_count : 0);
  for (morlix_U32 i = 0; i < nodes->size(); ++i) {
    if (morlix_get_organised_node(reader->get(), i, &(*nodes)[i]) != 0) {
      *error = reader->error();
      // Drops the nodes already read, so a caller never sees part of a hierarchy.
      nodes->clear();
      return false;
    }
  }
  *organised = is_organised != 0;
  return true;
}

bool TakeOrganisedDepth(const ParsedArgs& parsed, OrganisedDepth* depth, std::string* error) {
  if (parsed.Has("level") && parsed.Has("resolution")) {
    *error = "--level and --resolution exclude each other";
    return false;
  }
  if (parsed.Has("level")) {
    uint64_t level = 0;
    // The upper limit is the largest uint32_t, so the cast below loses nothing.
    if (!ParseUnsigned(parsed.Value("level"), 0, 0xFFFFFFFFull, &level)) {
      *error = "--level needs a level from 0 on, not '" + parsed.Value("level") + "'";
      return false;
    }
    depth->given = true;
    depth->level = static_cast<uint32_t>(level);
  }
  if (parsed.Has("resolution")) {
    double resolution = 0;
    if (!ParseLength(parsed.Value("resolution"), false, &resolution)) {
      *error = "--resolution needs a positive length, not '" + parsed.Value("resolution") + "'";
      return false;
    }
    depth->given = depth->by_resolution = true;
    depth->resolution = resolution;
  }
  return true;
}

uint32_t LevelForResolution(const morlix_organisation_struct& organisation, double resolution) {
  // With spacing 8 and resolution 1.5, the spacings 8, 4 and 2 are too coarse and 1 is not, which
  // gives level 3. The cap of 64 ends the loop when halving does not get there.
  uint32_t level = 0;
  while (level < 64 && std::ldexp(organisation.spacing, -static_cast<int>(level)) > resolution) ++level;
  return level;
}

bool StartOrganisedQuery(Handle* reader, const PointFilter& filter, const OrganisedDepth& depth, std::string* error) {
  morlix_organisation_struct organisation;
  morlix_BOOL organised = 0;
  if (morlix_get_organisation(reader->get(), &organisation, &organised) != 0) {
    *error = reader->error();
    return false;
  }
  if (!organised) {
    *error = "--level and --resolution need an organised file (see 'morlix organise')";
    return false;
  }
  // Infinite bounds stand in for the rectangle when the filter has none.
  const double everywhere = std::numeric_limits<double>::infinity();
  const bool box = filter.has_box();
  const uint32_t level = depth.by_resolution ? LevelForResolution(organisation, depth.resolution) : depth.level;
  morlix_I64 points = 0;
  const bool set = morlix_query_organised(reader->get(), box ? filter.min_x() : -everywhere,
                                          box ? filter.min_y() : -everywhere, box ? filter.max_x() : everywhere,
                                          box ? filter.max_y() : everywhere, 0, level, &points) == 0;
  if (!set) *error = reader->error();
  return set;
}

}  // namespace morlix_cli
