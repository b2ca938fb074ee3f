#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "codecs/gps_time_layer.h"
#include "codecs/symbol_probe.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using Bytes = std::vector<U8>;

U64 Pattern(double time) {
  U64 pattern;
  std::memcpy(&pattern, &time, 8);
  return pattern;
}

// What the layer's coder state looks like after a time.
struct Snapshot {
  U32 current, next;
  U64 reference[4];
  I32 delta[4], misses[4];
};

template <typename Coder>
Snapshot SnapshotOf(const GpsTimeState<Coder>& state) {
  Snapshot s{state.current(), state.next(), {}, {}, {}};
  for (U32 i = 0; i < 4; i++) {
    s.reference[i] = state.reference(i);
    s.delta[i] = state.delta(i);
    s.misses[i] = state.misses(i);
  }
  return s;
}

bool operator==(const Snapshot& a, const Snapshot& b) { return std::memcmp(&a, &b, sizeof(Snapshot)) == 0; }

// Codes |times| after |seed| and decodes them back: the decoder must
// deliver every time and pass through the same states as the encoder.
struct Coded {
  Bytes bytes;
  std::vector<Snapshot> states;  // after each time
};

Coded EncodeAndCheck(U64 seed, const std::vector<U64>& times) {
  Coded coded;
  ByteStreamOutArrayLE out;
  ArithmeticEncoder enc;
  enc.begin(&out);
  {
    GpsTimeState<ArithmeticEncoder> state(&enc);
    state.reset(seed);
    for (U64 time : times) {
      state.encode(time);
      EXPECT_EQ(state.reference(state.current()), time);
      coded.states.push_back(SnapshotOf(state));
    }
  }
  enc.finish();
  coded.bytes.assign(out.buffer(), out.buffer() + out.position());

  ByteStreamInArrayLE in(coded.bytes.data(), static_cast<I64>(coded.bytes.size()));
  ArithmeticDecoder dec;
  dec.begin(&in);
  GpsTimeState<ArithmeticDecoder> state(&dec);
  state.reset(seed);
  for (size_t i = 0; i < times.size(); i++) {
    EXPECT_EQ(state.decode(), times[i]) << "time " << i;
    EXPECT_TRUE(SnapshotOf(state) == coded.states[i]) << "state after time " << i;
  }
  return coded;
}

// Fresh copies of the layer's models, to read back what it coded. Each
// model is first used where the layer first uses its own.
struct GpsProbe {
  explicit GpsProbe(const Bytes& bytes)
      : probe(bytes), multi(probe.model(515)), zero(probe.model(5)), ic(probe.integers(32, 9)) {}
  morlix_test::SymbolProbe probe;
  ArithmeticModel* multi;
  ArithmeticModel* zero;
  IntegerCompressor* ic;
};

constexpr U64 kSeed = 0x4110000000000000ull;  // about 2.6e5 seconds

TEST(Point14GpsTimeTest, RegularStepsBecomeMultiplesOfTheStoredDifference) {
  const Coded coded = EncodeAndCheck(kSeed, {kSeed + 100, kSeed + 200, kSeed + 400});
  EXPECT_EQ(coded.states[0].delta[0], 100);
  EXPECT_EQ(coded.states[2].delta[0], 100);

  GpsProbe p(coded.bytes);
  EXPECT_EQ(p.probe.symbol(p.zero), 0u);  // a first difference, from 0
  EXPECT_EQ(p.ic->decompress(0, 0), 100);
  EXPECT_EQ(p.probe.symbol(p.multi), 1u);  // once the difference
  EXPECT_EQ(p.ic->decompress(100, 1), 100);
  EXPECT_EQ(p.probe.symbol(p.multi), 2u);  // one interval skipped
  EXPECT_EQ(p.ic->decompress(200, 2), 200);
}

TEST(Point14GpsTimeTest, FourthMissInARowReplacesTheStoredDifference) {
  // After the difference 100, steps of 10 round to multiplier 0: misses.
  const Coded coded = EncodeAndCheck(kSeed, {kSeed + 100, kSeed + 110, kSeed + 120, kSeed + 130, kSeed + 140,
                                             kSeed + 150});
  const I32 deltas[] = {100, 100, 100, 100, 10, 10};
  const I32 misses[] = {0, 1, 2, 3, 0, 0};
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(coded.states[i].delta[0], deltas[i]) << "time " << i;
    EXPECT_EQ(coded.states[i].misses[0], misses[i]) << "time " << i;
  }
  GpsProbe p(coded.bytes);
  p.probe.symbol(p.zero);
  p.ic->decompress(0, 0);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p.probe.symbol(p.multi), 0u);
    EXPECT_EQ(p.ic->decompress(0, 7), 10);
  }
  EXPECT_EQ(p.probe.symbol(p.multi), 1u);  // the new difference
}

