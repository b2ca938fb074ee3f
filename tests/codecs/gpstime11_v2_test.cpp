#include "codecs/gpstime11_v2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/chunk_harness.h"
#include "codecs/symbol_probe.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using morlix_test::Bytes;

// A time as its 64-bit pattern, the form in which the codec sees it.
Bytes Records(const std::vector<U64>& times) {
  Bytes records;
  for (U64 time : times) {
    U8 bytes[8];
    std::memcpy(bytes, &time, 8);
    records.insert(records.end(), bytes, bytes + 8);
  }
  return records;
}

U64 Pattern(double time) {
  U64 pattern;
  std::memcpy(&pattern, &time, 8);
  return pattern;
}

// Writes a chunk of GPSTIME11 items and checks that they decode back.
Bytes EncodeAndCheck(const Bytes& records) {
  morlix_test::ItemLayout layout;
  layout.items = {morlix_test::LayoutFor(1, 0).items[1]};
  layout.record_length = 8;
  morlix_test::ChunkEncoder encoder(layout);
  const Bytes bytes = encoder.encode(records);
  morlix_test::ChunkDecoder decoder(layout);
  EXPECT_EQ(decoder.decode(records.data(), bytes, records.size() / 8), records);
  return bytes;
}

// Fresh copies of the coder's models, to read back what it coded.
struct GpsProbe {
  explicit GpsProbe(const Bytes& bytes)
      : probe(bytes), multi(probe.model(516)), zero(probe.model(6)), ic(probe.integers(32, 9)) {}
  morlix_test::SymbolProbe probe;
  ArithmeticModel* multi;
  ArithmeticModel* zero;
  IntegerCompressor* ic;
};

TEST(GpsTime11V2Test, MultipleUsesSinglePrecisionAndRoundsAwayFromZero) {
  struct Case {
    I32 diff, delta, multiple;
  } cases[] = {
      {26, 10, 3},
      {25, 10, 3},
      {24, 10, 2},
      {-25, 10, -3},
      {-24, 10, -2},
      {4, 10, 0},
      {-4, 10, 0},
      {5, 10, 1},
      {10, 10, 1},
      {-30, -10, 3},
      {4999, 10, 500},
      {30, -10, -3},
      {-95, 10, -10},
      {16777217, 2, 8388608},
      {2147483600, 1, I32_MIN},  // the quotient rounds to 2^31 in single precision
      {16777215, 33554431, 0},   // 0.5 - 2^-25: adding 0.5 in double precision stays below 1
      {I32_MIN, 1, I32_MIN},
      {I32_MIN, -1, I32_MIN},
      {I32_MAX, -1, I32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpstime11_v2::Multiple(c.diff, c.delta), c.multiple) << c.diff << " / " << c.delta;
  }
}

TEST(GpsTime11V2Test, UnchangedTimesCodeZeroSymbols) {
  const U64 t = Pattern(386000.25);
  GpsProbe probe(EncodeAndCheck(Records({t, t, t, t})));
  for (int i = 0; i < 3; i++) EXPECT_EQ(probe.probe.symbol(probe.zero), 0u);
}

TEST(GpsTime11V2Test, SteadyIncrementCodesDifferenceThenMultipleOne) {
  const U64 t = Pattern(1000.0);
  GpsProbe probe(EncodeAndCheck(Records({t, t + 10, t + 20, t + 20, t + 46})));
  EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
  EXPECT_EQ(probe.ic->decompress(0, 0), 10);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 1u);
  EXPECT_EQ(probe.ic->decompress(10, 1), 10);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 511u);  // unchanged
  EXPECT_EQ(probe.probe.symbol(probe.multi), 3u);    // 2.6 times the difference
  EXPECT_EQ(probe.ic->decompress(30, 2), 26);
}

TEST(GpsTime11V2Test, OutOfRangeQuotientCountsAsLargeNegativeMultiple) {
  const U64 t = 0x4000000000000000ull;
  GpsProbe probe(EncodeAndCheck(Records({t, t + 1, t + 1 + 2147483600ull})));
  EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
  EXPECT_EQ(probe.ic->decompress(0, 0), 1);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 510u);
  EXPECT_EQ(probe.ic->decompress(-10, 6), 2147483600);
}

TEST(GpsTime11V2Test, NegativeAndLargeMultiples) {
  const U64 t = 0x4100000000000000ull;
  GpsProbe probe(EncodeAndCheck(Records({t, t + 100, t + 100 - 300, t - 200 + 100 * 700, t + 69800 + 100})));
  EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
  EXPECT_EQ(probe.ic->decompress(0, 0), 100);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 503u);  // -3
  EXPECT_EQ(probe.ic->decompress(-300, 5), -300);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 500u);  // 700 is beyond the limit
  EXPECT_EQ(probe.ic->decompress(50000, 4), 70000);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 1u);
  EXPECT_EQ(probe.ic->decompress(100, 1), 100);
}

// Multiples below ten share one context of the difference's compressor,
// ten and above another. The small-multiple context has adapted to one
// corrector when the first tenfold difference comes: coded or read in the
// wrong context, it would decode to another value.
TEST(GpsTime11V2Test, TenfoldDifferenceBeginsTheLargeMultipleContext) {
  const U64 t = 0x4100000000000000ull;
  std::vector<U64> times = {t, t + 100};
  for (int i = 0; i < 40; i++) times.push_back(times.back() + 903);
  times.push_back(times.back() + 1000 - 40);
  times.push_back(times.back() + 1100 + 17);
  GpsProbe probe(EncodeAndCheck(Records(times)));
  EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
  EXPECT_EQ(probe.ic->decompress(0, 0), 100);
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(probe.probe.symbol(probe.multi), 9u) << i;
    ASSERT_EQ(probe.ic->decompress(900, 2), 903) << i;
  }
  EXPECT_EQ(probe.probe.symbol(probe.multi), 10u);
  EXPECT_EQ(probe.ic->decompress(1000, 3), 960);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 11u);
  EXPECT_EQ(probe.ic->decompress(1100, 3), 1117);
}

