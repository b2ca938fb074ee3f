#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/byte_v2.h"
#include "codecs/chunk_harness.h"
#include "codecs/rgb12_v2.h"
#include "codecs/symbol_probe.h"

namespace morlix {
namespace {

using morlix_test::Bytes;

struct Rgb {
  U16 r, g, b;
};

morlix_test::ItemLayout RgbLayout() {
  morlix_test::ItemLayout layout;
  layout.items = {morlix_test::LayoutFor(2, 0).items[1]};
  layout.record_length = 6;
  return layout;
}

Bytes Records(std::initializer_list<Rgb> colours) {
  Bytes records(6 * colours.size());
  U8* at = records.data();
  for (const Rgb& c : colours) {
    std::memcpy(at + 0, &c.r, 2);
    std::memcpy(at + 2, &c.g, 2);
    std::memcpy(at + 4, &c.b, 2);
    at += 6;
  }
  return records;
}

Bytes EncodeAndCheck(const morlix_test::ItemLayout& layout, const Bytes& records) {
  morlix_test::ChunkEncoder encoder(layout);
  const Bytes bytes = encoder.encode(records);
  morlix_test::ChunkDecoder decoder(layout);
  EXPECT_EQ(decoder.decode(records.data(), bytes, records.size() / layout.record_length), records);
  return bytes;
}

// The symbols expected after the change mask, by model index (0 red low,
// 1 red high, 2 green low, 3 green high, 4 blue low, 5 blue high), in the
// order they are coded.
struct RgbCase {
  const char* name;
  Rgb first, second;
  U32 mask;
  std::vector<std::pair<int, U32>> symbols;
};

TEST(Rgb12V2Test, CodesMaskAndPredictedBytes) {
  const RgbCase cases[] = {
      {"same colour", {100, 200, 300}, {100, 200, 300}, 64, {}},
      {"same grey", {500, 500, 500}, {500, 500, 500}, 0, {}},
      // One channel apart from the other two, whichever it is, is colour.
      {"red apart", {7, 7, 7}, {8, 7, 7}, 64 | 1, {{0, 1}}},
      {"blue apart", {7, 7, 7}, {7, 7, 8}, 64 | 16, {{4, 1}}},
      // Green and blue bytes changed too, but a grey point codes only red.
      {"grey after colour", {100, 200, 300}, {0x0102, 0x0102, 0x0102}, 0x1F, {{0, 158}, {1, 1}}},
      {"red carries into the high byte", {0x00FF, 0, 0}, {0x0100, 0, 0}, 64 | 3, {{0, 1}, {1, 1}}},
      // Green low is predicted as clamp(10 + 250) = 255, which it is.
      {"prediction clamps", {100, 250, 0}, {110, 255, 0}, 64 | 1 | 4, {{0, 10}, {2, 0}}},
      // Blue low predicted from (-1 + -2) / 2 = -1 (toward zero): 99.
      {"halving truncates", {10, 10, 100}, {9, 8, 99}, 64 | 1 | 4 | 16, {{0, 255}, {2, 255}, {4, 0}}},
      // Bytes are coded green low, blue low, green high, blue high; blue
      // high is predicted as 0x30 + (0x23 - 0x20) / 2.
      {"coding order",
       {0x1010, 0x2020, 0x3030},
       {0x1010, 0x2321, 0x3632},
       64 | 4 | 8 | 16 | 32,
       {{2, 1}, {4, 2}, {3, 3}, {5, 5}}},
  };
  for (const RgbCase& c : cases) {
    SCOPED_TRACE(c.name);
    morlix_test::SymbolProbe probe(EncodeAndCheck(RgbLayout(), Records({c.first, c.second})));
    EXPECT_EQ(probe.symbol(probe.model(128)), c.mask);
    ArithmeticModel* models[6];
    for (ArithmeticModel*& model : models) model = probe.model(256);
    for (const auto& [index, symbol] : c.symbols) {
      EXPECT_EQ(probe.symbol(models[index]), symbol) << "model " << index;
    }
  }
}

TEST(Rgb12V2Test, ExtremeChangesRoundTrip) {
  EncodeAndCheck(RgbLayout(), Records({{0, 0, 0},
                                       {0xFFFF, 0, 0xFFFF},
                                       {0, 0xFFFF, 0},
                                       {0xFF00, 0x00FF, 0xFF00},
                                       {0x00FF, 0xFF00, 0x00FF},
                                       {0xFFFF, 0xFFFF, 0xFFFF},
                                       {0x0001, 0xFFFE, 0x8000},
                                       {0, 0, 0}}));
}

TEST(ByteV2Test, CodesEachByteAsItsChange) {
  morlix_test::ItemLayout layout;
  layout.items = {morlix_test::LayoutFor(0, 3).items[1]};
  layout.record_length = 3;
  const Bytes records = {10, 20, 30, 9, 20, 31, 255, 0, 31};
  morlix_test::SymbolProbe probe(EncodeAndCheck(layout, records));
  ArithmeticModel* models[3] = {probe.model(256), probe.model(256), probe.model(256)};
  const U32 expected[] = {255, 0, 1, 246, 236, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(probe.symbol(models[i % 3]), expected[i]) << i;
}

}  // namespace
}  // namespace morlix
