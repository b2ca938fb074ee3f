#include "codecs/point10_v1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/chunk_harness.h"
#include "codecs/median_of_three.h"
#include "codecs/symbol_probe.h"

namespace morlix {
namespace {

using morlix_test::Bytes;

struct Point {
  I32 x, y, z;
  U16 intensity;
  U8 return_byte, classification, scan_angle, user_data;
  U16 point_source;
};

Bytes Records(const std::vector<Point>& points) {
  Bytes records;
  for (const Point& p : points) {
    U8 r[20];
    std::memcpy(r, &p.x, 4);
    std::memcpy(r + 4, &p.y, 4);
    std::memcpy(r + 8, &p.z, 4);
    std::memcpy(r + 12, &p.intensity, 2);
    r[14] = p.return_byte;
    r[15] = p.classification;
    r[16] = p.scan_angle;
    r[17] = p.user_data;
    std::memcpy(r + 18, &p.point_source, 2);
    records.insert(records.end(), r, r + 20);
  }
  return records;
}

morlix_test::ItemLayout Layout() { return morlix_test::SingleItemLayout(LASitem::POINT10, 20, 1); }

// Fresh copies of the coder's models, in the order it creates them.
struct Point10Probe {
  explicit Point10Probe(const Bytes& bytes)
      : probe(bytes),
        dx(probe.integers(32, 1)),
        dy(probe.integers(32, 20)),
        z(probe.integers(32, 20)),
        intensity(probe.integers(16, 1)),
        scan_angle(probe.integers(8, 2)),
        point_source(probe.integers(16, 1)),
        changed(probe.model(64)) {}
  morlix_test::SymbolProbe probe;
  IntegerCompressor* dx;
  IntegerCompressor* dy;
  IntegerCompressor* z;
  IntegerCompressor* intensity;
  IntegerCompressor* scan_angle;
  IntegerCompressor* point_source;
  ArithmeticModel* changed;
};

TEST(MedianOfThreeTest, GivesTheMiddleValueInEveryOrder) {
  struct Case {
    I32 a, b, c, median;
  } cases[] = {
      {1, 2, 3, 2},
      {1, 3, 2, 2},
      {2, 1, 3, 2},
      {2, 3, 1, 2},
      {3, 1, 2, 2},
      {3, 2, 1, 2},
      {5, 5, 1, 5},
      {5, 1, 5, 5},
      {1, 5, 5, 5},
      {7, 7, 7, 7},
      {I32_MIN, I32_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MedianOfThree(c.a, c.b, c.c), c.median) << c.a << " " << c.b << " " << c.c;
  }
}

// A repeated point codes zero differences against the (zero) medians, Z
// against itself, and an empty change mask.
TEST(Point10V1Test, RepeatedPointCodesNoChanges) {
  const Point p{1000, -2000, 300, 77, 0x11, 2, 0xF0, 9, 31};
  Point10Probe probe(morlix_test::CodeChunkAndCheck(Layout(), Records({p, p})));
  EXPECT_EQ(probe.dx->decompress(0, 0), 0);
  EXPECT_EQ(probe.dy->decompress(0, 0), 0);
  EXPECT_EQ(probe.z->decompress(300, 0), 300);
  EXPECT_EQ(probe.probe.decoder()->decodeSymbol(probe.changed), 0u);
}

// The changed fields follow the mask in the order intensity, return byte,
// classification, scan angle, user data, point source; the byte fields
// use a model per previous value, the scan angle its context from the
// coordinate bit classes.
TEST(Point10V1Test, ChangedFieldsFollowTheMaskInOrder) {
  const Point first{0, 0, 0, 100, 0x09, 2, 250, 0, 7};
  const Point second{0, 0, 0, 140, 0x12, 6, 3, 200, 9};
  Point10Probe probe(morlix_test::CodeChunkAndCheck(Layout(), Records({first, second})));
  ArithmeticDecoder* dec = probe.probe.decoder();
  EXPECT_EQ(probe.dx->decompress(0, 0), 0);
  EXPECT_EQ(probe.dy->decompress(0, 0), 0);
  EXPECT_EQ(probe.z->decompress(0, 0), 0);
  EXPECT_EQ(dec->decodeSymbol(probe.changed), 63u);
  EXPECT_EQ(probe.intensity->decompress(100, 0), 140);
  EXPECT_EQ(dec->decodeSymbol(probe.probe.model(256)), 0x12u);
  EXPECT_EQ(dec->decodeSymbol(probe.probe.model(256)), 6u);
  // Unsigned bytes: 250 to 3 is a step of 9 through the wrap.
  EXPECT_EQ(probe.scan_angle->decompress(250, 1), 3);
  EXPECT_EQ(dec->decodeSymbol(probe.probe.model(256)), 200u);
  EXPECT_EQ(probe.point_source->decompress(7, 0), 9);
}

// X and Y differences are predicted by the median of the last three; the
// Y and Z contexts follow the bit classes of the X and Y correctors.
TEST(Point10V1Test, CoordinatesArePredictedByTheMedianOfThreeDifferences) {
  const Point base{0, 0, 0, 0, 0x09, 2, 0, 0, 0};
  std::vector<Point> points;
  const I32 dx[] = {10, 30, 20, 1000};
  Point p = base;
  points.push_back(p);
  for (I32 d : dx) {
    p.x += d;
    p.y -= d;
    points.push_back(p);
  }
  Point10Probe probe(morlix_test::CodeChunkAndCheck(Layout(), Records(points)));
  ArithmeticDecoder* dec = probe.probe.decoder();
  const I32 medians[] = {0, 0, 10, 20};  // of {0,0,0}, {10,0,0}, {10,30,0}, {10,30,20}
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(probe.dx->decompress(medians[i], 0), dx[i]);
    const U32 k_x = probe.dx->lastK();
    EXPECT_EQ(probe.dy->decompress(-medians[i], k_x < 19 ? k_x : 19), -dx[i]);
    const U32 k_xy = (k_x + probe.dy->lastK()) / 2;
    EXPECT_EQ(probe.z->decompress(0, k_xy < 19 ? k_xy : 19), 0);
    EXPECT_EQ(dec->decodeSymbol(probe.changed), 0u);
  }
}

}  // namespace
}  // namespace morlix
