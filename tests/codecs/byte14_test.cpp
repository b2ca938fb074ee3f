#include <gtest/gtest.h>

#include <vector>

#include "codecs/layered_item_support.h"
#include "codecs/symbol_probe.h"

namespace morlix_test {
namespace {

using morlix::LASitem;
using morlix::U16;

LASitem BytesItem(U32 number, int version) {
  return LASitem{LASitem::BYTE14, static_cast<U16>(number), static_cast<U16>(version)};
}

// The bytes of layer |layer| of a chunk of an item with |number| layers.
Bytes LayerBytes(const Bytes& chunk, U32 number, U32 layer) {
  size_t at = 4 * number;
  for (U32 i = 0; i < layer; i++) at += LayerSize(chunk, i);
  return Bytes(chunk.begin() + static_cast<long>(at), chunk.begin() + static_cast<long>(at + LayerSize(chunk, layer)));
}

// Points to decode into: the first one set, the others filled with a value
// no case uses, so that a byte left untouched shows.
Bytes StartOf(const Bytes& records, size_t size) {
  Bytes start(records.size(), 0xEE);
  std::copy(records.begin(), records.begin() + static_cast<long>(size), start.begin());
  return start;
}

// Three points of 20 bytes: byte i of point p is i + 10 * p, except byte 5,
// which keeps its value, and the bytes 16-19, which also switch channel.
TEST(Byte14Test, MaskSelectsBytesAndUnchangedBytesStoreNothing) {
  constexpr U32 kNumber = 20;
  Bytes records(3 * kNumber);
  for (U32 p = 0; p < 3; p++) {
    for (U32 i = 0; i < kNumber; i++) records[p * kNumber + i] = static_cast<U8>(i == 5 ? 77 : i + 10 * p);
  }
  for (int version : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    const std::vector<U32> contexts = HandedContexts({0, 0, 2}, version);
    const Bytes chunk = LayeredItemCoder(BytesItem(kNumber, version)).encode(records, contexts);
    for (U32 i = 0; i < kNumber; i++) EXPECT_EQ(LayerSize(chunk, i) == 0, i == 5) << "byte " << i;

    // Only byte 2 requested: it and bytes 16-19 are decoded, the others
    // keep the first point's values.
    LayeredItemCoder coder(BytesItem(kNumber, version), 0x00040000);
    const Bytes decoded = coder.decode(chunk, StartOf(records, kNumber), contexts);
    for (U32 p = 0; p < 3; p++) {
      for (U32 i = 0; i < kNumber; i++) {
        const bool decodes = i == 2 || i >= 16;
        EXPECT_EQ(decoded[p * kNumber + i], records[(decodes ? p : 0) * kNumber + i]) << "point " << p << " byte " << i;
      }
    }
    EXPECT_EQ(LayeredItemCoder(BytesItem(kNumber, version)).decode(chunk, StartOf(records, kNumber), contexts),
              records);
  }
}

TEST(Byte14Test, DifferencesWrap) {
  const Bytes records = {250, 3, 250, 250};
  LayeredItemCoder coder(BytesItem(1, 3));
  const Bytes chunk = coder.encode(records);
  EXPECT_EQ(coder.decode(chunk, StartOf(records, 1)), records);
  SymbolProbe probe(LayerBytes(chunk, 1, 0));
  morlix::ArithmeticModel* model = probe.model(256);
  for (U32 symbol : {9u, 247u, 0u}) EXPECT_EQ(probe.symbol(model), symbol);
}

// Channels 0 (200 points, each byte one above the last) then 1, 1. At the
// last point version 3 codes with context 0's models, which have learnt the
// step of 1; version 4 with context 1's, which have coded one symbol. A
// probe that follows the wrong models reads a wrong symbol back.
TEST(Byte14Test, ModelsFollowTheContextArgument) {
  std::vector<U32> channels(200, 0);
  Bytes records;
  for (U32 p = 0; p < 200; p++) records.push_back(static_cast<U8>(p));
  channels.insert(channels.end(), {1, 1});
  records.insert(records.end(), {60, 200});
  for (int version : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    const std::vector<U32> contexts = HandedContexts(channels, version);
    LayeredItemCoder coder(BytesItem(1, version));
    const Bytes chunk = coder.encode(records, contexts);
    EXPECT_EQ(coder.decode(chunk, StartOf(records, 1), contexts), records);

    SymbolProbe probe(LayerBytes(chunk, 1, 0));
    morlix::ArithmeticModel* channel0 = probe.model(256);
    morlix::ArithmeticModel* channel1 = probe.model(256);
    for (U32 p = 1; p < 200; p++) ASSERT_EQ(probe.symbol(channel0), 1u) << p;
    EXPECT_EQ(probe.symbol(channel1), static_cast<U32>(U8(60 - 199)));
    EXPECT_EQ(probe.symbol(version == 3 ? channel0 : channel1), 140u);
  }
}

}  // namespace
}  // namespace morlix_test
