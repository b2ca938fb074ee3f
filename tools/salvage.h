// Saving the readable part of a damaged file: every point that decodes is
// copied, the points of damaged chunks are left out, and the header of the
// copy counts and bounds what was kept.
#ifndef MORLIX_TOOLS_SALVAGE_H_
#define MORLIX_TOOLS_SALVAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli_common.h"
#include "file_layout.h"

namespace morlix_cli {

struct SalvageReport {
  int64_t kept = 0;
  int64_t lost = 0;
  std::vector<std::string> losses;  // one line per damaged chunk or stretch
};

// Copies the points of |reader| (opened on a file of |layout| declaring
// |total| points) to |writer|, tallying each in the writer's inventory.
// With chunks of a fixed size a chunk is written only once all of it and
// the first point of the next one decoded, so a chunk whose damage the
// reader notices only at its end is left out whole. False when writing
// failed (the writer's error says why); damage alone is only reported.
bool SalvagePoints(Handle* reader, Handle* writer, const FileLayout& layout, int64_t total, SalvageReport* report);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_SALVAGE_H_
