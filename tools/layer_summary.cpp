#include "layer_summary.h"

namespace morlix_cli {

namespace {

constexpr uint16_t kLayeredCompressor = 3;

// The layers an item stores per chunk, by name; empty for items that are
// not layered.
std::vector<std::string> LayerNames(const CompressionItem& item) {
  switch (item.type) {
    case 10:  // POINT14
      return {"channel, returns, X, Y", "Z", "classification", "flags", "intensity",
              "scan angle", "user data", "point source", "GPS time"};
    case 11:  // RGB14
      return {"RGB"};
    case 12:  // RGBNIR14
      return {"RGB", "NIR"};
    case 13:  // WAVEPACKET14
      return {"wave packet"};
    case 14: {  // BYTE14
      std::vector<std::string> names;
      for (uint16_t i = 0; i < item.size; i++) names.push_back("extra byte " + std::to_string(i));
      return names;
    }
    default:
      return {};
  }
}

// Reads the layer counts of the chunk at |offset| into |summary| and moves
// |offset| past the chunk; false (with the reason) when the chunk does not
// fit before |end|.
bool WalkChunk(ByteSource* source, const FileLayout& layout, uint64_t end, uint64_t* offset, LayerSummary* summary) {
  // The first point is stored raw, then the point count.
  uint64_t at = *offset + layout.point_record_length + 4;
  uint64_t layer_bytes = 0;
  std::vector<uint32_t> sizes(summary->layers.size(), 0);
  for (uint32_t& size : sizes) {
    if (at + 4 > end || !source->Read(at, &size, 4)) {
      summary->problem = "chunk " + std::to_string(summary->chunks) + " ends before its layer sizes";
      return false;
    }
    at += 4;
    layer_bytes += size;
  }
  if (layer_bytes > end - at) {
    summary->problem = "the layers of chunk " + std::to_string(summary->chunks) + " run past the chunk table";
    return false;
  }
  for (size_t i = 0; i < sizes.size(); i++) {
    summary->layers[i].bytes += sizes[i];
    if (sizes[i] == 0) summary->layers[i].empty_chunks++;
  }
  *offset = at + layer_bytes;
  summary->chunks++;
  return true;
}

}  // namespace

bool SummarizeLayers(ByteSource* source, const FileLayout& layout, LayerSummary* summary) {
  *summary = LayerSummary();
  if (!layout.compression || layout.compression->compressor != kLayeredCompressor) return false;
  for (const CompressionItem& item : layout.compression->items) {
    const std::vector<std::string> names = LayerNames(item);
    if (names.empty()) {
      // Without every item's layer count the chunks cannot be walked.
      summary->layers.clear();
      summary->problem = std::string("item ") + ItemTypeName(item.type) + " has no layers of its own";
      return true;
    }
    for (const std::string& name : names) summary->layers.push_back({ItemTypeName(item.type), name});
  }
  if (!layout.chunk_table || layout.chunk_table->position < 0) {
    summary->problem = "the chunk table cannot be found, so the last chunk's end is unknown";
    return true;
  }
  const uint64_t end = static_cast<uint64_t>(layout.chunk_table->position);
  uint64_t offset = uint64_t{layout.offset_to_point_data} + 8;
  while (offset < end && WalkChunk(source, layout, end, &offset, summary)) {
  }
  return true;
}

}  // namespace morlix_cli