TEST(Point14GpsTimeTest, FarTimesFillTheReferenceSlotsInTurn) {
  // Half a second apart near a thousand seconds: 2^42 pattern units.
  const std::vector<U64> times = {Pattern(1000.5), Pattern(1001.0), Pattern(1001.5), Pattern(1002.0)};
  const Coded coded = EncodeAndCheck(Pattern(1000.0), times);
  for (U32 i = 0; i < 4; i++) {
    const U32 slot = (i + 1) & 3;
    EXPECT_EQ(coded.states[i].current, slot);
    EXPECT_EQ(coded.states[i].next, slot);
    EXPECT_EQ(coded.states[i].reference[slot], times[i]);
    EXPECT_EQ(coded.states[i].delta[slot], 0);
  }
  EXPECT_EQ(coded.states[3].reference[1], times[0]);  // the fourth took the seed's slot 0

  GpsProbe p(coded.bytes);
  EXPECT_EQ(p.probe.symbol(p.zero), 1u);
  EXPECT_EQ(static_cast<U32>(p.ic->decompress(static_cast<I32>(Pattern(1000.0) >> 32), 8)), times[0] >> 32);
  EXPECT_EQ(p.probe.decoder()->decodeRaw32(), static_cast<U32>(times[0]));
}

TEST(Point14GpsTimeTest, TimeNearAnotherReferenceSwitchesToIt) {
  const U64 far = kSeed + (1ull << 40);
  // Zero-difference model: from slot 1 back to slot 0 is a step of 3.
  Coded coded = EncodeAndCheck(kSeed, {far, kSeed + 50});
  EXPECT_EQ(coded.states[1].current, 0u);
  EXPECT_EQ(coded.states[1].delta[0], 50);
  {
    GpsProbe p(coded.bytes);
    EXPECT_EQ(p.probe.symbol(p.zero), 1u);
    p.ic->decompress(static_cast<I32>(kSeed >> 32), 8);
    p.probe.decoder()->decodeRaw32();
    EXPECT_EQ(p.probe.symbol(p.zero), 4u);
    EXPECT_EQ(p.probe.symbol(p.zero), 0u);
    EXPECT_EQ(p.ic->decompress(0, 0), 50);
  }
  // Multiplier model: slot 1 has a difference when the switch is coded.
  coded = EncodeAndCheck(kSeed, {far, far + 7, kSeed + 50});
  EXPECT_EQ(coded.states[2].current, 0u);
  {
    GpsProbe p(coded.bytes);
    p.probe.symbol(p.zero);
    p.ic->decompress(static_cast<I32>(kSeed >> 32), 8);
    p.probe.decoder()->decodeRaw32();
    EXPECT_EQ(p.probe.symbol(p.zero), 0u);
    EXPECT_EQ(p.ic->decompress(0, 0), 7);
    EXPECT_EQ(p.probe.symbol(p.multi), 514u);
  }
  // After a reset slots 1 to 3 hold 0, so a time near 0.0 is a switch away.
  coded = EncodeAndCheck(kSeed, {5});
  EXPECT_EQ(coded.states[0].current, 1u);
  EXPECT_EQ(coded.states[0].delta[1], 5);
  GpsProbe p(coded.bytes);
  EXPECT_EQ(p.probe.symbol(p.zero), 2u);
  EXPECT_EQ(p.probe.symbol(p.zero), 0u);
}

TEST(Point14GpsTimeTest, RatioBeyondTheI32RangeCountsAsMinusTenOrLess) {
  const U64 second = kSeed + 1;
  const U64 third = second + 0x7FFFFFFFull;  // 2^31 - 1 times the difference 1
  const Coded coded = EncodeAndCheck(kSeed, {second, third});
  EXPECT_EQ(coded.states[1].misses[0], 1);
  GpsProbe p(coded.bytes);
  p.probe.symbol(p.zero);
  p.ic->decompress(0, 0);
  EXPECT_EQ(p.probe.symbol(p.multi), 510u);
  EXPECT_EQ(p.ic->decompress(-10, 6), 0x7FFFFFFF);
}

TEST(Point14GpsTimeTest, SignedZerosNaNsAndRepeatsRoundTrip) {
  const U64 nan = Pattern(std::numeric_limits<double>::quiet_NaN());
  const std::vector<U64> times = {Pattern(-0.0), Pattern(0.0), nan, nan, Pattern(-0.0), kSeed, kSeed, nan | 1};
  EncodeAndCheck(Pattern(0.0), times);
}

// The stream goes on after the second switch, so that a reader that took
// it would decode some time instead of running out of input.
TEST(Point14GpsTimeTest, SecondSwitchForOneTimeIsCorruptData) {
  ByteStreamOutArrayLE out;
  ArithmeticEncoder enc;
  enc.begin(&out);
  ArithmeticModel* zero = enc.newSymbolModel(5);
  enc.resetSymbolModel(zero);
  enc.encodeSymbol(zero, 2);  // to slot 1, which has no difference either
  enc.encodeSymbol(zero, 2);
  for (U32 i = 0; i < 16; i++) enc.encodeRaw32(0x9E3779B9u * (i + 1));
  enc.deleteSymbolModel(zero);
  enc.finish();

  ByteStreamInArrayLE in(out.buffer(), out.position());
  ArithmeticDecoder dec;
  dec.begin(&in);
  GpsTimeState<ArithmeticDecoder> state(&dec);
  state.reset(kSeed);
  try {
    state.decode();
    FAIL() << "two switches for one time decoded";
  } catch (int code) {
    EXPECT_EQ(code, kCorruptData);
  }
}

}  // namespace
}  // namespace morlix
