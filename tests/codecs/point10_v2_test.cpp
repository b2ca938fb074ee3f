/*
 * Checks the version 2 point coder both symbol by symbol and by decoding whole chunks back.
 * Records packs Point10 values into raw bytes, and Encode codes them as one chunk with a new
 * encoder. The first point seeds the coder's state, so the coded bytes begin with the second
 * point. A SymbolProbe reads them through models of its own, so a test has to ask for symbols in
 * the order they were written, with the same alphabet sizes, contexts and predictions.
 */
#include "codecs/point10_v2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codecs/chunk_harness.h"
#include "codecs/symbol_probe.h"

namespace morlix {
namespace {

using morlix_test::Bytes;

struct Point10 {
  I32 x = 0, y = 0, z = 0;
  U16 intensity = 0;
  U8 return_byte = 0x09;  // return 1 of 1
  U8 classification = 2;
  I8 scan_angle = 0;
  U8 user_data = 0;
  U16 point_source = 7;

  // Fills bytes 0 to 19, so |out| needs room for 20. The wider fields go through memcpy because a
  // packed record does not align them.
  void store(U8* out) const {
    std::memcpy(out + 0, &x, 4);
    std::memcpy(out + 4, &y, 4);
    std::memcpy(out + 8, &z, 4);
    std::memcpy(out + 12, &intensity, 2);
    out[14] = return_byte;
    out[15] = classification;
    std::memcpy(out + 16, &scan_angle, 1);
    out[17] = user_data;
    std::memcpy(out + 18, &point_source, 2);
  }
};

Bytes Records(std::initializer_list<Point10> points) {
  Bytes records(points.size() * point10_v2::kItemSize);
  U8* at = records.data();
  for (const Point10& point : points) {
    point.store(at);
    at += point10_v2::kItemSize;
  }
  return records;
}

Bytes Encode(const Bytes& records) {
  morlix_test::ChunkEncoder encoder(morlix_test::LayoutFor(0, 0));
  return encoder.encode(records);
}

TEST(Point10V2Test, ReturnClassAndLevel) {
  struct Case {
    U32 returns, number, cls, level;
  } cases[] = {
      {1, 1, 0, 0},  {2, 1, 1, 1},  {2, 2, 2, 0}, {3, 1, 3, 2},  {4, 4, 9, 0},  {5, 2, 11, 3}, {7, 7, 15, 0},
      {6, 7, 14, 1}, {1, 5, 10, 4}, {7, 0, 8, 7}, {0, 0, 15, 0}, {0, 3, 12, 3}, {0, 7, 8, 7},  {3, 6, 12, 3},
  };
  for (const Case& c : cases) {
    // The 0xC0 sets the two bits above the return fields, which must not affect the result. The
    // expected level is the distance between count and number: 2 of 5 gives 3, and 5 of 1 gives 4.
    const U8 return_byte = static_cast<U8>(c.number | (c.returns << 3) | 0xC0);
    EXPECT_EQ(point10_v2::ReturnClass(return_byte), c.cls) << c.number << " of " << c.returns;
    EXPECT_EQ(point10_v2::ReturnLevel(return_byte), c.level) << c.number << " of " << c.returns;
  }
}

TEST(Point10V2Test, OnlyCoordinatesChangedCodesEmptyMask) {
  Point10 first;
  first.x = 1000;
  first.y = 2000;
  first.z = 300;
  Point10 second = first;
  second.x = 1010;
  second.y = 1995;
  second.z = 310;
  morlix_test::SymbolProbe probe(Encode(Records({first, second})));
  EXPECT_EQ(probe.symbol(probe.model(64)), 0u);
  // A single return: class 0, level 0, X context 1.
  IntegerCompressor* dx = probe.integers(32, 2);
  IntegerCompressor* dy = probe.integers(32, 22);
  IntegerCompressor* dz = probe.integers(32, 20);
  EXPECT_EQ(dx->decompress(0, 1), 10);
  const U32 k_x = dx->lastK();  // 10 - 0 - 1 = 9: class 4
  ASSERT_EQ(k_x, 4u);
  // The context is 1 for the single return plus the class of dX, 4.
  EXPECT_EQ(dy->decompress(0, 1 + 4), -5);
  const U32 k_y = dy->lastK();  // -5: class 3
  ASSERT_EQ(k_y, 3u);
  // The classes 4 and 3 average to 3, and clearing the low bit gives 2. Z is coded as 310 against
  // a prediction of 0, not as a step of 10 from the first point.
  EXPECT_EQ(dz->decompress(0, 1 + 2), 310);
}

TEST(Point10V2Test, FirstIntensityIsNoPrediction) {
  Point10 first;
  first.intensity = 500;
  Point10 second = first;
  morlix_test::SymbolProbe probe(Encode(Records({first, second})));
  // Both points have intensity 500, yet bit 16 is set, because the first point's intensity does
  // not become the prediction.
  EXPECT_EQ(probe.symbol(probe.model(64)), 16u);
  EXPECT_EQ(probe.integers(16, 4)->decompress(0, 0), 500);
}

TEST(Point10V2Test, ScanAngleChangeIsCodedModulo256) {
  Point10 first;
  first.scan_angle = 90;
  Point10 second = first;
  second.scan_angle = -90;
  morlix_test::SymbolProbe probe(Encode(Records({first, second})));
  EXPECT_EQ(probe.symbol(probe.model(64)), 4u);
  // The step from 90 to -90 is -180, which is 76 modulo 256.
  EXPECT_EQ(probe.symbol(probe.model(256)), 76u);
}

TEST(Point10V2Test, ChangedBytesAreCodedWhole) {
  Point10 first;
  Point10 second = first;
  second.return_byte = 0x52;     // return 2 of 2, scan direction 1
  second.classification = 0xA6;  // class 6, synthetic and withheld
  second.user_data = 200;
  second.point_source = 9;
  morlix_test::SymbolProbe probe(Encode(Records({first, second})));
  EXPECT_EQ(probe.symbol(probe.model(64)), 32u | 8u | 2u | 1u);
  EXPECT_EQ(probe.symbol(probe.model(256)), 0x52u);
  EXPECT_EQ(probe.symbol(probe.model(256)), 0xA6u);
  EXPECT_EQ(probe.symbol(probe.model(256)), 200u);
  // Unlike the three bytes before it, the point source is coded against the last point's value, 7.
  EXPECT_EQ(probe.integers(16, 1)->decompress(7, 0), 9);
}

// The change mask is found from all byte fields at once: a change in any
// one byte of a field, high bytes alone included, sets that field's bit
// and no other.
TEST(Point10V2Test, ChangeMaskHasTheBitOfEachChangedByte) {
  // Several cases flip just the top bit of a byte, such as 0x09 to 0x89, so a comparison that
  // drops high bits would fail here.
  struct Case {
    const char* name;
    void (*change)(Point10&);
    U32 mask;
  } cases[] = {
      {"nothing", [](Point10&) {}, 0},
      {"intensity high byte", [](Point10& p) { p.intensity = 0x0100; }, 16},
      {"return byte", [](Point10& p) { p.return_byte = 0x89; }, 32},
      {"classification", [](Point10& p) { p.classification = 0x82; }, 8},
      {"scan angle", [](Point10& p) { p.scan_angle = -128; }, 4},
      {"user data", [](Point10& p) { p.user_data = 0x80; }, 2},
      {"point source low byte", [](Point10& p) { p.point_source = 0x0080; }, 1},
      {"point source high byte", [](Point10& p) { p.point_source = 0x8007; }, 1},
      {"every field",
       [](Point10& p) {
         p.intensity = 1;
         p.return_byte = 0x12;
         p.classification = 3;
         p.scan_angle = 1;
         p.user_data = 1;
         p.point_source = 0x0107;
       },
       63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Point10 first;
    Point10 second = first;
    c.change(second);
    morlix_test::SymbolProbe probe(Encode(Records({first, second})));
    EXPECT_EQ(probe.symbol(probe.model(64)), c.mask);
  }
}

// Intensities are predicted per return class: a point repeating the last
// intensity of its class codes no intensity, even after other classes
// changed theirs.
TEST(Point10V2Test, RoundTripsIntensityPerReturnClass) {
  Point10 a;
  a.intensity = 100;
  Point10 b = a;
  b.return_byte = 0x11;  // 1 of 2
  b.intensity = 300;
  Point10 c = b;
  c.return_byte = 0x12;  // 2 of 2
  c.intensity = 40;
  Point10 d = a;    // back to 1 of 1 with its old intensity
  d.intensity = 0;  // class 0 still predicts 0: nothing was coded for it
  Point10 e = b;
  const Bytes records = Records({a, b, c, d, e, a, a});
  const Bytes bytes = Encode(records);
  morlix_test::ChunkDecoder decoder(morlix_test::LayoutFor(0, 0));
  // Here e repeats the 300 of class 1 although c has since stored 40 for class 2. The decoder
  // takes the first point from the raw records.
  EXPECT_EQ(decoder.decode(records.data(), bytes, 7), records);
}

TEST(Point10V2Test, ExtremeCoordinatesWrap) {
  Point10 low;
  low.x = I32_MIN;
  low.y = I32_MAX;
  low.z = I32_MIN;
  // Between the extremes the 32-bit difference wraps: I32_MAX - I32_MIN becomes -1, and the way
  // back becomes 1.
  Point10 high = low;
  high.x = I32_MAX;
  high.y = I32_MIN;
  high.z = I32_MAX;
  const Bytes records = Records({low, high, low, high, low, low, high});
  const Bytes bytes = Encode(records);
  morlix_test::ChunkDecoder decoder(morlix_test::LayoutFor(0, 0));
  EXPECT_EQ(decoder.decode(records.data(), bytes, 7), records);
}

}  // namespace
}  // namespace morlix
