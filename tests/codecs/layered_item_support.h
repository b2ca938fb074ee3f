// Shared pieces of the tests of the colour, extra-byte and wave packet
// coders of LAS 1.4 points: coders from the item factory, points as places
// in one buffer, and the context variable the core item hands on.
#ifndef MORLIX_TESTS_CODECS_LAYERED_ITEM_SUPPORT_H_
#define MORLIX_TESTS_CODECS_LAYERED_ITEM_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/las_item.h"
#include "codecs/layered_harness.h"
#include "points/item_factory.h"

namespace morlix_test {

constexpr U32 kDecodeAll = 0xFFFFFFFFu;

// The context variable after the core item for points on |channels|: the
// version 3 core sets it at the first point and where the channel switches,
// and leaves 0 elsewhere; the version 4 core sets it at every point.
inline std::vector<U32> HandedContexts(const std::vector<U32>& channels, int version) {
  std::vector<U32> contexts(channels.size(), 0);
  for (size_t p = 0; p < channels.size(); p++) {
    if (version == 4 || p == 0 || channels[p] != channels[p - 1]) contexts[p] = channels[p];
  }
  return contexts;
}

// One place per point, |size| bytes apart in |records|.
inline std::vector<ItemPlaces> Places(Bytes& records, size_t size) {
  std::vector<ItemPlaces> places;
  for (size_t at = 0; at + size <= records.size(); at += size) places.push_back({records.data() + at});
  return places;
}

// Codes chunks of one item with the writer and reader the factory makes
// for |item|; the same coders serve every chunk, as in a file.
class LayeredItemCoder {
 public:
  explicit LayeredItemCoder(const morlix::LASitem& item, U32 selective = kDecodeAll) : item_(item) {
    writer_.add(std::unique_ptr<morlix::LASwriteItemCompressed>(morlix::NewCompressedWriter(item, writer_.encoder())));
    reader_.add(std::unique_ptr<morlix::LASreadItemCompressed>(
        morlix::NewCompressedReader(item, reader_.decoder(), selective)));
  }

  // The chunk of the items packed in |records|, coded with the context
  // variables |contexts| (0 for all when empty).
  Bytes encode(Bytes records, const std::vector<U32>& contexts = {}) {
    return writer_.encode(Places(records, item_.size), contexts.empty() ? nullptr : &contexts);
  }
  // Decodes |chunk| into a copy of |start| (whose first item is the
  // chunk's first point; the others are overwritten).
  Bytes decode(const Bytes& chunk, Bytes start, const std::vector<U32>& contexts = {}) {
    reader_.decode(chunk, Places(start, item_.size), contexts.empty() ? nullptr : &contexts);
    return start;
  }

 private:
  morlix::LASitem item_;
  LayeredChunkWriter writer_;
  LayeredChunkReader reader_;
};

// The U32 layer byte count at |index| of a chunk.
inline U32 LayerSize(const Bytes& chunk, size_t index) {
  U32 size = 0;
  for (int b = 3; b >= 0; b--) size = (size << 8) | chunk.at(4 * index + static_cast<size_t>(b));
  return size;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_CODECS_LAYERED_ITEM_SUPPORT_H_
