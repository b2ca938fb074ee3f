#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/layered_item_support.h"
#include "codecs/symbol_probe.h"

namespace morlix_test {
namespace {

using morlix::LASitem;
using morlix::U16;

struct Colour {
  U16 r, g, b, nir;
};

LASitem ColourItem(bool nir, int version) {
  return LASitem{nir ? LASitem::RGBNIR14 : LASitem::RGB14, static_cast<U16>(nir ? 8 : 6), static_cast<U16>(version)};
}

Bytes Records(const std::vector<Colour>& colours, bool nir) {
  const size_t size = nir ? 8 : 6;
  Bytes records(colours.size() * size);
  for (size_t p = 0; p < colours.size(); p++) {
    const Colour& c = colours[p];
    const U16 values[4] = {c.r, c.g, c.b, c.nir};
    std::memcpy(records.data() + p * size, values, size);
  }
  return records;
}

// The points to decode into: the first one set, the others filled with a
// colour no case uses, so that an item left untouched shows.
Bytes StartOf(const Bytes& records, size_t size) {
  Bytes start(records.size(), 0xA5);
  std::copy(records.begin(), records.begin() + static_cast<long>(size), start.begin());
  return start;
}

// Probes the colour layer, which follows the chunk's layer byte counts.
Bytes ColourLayer(const Bytes& chunk, bool nir) { return Bytes(chunk.begin() + (nir ? 8 : 4), chunk.end()); }

TEST(Rgb14Test, ConstantChunksStoreTheColourLayerOnlyWhenNotGrey) {
  struct Case {
    const char* name;
    Colour colour;
    U32 change_symbol;
  } const cases[] = {
      {"grey", {700, 700, 700, 9}, 0},
      {"colour", {700, 800, 900, 9}, 64},
  };
  for (const Case& c : cases) {
    for (bool nir : {false, true}) {
      for (int version : {3, 4}) {
        SCOPED_TRACE(testing::Message() << c.name << (nir ? " with NIR" : "") << " version " << version);
        const Bytes records = Records(std::vector<Colour>(5, c.colour), nir);
        LayeredItemCoder coder(ColourItem(nir, version));
        const Bytes chunk = coder.encode(records);
        EXPECT_EQ(coder.decode(chunk, StartOf(records, nir ? 8 : 6)), records);
        if (nir) {
          EXPECT_EQ(LayerSize(chunk, 1), 0u) << "NIR never changes";
        }
        if (c.change_symbol == 0) {
          EXPECT_EQ(LayerSize(chunk, 0), 0u);
          continue;
        }
        EXPECT_GT(LayerSize(chunk, 0), 0u);
        SymbolProbe probe(ColourLayer(chunk, nir));
        morlix::ArithmeticModel* change = probe.model(128);
        for (int p = 1; p < 5; p++) EXPECT_EQ(probe.symbol(change), c.change_symbol);
      }
    }
  }
}

// The symbols after the change symbol, by byte model (0 red low, 1 red
// high, 2 green low, 3 green high, 4 blue low, 5 blue high).
TEST(Rgb14Test, CodesChangeSymbolAndPredictedBytes) {
  struct Case {
    const char* name;
    Colour first, second;
    U32 change_symbol;
    std::vector<std::pair<int, U32>> symbols;
  } const cases[] = {
      // Green and blue bytes differ from the reference too, but a grey point
      // codes only red and the reader copies red into green and blue.
      {"grey after colour", {100, 200, 300, 0}, {0x0102, 0x0102, 0x0102, 0}, 0x1F, {{0, 158}, {1, 1}}},
      // Green low is predicted as clamp(-5 + 3) = 0.
      {"prediction clamps at 0", {10, 3, 0, 0}, {5, 7, 0, 0}, 64 | 1 | 4, {{0, 251}, {2, 7}}},
      // Green low is predicted as clamp(10 + 250) = 255.
      {"prediction clamps at 255", {100, 250, 0, 0}, {110, 252, 0, 0}, 64 | 1 | 4, {{0, 10}, {2, 253}}},
  };
  for (const Case& c : cases) {
    for (int version : {3, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << " version " << version);
      const Bytes records = Records({c.first, c.second}, false);
      LayeredItemCoder coder(ColourItem(false, version));
      const Bytes chunk = coder.encode(records);
      EXPECT_EQ(coder.decode(chunk, StartOf(records, 6)), records);
      SymbolProbe probe(ColourLayer(chunk, false));
      EXPECT_EQ(probe.symbol(probe.model(128)), c.change_symbol);
      morlix::ArithmeticModel* models[6];
      for (morlix::ArithmeticModel*& model : models) model = probe.model(256);
      for (const auto& [index, symbol] : c.symbols) EXPECT_EQ(probe.symbol(models[index]), symbol) << index;
    }
  }
}

TEST(Rgb14Test, NirIsCodedAsTheChangeOfItsBytes) {
  const Bytes records = Records({{1, 1, 1, 0x12FE}, {1, 1, 1, 0x1303}, {1, 1, 1, 0x1303}}, true);
  LayeredItemCoder coder(ColourItem(true, 3));
  const Bytes chunk = coder.encode(records);
  EXPECT_EQ(coder.decode(chunk, StartOf(records, 8)), records);
  EXPECT_EQ(LayerSize(chunk, 0), 0u);
  SymbolProbe probe(Bytes(chunk.begin() + 8, chunk.end()));
  morlix::ArithmeticModel* change = probe.model(4);
  morlix::ArithmeticModel* low = probe.model(256);
  morlix::ArithmeticModel* high = probe.model(256);
  EXPECT_EQ(probe.symbol(change), 3u);
  EXPECT_EQ(probe.symbol(low), 5u);
  EXPECT_EQ(probe.symbol(high), 1u);
  EXPECT_EQ(probe.symbol(change), 0u);
}

// A layer left out by the mask gives every point the colour (or NIR) of
// the seed of its context; with the layer skipped, that is the chunk's
// first point, also in a context that a channel switch seeded.
TEST(Rgb14Test, MaskSelectsColourAndNirLayers) {
  const std::vector<Colour> colours = {{10, 20, 30, 40}, {11, 22, 33, 44}, {500, 500, 500, 5}, {7, 8, 9, 6}};
  const std::vector<U32> channels = {0, 0, 3, 3};
  struct Case {
    U32 mask;
    bool colour, nir;
  } const cases[] = {{0x100, true, false}, {0x200, false, true}, {0, false, false}, {0x300, true, true}};
  for (const Case& c : cases) {
    for (int version : {3, 4}) {
      SCOPED_TRACE(testing::Message() << "mask " << c.mask << " version " << version);
      const std::vector<U32> contexts = HandedContexts(channels, version);
      const Bytes records = Records(colours, true);
      const Bytes chunk = LayeredItemCoder(ColourItem(true, version)).encode(records, contexts);
      LayeredItemCoder coder(ColourItem(true, version), c.mask);
      const Bytes decoded = coder.decode(chunk, StartOf(records, 8), contexts);
      std::vector<Colour> expected = colours;
      for (Colour& e : expected) {
        if (!c.colour) e.r = 10, e.g = 20, e.b = 30;
        if (!c.nir) e.nir = 40;
      }
      EXPECT_EQ(decoded, Records(expected, true));
    }
  }
}

// Points on channels 1, 1, 2, 2, 2 with grey colours whose low bytes alone
// change, so each red correction shows the reference it was taken
// against. Version 3 switches at the fourth point to context 0, seeded at
// the second, yet predicts from and updates context 2's reference; at the
// fifth point it predicts from context 0's reference again. Version 4
// stays with each channel's own reference.
TEST(Rgb14Test, ContextSequencePicksTheReference) {
  const std::vector<U32> channels = {1, 1, 2, 2, 2};
  const std::vector<Colour> colours = {
      {10, 10, 10, 0}, {20, 20, 20, 0}, {40, 40, 40, 0}, {70, 70, 70, 0}, {75, 75, 75, 0}};
  struct Case {
    int version;
    std::vector<U32> contexts;
    std::vector<U32> red_corrections;
  } const cases[] = {
      {3, {1, 0, 2, 0, 0}, {10, 20, 30, 55}},
      {4, {1, 1, 2, 2, 2}, {10, 20, 30, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    ASSERT_EQ(HandedContexts(channels, c.version), c.contexts);
    const Bytes records = Records(colours, false);
    LayeredItemCoder coder(ColourItem(false, c.version));
    const Bytes chunk = coder.encode(records, c.contexts);
    EXPECT_EQ(coder.decode(chunk, StartOf(records, 6), c.contexts), records);
    SymbolProbe probe(ColourLayer(chunk, false));
    morlix::ArithmeticModel* change = probe.model(128);
    morlix::ArithmeticModel* red_low = probe.model(256);
    for (U32 correction : c.red_corrections) {
      // The low bytes of all three differ; grey, so only red's is coded.
      EXPECT_EQ(probe.symbol(change), 1u | 4u | 16u);
      EXPECT_EQ(probe.symbol(red_low), correction);
    }
  }
}

}  // namespace
}  // namespace morlix_test
