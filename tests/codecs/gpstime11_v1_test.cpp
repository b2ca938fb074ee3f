#include "codecs/gpstime11_v1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/chunk_harness.h"
#include "codecs/symbol_probe.h"

namespace morlix {
namespace {

using morlix_test::Bytes;

// Times as their 64-bit patterns, the form in which the codec sees them.
Bytes Records(const std::vector<U64>& times) {
  Bytes records(times.size() * 8);
  std::memcpy(records.data(), times.data(), records.size());
  return records;
}

Bytes EncodeAndCheck(const std::vector<U64>& times) {
  return morlix_test::CodeChunkAndCheck(morlix_test::SingleItemLayout(LASitem::GPSTIME11, 8, 1), Records(times));
}

// Fresh copies of the coder's models, to read back what it coded.
struct GpsProbe {
  explicit GpsProbe(const Bytes& bytes)
      : probe(bytes), multiplier(probe.model(512)), zero_diff(probe.model(3)), ic(probe.integers(32, 6)) {}
  morlix_test::SymbolProbe probe;
  ArithmeticModel* multiplier;
  ArithmeticModel* zero_diff;
  IntegerCompressor* ic;
};

TEST(GpsTime11V1Test, MultiplierRoundsTheSinglePrecisionQuotientAndClamps) {
  struct Case {
    I32 diff, time_diff;
    U32 multiplier;
  } cases[] = {
      {100, 100, 1},
      {149, 100, 1},
      {150, 100, 2},
      {250, 100, 3},
      {-100, 100, 0},  // negative quotients clamp to 0
      {-49, 100, 0},
      {10, 100, 0},
      {-300, -100, 3},
      {50850, 100, 509},
      {50849, 100, 508},
      {60000, 100, 509},
      {16777217, 2, 509},
      // The quotient reaches 2^31 in single precision: outside the I32 range
      // it counts as I32_MIN and clamps to 0, not to 509.
      {2147483584, 1, 0},
      {2147483647, 1, 0},
      {I32_MIN, -1, 0},
      {2147483520, 1, 509},  // the largest quotient below 2^31
      {I32_MIN, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpstime11_v1::Multiplier(c.diff, c.time_diff), c.multiplier) << c.diff << " / " << c.time_diff;
  }
}

// Each kind of time codes its own symbols and prediction: a repeat, the
// first difference, multiples, a difference below half the stored one, a
// jump beyond 32 bits, and the stored difference replaced after four
// codings far from it.
TEST(GpsTime11V1Test, CodesEachKindOfTimeWithItsOwnSymbols) {
  const U64 t = 0x41178A0C00000000ull;
  const Bytes bytes = EncodeAndCheck({t, t, t + 100, t + 350, t + 250, t + 250, t + 250 + (U64{1} << 40),
                                      t + 260 + (U64{1} << 40), t + 270 + (U64{1} << 40), t + 280 + (U64{1} << 40),
                                      t + 290 + (U64{1} << 40), t + 6290 + (U64{1} << 40)});
  GpsProbe p(bytes);
  ArithmeticDecoder* dec = p.probe.decoder();
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 0u);  // repeat without a stored difference
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 1u);  // the first difference becomes the stored one
  EXPECT_EQ(p.ic->decompress(0, 0), 100);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 3u);  // 250 is int(2.5 + 0.5) = 3 times 100
  EXPECT_EQ(p.ic->decompress(300, 3), 250);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 0u);  // -100: below half, against 100 / 4
  EXPECT_EQ(p.ic->decompress(25, 2), -100);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 511u);  // repeat
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 510u);  // a jump no 32-bit difference reaches
  EXPECT_EQ(dec->decodeRaw64(), t + 250 + (U64{1} << 40));
  // Three more codings below half (10 against 100) make four: 10 becomes
  // the stored difference, and the next 10 is one times it.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(dec->decodeSymbol(p.multiplier), 0u);
    EXPECT_EQ(p.ic->decompress(25, 2), 10);
  }
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 1u);
  EXPECT_EQ(p.ic->decompress(10, 1), 10);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 509u);  // 600 times 10, clamped
  EXPECT_EQ(p.ic->decompress(5090, 5), 6000);
}

TEST(GpsTime11V1Test, ContextsFollowTheMultiplier) {
  const U64 t = 1000;
  const Bytes bytes = EncodeAndCheck({t, t + 10, t + 30, t + 130, t + 730});
  GpsProbe p(bytes);
  ArithmeticDecoder* dec = p.probe.decoder();
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 1u);
  EXPECT_EQ(p.ic->decompress(0, 0), 10);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 2u);  // 2 to 9: context 3
  EXPECT_EQ(p.ic->decompress(20, 3), 20);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 10u);  // 10 to 49: context 4
  EXPECT_EQ(p.ic->decompress(100, 4), 100);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 60u);  // 50 to 508: context 5
  EXPECT_EQ(p.ic->decompress(600, 5), 600);
}

// A difference whose quotient leaves the I32 range is coded below half,
// against a quarter of the stored difference, and decodes.
TEST(GpsTime11V1Test, QuotientBeyondI32IsCodedBelowHalf) {
  const U64 t = 0x4000000000000000ull;
  const Bytes bytes = EncodeAndCheck({t, t + 1, t + 1 + 2147483584u, t + 2 + 2147483584u});
  GpsProbe p(bytes);
  ArithmeticDecoder* dec = p.probe.decoder();
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 1u);
  EXPECT_EQ(p.ic->decompress(0, 0), 1);
  EXPECT_EQ(dec->decodeSymbol(p.multiplier), 0u);
  EXPECT_EQ(p.ic->decompress(0, 2), 2147483584);
}

// Without a stored difference, a jump beyond 32 bits codes the raw time
// and keeps coding without one.
TEST(GpsTime11V1Test, RawTimeWithoutStoredDifference) {
  const U64 t = 5;
  const U64 far = t + (U64{1} << 33);
  const Bytes bytes = EncodeAndCheck({t, far, far, far + 7});
  GpsProbe p(bytes);
  ArithmeticDecoder* dec = p.probe.decoder();
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 2u);
  EXPECT_EQ(dec->decodeRaw64(), far);
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 0u);
  EXPECT_EQ(dec->decodeSymbol(p.zero_diff), 1u);
  EXPECT_EQ(p.ic->decompress(0, 0), 7);
}

}  // namespace
}  // namespace morlix
