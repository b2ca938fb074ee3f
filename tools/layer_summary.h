// Where the bytes of a layered MRX file go: the LAS 1.4 items code every
// field group into a layer of its own, and each chunk stores the byte count
// of every layer before the layers themselves. Summing those counts over
// the chunks tells how much of the file the coordinates, the GPS times, the
// colours or each extra byte take, without decoding anything.
#ifndef MORLIX_TOOLS_LAYER_SUMMARY_H_
#define MORLIX_TOOLS_LAYER_SUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "file_layout.h"

namespace morlix_cli {

struct LayerTotal {
  std::string item;   // "POINT14", "RGB14", ...
  std::string layer;  // "Z", "GPS time", "extra byte 3", ...
  uint64_t bytes = 0;
  uint32_t empty_chunks = 0;  // chunks in which the layer stores nothing
};

struct LayerSummary {
  std::vector<LayerTotal> layers;  // in item and layer order
  uint32_t chunks = 0;             // chunks walked
  std::string problem;             // why the walk stopped early; empty when every chunk was read
};

// Walks the chunks of a layered file from the first one to the chunk
// table; false when the file is not layered.
bool SummarizeLayers(ByteSource* source, const FileLayout& layout, LayerSummary* summary);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_LAYER_SUMMARY_H_