// Four misses in a row replace the stored difference; a hit in between
// restarts the count.
TEST(GpsTime11V2Test, MissesReplaceTheStoredDifference) {
  const U64 t = 0x4100000000000000ull;
  {
    GpsProbe probe(EncodeAndCheck(Records({t, t + 10, t + 11, t + 12, t + 13, t + 14, t + 15})));
    EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
    EXPECT_EQ(probe.ic->decompress(0, 0), 10);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(probe.probe.symbol(probe.multi), 0u);
      EXPECT_EQ(probe.ic->decompress(0, 7), 1);
    }
    EXPECT_EQ(probe.probe.symbol(probe.multi), 1u);  // now predicted by 1
    EXPECT_EQ(probe.ic->decompress(1, 1), 1);
  }
  {
    GpsProbe probe(EncodeAndCheck(Records({t, t + 10, t + 11, t + 12, t + 13, t + 23, t + 24, t + 34})));
    EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
    EXPECT_EQ(probe.ic->decompress(0, 0), 10);
    const U32 expected[] = {0, 0, 0, 1, 0, 1};
    for (int i = 0; i < 6; i++) {
      EXPECT_EQ(probe.probe.symbol(probe.multi), expected[i]) << i;
      probe.ic->decompress(expected[i] == 1 ? 10 : 0, expected[i] == 1 ? 1 : 7);
    }
  }
}

// Times far apart open new sequences in slots 1, 2, 3, 0, ...; a time near
// an older sequence switches back to it.
TEST(GpsTime11V2Test, SequencesAreCreatedInTurnAndSwitchedTo) {
  const U64 t = Pattern(100.0);
  const U64 far = 1ull << 40;
  const Bytes records = Records({
      t,                // slot 0
      t + far,          // new: slot 1
      t + 2 * far,      // new: slot 2
      t + 3,            // slot 0 is 2 slots on from slot 2
      t + 2 * far + 1,  // from slot 0 (which has a difference): 2 slots on
      t + 5 * far,      // new: slot 3
      t + 7 * far,      // new: slot 0, replacing t
      t + 4,            // nowhere near: new, slot 1
  });
  GpsProbe probe(EncodeAndCheck(records));
  auto expect_new = [&](U64 from, U64 time) {
    EXPECT_EQ(probe.ic->decompress(static_cast<I32>(from >> 32), 8), static_cast<I32>(time >> 32));
    EXPECT_EQ(probe.probe.decoder()->decodeRaw32(), static_cast<U32>(time));
  };
  EXPECT_EQ(probe.probe.symbol(probe.zero), 2u);
  expect_new(t, t + far);
  EXPECT_EQ(probe.probe.symbol(probe.zero), 2u);
  expect_new(t + far, t + 2 * far);
  EXPECT_EQ(probe.probe.symbol(probe.zero), 4u);  // switch by 2: slot 0
  EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
  EXPECT_EQ(probe.ic->decompress(0, 0), 3);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 514u);  // switch by 2: slot 2
  EXPECT_EQ(probe.probe.symbol(probe.zero), 1u);
  EXPECT_EQ(probe.ic->decompress(0, 0), 1);
  EXPECT_EQ(probe.probe.symbol(probe.multi), 512u);
  expect_new(t + 2 * far + 1, t + 5 * far);
  EXPECT_EQ(probe.probe.symbol(probe.zero), 2u);
  expect_new(t + 5 * far, t + 7 * far);
  EXPECT_EQ(probe.probe.symbol(probe.zero), 2u);  // slot 0 no longer holds t
  expect_new(t + 7 * far, t + 4);
}

TEST(GpsTime11V2Test, WrappingDifferencesRoundTrip) {
  const U64 top = ~0ull;
  EncodeAndCheck(Records({0, top, 0, top - 5, 1ull << 63, (1ull << 63) - 1, 0x7FF8000000000000ull,
                          0x8000000000000000ull, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, 0}));
}

// A valid stream never switches twice for one time: the writer switches
// only to a sequence the time fits.
TEST(GpsTime11V2Test, ReaderRejectsTwoSwitchesInARow) {
  ArithmeticEncoder enc;
  ByteStreamOutArrayLE out;
  enc.begin(&out);
  ArithmeticModel* zero = enc.newSymbolModel(6);
  enc.resetSymbolModel(zero);
  enc.encodeSymbol(zero, 3);
  enc.encodeSymbol(zero, 3);
  enc.encodeSymbol(zero, 0);
  enc.finish();
  enc.deleteSymbolModel(zero);
  const Bytes bytes(out.buffer(), out.buffer() + out.size());

  ArithmeticDecoder dec;
  ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
  dec.begin(&in);
  LASreadItemCompressed_GPSTIME11_v2 reader(&dec);
  U8 item[8] = {};
  U32 context = 0;
  reader.init(item, context);
  try {
    reader.read(item, context);
    FAIL() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, kCorruptData);
  }
}

}  // namespace
}  // namespace morlix
