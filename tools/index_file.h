// The spatial index file (".lax") beside a point file: its name and what
// its head tells.
#ifndef MORLIX_TOOLS_INDEX_FILE_H_
#define MORLIX_TOOLS_INDEX_FILE_H_

#include <cstdint>
#include <string>

namespace morlix_cli {

struct IndexSummary {
  std::string path;
  bool present = false;
  bool readable = false;  // the head could be read
  uint32_t levels = 0;    // of the quadtree
  uint32_t cells = 0;     // that hold points
  uint64_t size = 0;      // bytes
};

// The index file the library writes and reads for |point_file|: its
// three-letter extension replaced by "lax" ("LAX" for upper-case names).
std::string IndexFileName(const std::string& point_file);

// Looks for the index beside |point_file|.
IndexSummary FindIndex(const std::string& point_file);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_INDEX_FILE_H_
