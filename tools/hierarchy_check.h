// The check verify makes of an organised file: the library compares the
// hierarchy with the chunk table when it loads it (every chunk is one node,
// with the node's bytes and points); this checks that every decoded point
// lies in the cube of the node whose chunk holds it.
#ifndef MORLIX_TOOLS_HIERARCHY_CHECK_H_
#define MORLIX_TOOLS_HIERARCHY_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli_common.h"

namespace morlix_cli {

class HierarchyCheck {
 public:
  // Loads the hierarchy of the open reader's file, before any point is
  // read. False with |problem| when the file is organised but its
  // hierarchy is damaged; true (and nothing to check) for other files.
  bool Load(Handle* reader, std::string* problem);
  bool organised() const { return !nodes_.empty(); }
  // Checks point |index|, read in file order; false with |problem|.
  bool Check(int64_t index, const morlix_header_struct& header, const morlix_point_struct& point,
             std::string* problem);

 private:
  morlix_organisation_struct organisation_ = {};
  std::vector<morlix_node_struct> nodes_;  // by first point
  size_t at_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_HIERARCHY_CHECK_H_
