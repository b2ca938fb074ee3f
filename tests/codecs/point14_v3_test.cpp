// The LAS 1.4 core coders, versions 3 and 4, driven through chunks as the
// point writer and reader drive them.
#include "codecs/point14_v3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/layered_harness.h"
#include "codecs/point14_v4.h"
#include "codecs/raw_items.h"
#include "codecs/symbol_probe.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using morlix_test::Bytes;
using morlix_test::ContextTrace;
using Points = std::vector<morlix_point_struct>;

// Bit n - 1 of a selection mask asks for layer n. Layer 0 has no bit, as it is decoded in any
// case.
constexpr U32 kAllLayers = 0xFFFFFFFFu;

// Times are compared and stepped as integers, because a NaN is unequal to itself and 0.0 equals
// -0.0 when compared as numbers.
U64 Pattern(F64 time) {
  U64 pattern;
  std::memcpy(&pattern, &time, 8);
  return pattern;
}

F64 TimeOf(U64 pattern) {
  F64 time;
  std::memcpy(&time, &pattern, 8);
  return time;
}

// |point| as a file gives it back after storing it raw.
morlix_point_struct Stored(const morlix_point_struct& point) {
  // A raw write followed by a raw read gives the record that a decoder is seeded with. |in| reads
  // straight from |out|'s buffer, so |out| has to stay alive until the read is done.
  ByteStreamOutArrayLE out;
  LASwriteItemRaw_POINT14_LE writer;
  writer.init(&out);
  U32 context = 0;
  EXPECT_TRUE(writer.write(reinterpret_cast<const U8*>(&point), context));
  ByteStreamInArrayLE in(out.buffer(), out.position());
  LASreadItemRaw_POINT14_LE reader;
  reader.init(&in);
  // Starting from zero keeps a field that the read does not set from holding a random value.
  morlix_point_struct stored{};
  stored.extended_point_type = 1;
  reader.read(reinterpret_cast<U8*>(&stored), context);
  return stored;
}

// A LAS 1.4 point as a reader delivers it: legacy fields that follow from
// the extended ones.
morlix_point_struct Las14(morlix_point_struct point) {
  point.extended_point_type = 1;
  // Classes from 32 up have no legacy form and become 0: 31 stays 31, but 40 gives 0. Flag bits 0
  // to 2 each have a legacy field, while bit 3 has none.
  point.classification = point.extended_classification < 32 ? point.extended_classification : 0;
  point.synthetic_flag = point.extended_classification_flags & 1;
  point.keypoint_flag = (point.extended_classification_flags >> 1) & 1;
  point.withheld_flag = (point.extended_classification_flags >> 2) & 1;
  // The pass through raw storage settles the remaining legacy fields, such as the return counts
  // and the scan angle rank. Call Las14 again after changing an extended field, or the comparison
  // with the decoded point fails on a stale legacy value.
  return Stored(point);
}

morlix_point_struct Point(I32 x, I32 y, I32 z) {
  morlix_point_struct p{};
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.intensity = 300;
  p.extended_return_number = 1;
  p.extended_number_of_returns = 1;
  p.extended_classification = 2;
  p.user_data = 7;
  p.point_source_ID = 12;
  p.gps_time = 300000.25;
  return Las14(p);
}

// The core's fields by name, with the layer that codes each (-1: carried
// from the chunk's first point).
struct Field {
  const char* name;
  int layer;
  I64 value;
};

// Widening each field to I64 lets one loop compare them all and name the one that differs. The
// time goes in as its bit pattern, so that a NaN can match itself. A field added to the coder
// needs a row here, or no test will notice it.
std::vector<Field> FieldsOf(const morlix_point_struct& p) {
  return {
      {"X", 0, p.X},
      {"Y", 0, p.Y},
      {"return_number", 0, p.return_number},
      {"number_of_returns", 0, p.number_of_returns},
      {"extended_return_number", 0, p.extended_return_number},
      {"extended_number_of_returns", 0, p.extended_number_of_returns},
      {"extended_scanner_channel", 0, p.extended_scanner_channel},
      {"Z", 1, p.Z},
      {"classification", 2, p.classification},
      {"extended_classification", 2, p.extended_classification},
      {"extended_classification_flags", 3, p.extended_classification_flags},
      {"scan_direction_flag", 3, p.scan_direction_flag},
      {"edge_of_flight_line", 3, p.edge_of_flight_line},
      {"synthetic_flag", 3, p.synthetic_flag},
      {"keypoint_flag", 3, p.keypoint_flag},
      {"withheld_flag", 3, p.withheld_flag},
      {"intensity", 4, p.intensity},
      {"extended_scan_angle", 5, p.extended_scan_angle},
      {"scan_angle_rank", 5, p.scan_angle_rank},
      {"user_data", 6, p.user_data},
      {"point_source_ID", 7, p.point_source_ID},
      {"gps_time", 8, static_cast<I64>(Pattern(p.gps_time))},
      {"extended_point_type", -1, p.extended_point_type},
  };
}

// Compares the fields of |actual| with |expected|, or with |seed| for the
// fields of layers that |decoded| says were not decoded.
void ExpectFields(const morlix_point_struct& actual, const morlix_point_struct& expected,
                  const morlix_point_struct& seed, U32 decoded, const std::string& where) {
  const std::vector<Field> a = FieldsOf(actual), e = FieldsOf(expected), s = FieldsOf(seed);
  for (size_t i = 0; i < a.size(); i++) {
    const int layer = a[i].layer;
    // Layer 0 is never taken from the seed. For the others bit layer - 1 decides: with a mask of 8
    // the intensity, layer 4, must match the expected point, while Z, layer 1, must still be the
    // first point's.
    const bool from_seed = layer < 0 || (layer > 0 && ((decoded >> (layer - 1)) & 1u) == 0);
    EXPECT_EQ(a[i].value, from_seed ? s[i].value : e[i].value) << where << ": " << a[i].name;
  }
}

void ExpectPoints(const Points& actual, const Points& expected, U32 decoded = kAllLayers) {
  // A failed ASSERT leaves this function, so the loop cannot index past the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); i++) {
    ExpectFields(actual[i], expected[i], expected[0], decoded, "point " + std::to_string(i));
  }
}

// A writer and a reader of one version, kept over several chunks as the
// point writer and reader keep theirs.
class Point14Chunks {
 public:
  // The items code through the coders owned by writer_ and reader_, and |selective| reaches the
  // reader alone. A version other than 4 gets the version 3 items.
  explicit Point14Chunks(int version, U32 selective = kAllLayers) {
    if (version == 4) {
      writer_.add(std::make_unique<LASwriteItemCompressed_POINT14_v4>(writer_.encoder()));
      reader_.add(std::make_unique<LASreadItemCompressed_POINT14_v4>(reader_.decoder(), selective));
    } else {
      writer_.add(std::make_unique<LASwriteItemCompressed_POINT14_v3>(writer_.encoder()));
      reader_.add(std::make_unique<LASreadItemCompressed_POINT14_v3>(reader_.decoder(), selective));
    }
  }

  // The points are taken by value because the places need mutable pointers. Those pointers lead
  // into |points|, which must not be resized before the encoder returns.
  Bytes encode(Points points, ContextTrace* trace = nullptr) {
    std::vector<morlix_test::ItemPlaces> places;
    for (morlix_point_struct& point : points) places.push_back({reinterpret_cast<U8*>(&point)});
    return writer_.encode(places, nullptr, trace);
  }

  // Decodes a chunk whose first point, as read raw, is |first|; every
  // other point lands on a record full of 0xFF bytes, so that a field the
  // reader does not set shows.
  Points decode(const Bytes& bytes, const morlix_point_struct& first, size_t count, ContextTrace* trace = nullptr) {
    Points points(count);
    std::memset(static_cast<void*>(points.data()), 0xFF, count * sizeof(morlix_point_struct));
    // The first point is not in the chunk, so the caller supplies it and |count| has to be at
    // least 1.
    points[0] = first;
    std::vector<morlix_test::ItemPlaces> places;
    for (morlix_point_struct& point : points) places.push_back({reinterpret_cast<U8*>(&point)});
    // If the decoder throws, consumed_ keeps the value of the last chunk that decoded.
    consumed_ = reader_.decode(bytes, places, nullptr, trace);
    return points;
  }
  size_t consumed() const { return consumed_; }

 private:
  morlix_test::LayeredChunkWriter writer_;
  morlix_test::LayeredChunkReader reader_;
  size_t consumed_ = 0;
};

// Codes |points| as one chunk and checks that they decode back.
Bytes RoundTrip(const Points& points, int version = 3) {
  // The points must already be in the form Las14 gives, since the decoded ones are compared with
  // them directly. The check on consumed() makes sure that the reader ends exactly at the chunk's
  // end, where a following chunk would start.
  Point14Chunks chunks(version);
  const Bytes bytes = chunks.encode(points);
  ExpectPoints(chunks.decode(bytes, Stored(points[0]), points.size()), points);
  EXPECT_EQ(chunks.consumed(), bytes.size());
  return bytes;
}

// A chunk opens with nine 4-byte layer sizes, 36 bytes in all, in the order of the layer numbers
// in FieldsOf.
std::vector<U32> LayerSizes(const Bytes& chunk) {
  std::vector<U32> sizes(9);
  std::memcpy(sizes.data(), chunk.data(), 36);
  return sizes;
}

// The layers follow the size table without gaps, so layer 2 starts at 36 + sizes[0] + sizes[1].
Bytes LayerBytes(const Bytes& chunk, U32 layer) {
  const std::vector<U32> sizes = LayerSizes(chunk);
  size_t at = 36;
  for (U32 i = 0; i < layer; i++) at += sizes[i];
  return Bytes(chunk.begin() + at, chunk.begin() + at + sizes[layer]);
}

// A line of points that changes only X, Y, Z and the returns.
Points PlainLine(size_t count) {
  Points points;
  for (size_t i = 0; i < count; i++) {
    // The index is cast before the multiplication, so that the step of -11 stays a signed one.
    morlix_point_struct p = Point(1000 + 37 * static_cast<I32>(i), 5000 - 11 * static_cast<I32>(i),
                                  200 + static_cast<I32>(i % 5));
    p.extended_number_of_returns = 3;
    p.extended_return_number = 1 + i % 3;
    points.push_back(Las14(p));
  }
  return points;
}

TEST(Point14V3Test, SinglePointChunkStoresTwoEmptyCoders) {
  const Points points = {Point(1, 2, 3)};
  const Bytes bytes = RoundTrip(points);
  // The coders of layers 0 and 1 are stored even when they coded nothing, and an empty one takes 4
  // bytes. The other layers are dropped, which leaves 36 + 8 = 44 bytes.
  EXPECT_EQ(LayerSizes(bytes), (std::vector<U32>{4, 4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes.size(), 36u + 8u);
}

TEST(Point14V3Test, OnlyLayersWithAChangeAreStored) {
  const Bytes plain = RoundTrip(PlainLine(20));
  for (U32 layer = 2; layer < 9; layer++) EXPECT_EQ(LayerSizes(plain)[layer], 0u) << "layer " << layer;

  // Each value differs from what Point sets, in fields of a single layer. The flags value 8 uses
  // the one bit without a legacy field.
  struct Case {
    U32 layer;
    void (*change)(morlix_point_struct&);
  } cases[] = {
      {2, [](morlix_point_struct& p) { p.extended_classification = 40; }},
      {3, [](morlix_point_struct& p) { p.edge_of_flight_line = 1; }},
      {3, [](morlix_point_struct& p) { p.extended_classification_flags = 8; }},
      {4, [](morlix_point_struct& p) { p.intensity = 301; }},
      {5, [](morlix_point_struct& p) { p.extended_scan_angle = -2; }},
      {6, [](morlix_point_struct& p) { p.user_data = 0; }},
      {7, [](morlix_point_struct& p) { p.point_source_ID = 13; }},
      {8, [](morlix_point_struct& p) { p.gps_time = 300000.5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("layer " + std::to_string(c.layer));
    Points points = PlainLine(20);
    // One point differs in the middle of the line, so the field changes at point 7 and changes
    // back at point 8. Layers 0 and 1 are left out of the check because they are always stored.
    c.change(points[7]);
    points[7] = Las14(points[7]);
    const std::vector<U32> sizes = LayerSizes(RoundTrip(points));
    for (U32 layer = 2; layer < 9; layer++) EXPECT_EQ(sizes[layer] != 0, layer == c.layer) << "layer " << layer;
  }
}

// Points that change every field now and then, on interleaved channels.
Points VariedPoints(size_t count, U32 seed, bool interleave) {
  // The sequence of mt19937 is fixed by the standard, so a seed names the same points in each run.
  // Adding, removing or reordering a draw changes all the points after it.
  std::mt19937 rng(seed);
  Points points;
  morlix_point_struct p = Point(100000, 200000, 3000);
  // The time is kept as a bit pattern, so the steps below count pattern units, not seconds.
  U64 time = Pattern(400000.0);
  const U64 special[] = {Pattern(0.0), Pattern(-0.0), Pattern(std::numeric_limits<F64>::quiet_NaN()), 0, 5};
  for (size_t i = 0; i < count; i++) {
    // Without interleaving no number is drawn here, so the same seed gives different points for
    // the two settings.
    if (interleave && rng() % 3 == 0) p.extended_scanner_channel = rng() % 4;
    // Coordinates wrap, as the coder's differences do.
    p.X = static_cast<I32>(static_cast<U32>(p.X) + rng() % 2001 - 1000);
    // A remainder below 100 makes the unsigned subtraction wrap, and the cast to I32 turns that
    // into a negative step. The step is therefore -100 to 100, apart from about one point in 50
    // that jumps anywhere in the 32-bit range.
    p.Y = static_cast<I32>(static_cast<U32>(p.Y) + (rng() % 50 == 0 ? rng() : rng() % 201 - 100));
    p.Z = static_cast<I32>(rng() % 20 == 0 ? rng() : static_cast<U32>(p.Z) + rng() % 21 - 10);
    if (rng() % 4 == 0) {
      // Count and number are drawn apart, so a number may exceed its count, and either may be 0.
      p.extended_number_of_returns = rng() % 16;
      p.extended_return_number = rng() % 16;
    } else if (rng() % 2 == 0) {
      p.extended_return_number = p.extended_return_number + 1;
    }
    if (rng() % 3 == 0) p.intensity = static_cast<U16>(rng());
    if (rng() % 5 == 0) p.extended_classification = static_cast<U8>(rng() % 3 == 0 ? rng() : rng() % 8);
    if (rng() % 5 == 0) p.extended_classification_flags = rng() % 16;
    if (rng() % 6 == 0) p.scan_direction_flag = rng() % 2;
    if (rng() % 6 == 0) p.edge_of_flight_line = rng() % 2;
    if (rng() % 4 == 0) p.extended_scan_angle = static_cast<I16>(rng());
    if (rng() % 5 == 0) p.user_data = static_cast<U8>(rng());
    if (rng() % 7 == 0) p.point_source_ID = static_cast<U16>(rng());
    switch (rng() % 8) {
      case 0:
      case 1:
        break;  // the same time: another return of the pulse
      case 2:
        // The shifted draw stays below 2^48 units, far more than the default step of at most 3999.
        time += static_cast<U64>(rng()) << 16;  // a jump
        break;
      case 3:
        time = special[rng() % 5];
        break;
      default:
        time += rng() % 4000;
    }
    p.gps_time = TimeOf(time);
    points.push_back(Las14(p));
    // Later points may carry any point type: only the first one's counts.
    if (i > 0) points.back().extended_point_type = rng() % 4;
  }
  return points;
}

TEST(Point14V3Test, SelectiveDecodingDecodesOnlyTheRequestedLayers) {
  const Points points = VariedPoints(400, 7, true);
  Point14Chunks full(3);
  const Bytes bytes = full.encode(points);
  // An empty layer would have no bytes to garble, and the test would then prove nothing about
  // skipping it.
  for (U32 layer = 2; layer < 9; layer++) ASSERT_NE(LayerSizes(bytes)[layer], 0u);

  // Mask 0 asks for layer 0 alone, and the other eight masks add one further layer each.
  std::vector<U32> masks = {0};
  for (U32 bit = 0; bit < 8; bit++) masks.push_back(1u << bit);
  for (U32 mask : masks) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    // The layers that are not requested are garbled: they must be skipped.
    Bytes garbled = bytes;
    const std::vector<U32> sizes = LayerSizes(bytes);
    size_t at = 36 + sizes[0];
    for (U32 layer = 1; layer < 9; layer++) {
      if (((mask >> (layer - 1)) & 1u) == 0) {
        // Inverting changes each byte of the layer, so a reader that used it would be likely to
        // deliver wrong values. The size table and layer 0 stay intact.
        for (size_t i = at; i < at + sizes[layer]; i++) garbled[i] = static_cast<U8>(~garbled[i]);
      }
      at += sizes[layer];
    }
    Point14Chunks selective(3, mask);
    ExpectPoints(selective.decode(garbled, Stored(points[0]), points.size()), points, mask);
    // Skipped layers still count as consumed; otherwise the next chunk would be read from the
    // wrong place.
    EXPECT_EQ(selective.consumed(), bytes.size());
  }
}

TEST(Point14V3Test, ChannelSwitchSeedsTheNewContextAndReturnsToTheOldOne) {
  morlix_point_struct first = Point(1000, 2000, 30);
  morlix_point_struct other = first;
  other.extended_scanner_channel = 2;
  other.X = 900000;
  other.Y = -50000;
  other.Z = 77;
  morlix_point_struct back = first;
  back.X = first.X + 3;
  const Points points = {first, Las14(other), back};
  const Bytes bytes = RoundTrip(points);

  // Every model used here is used for the first time in its context.
  morlix_test::SymbolProbe probe(LayerBytes(bytes, 0));
  // The class of dX selects the context of dY: a dX of 3 has class 2 and gives context 3, while
  // 899000 has class 20 and gives 21, the last of the 22. The dY value is not checked, but it must
  // be decoded to move the probe on to the next point.
  auto coordinate = [&probe](I32 expected_dx) {
    IntegerCompressor* dx = probe.integers(32, 2);
    EXPECT_EQ(dx->decompress(0, 1), expected_dx);
    const U32 k = dx->lastK();
    probe.integers(32, 22)->decompress(0, (k < 20 ? k & ~1u : 20u) + 1);
  };
  EXPECT_EQ(probe.symbol(probe.model(128)), 0x40u);  // only the channel changed
  // A switch is coded as the step modulo 4, less 1, because a step of 0 cannot occur. Both 0 to 2
  // and 2 to 0 are steps of 2 and give 1.
  EXPECT_EQ(probe.symbol(probe.model(3)), 1u);       // 0 -> 2
  coordinate(900000 - 1000);                         // channel 2 starts from the first point
  EXPECT_EQ(probe.symbol(probe.model(128)), 0x40u);
  EXPECT_EQ(probe.symbol(probe.model(3)), 1u);  // 2 -> 0
  // Had the third point been predicted from channel 2, this difference would be 1003 - 900000 =
  // -898997.
  coordinate(3);                                // from channel 0's last point
}

TEST(Point14V3Test, ContextArgumentCarriesTheChannelToLaterItems) {
  struct Case {
    int version;
    std::vector<U32> contexts;
  } cases[] = {
      {3, {1, 0, 3, 0, 1, 0}},  // only at a switch
      {4, {1, 1, 3, 3, 1, 1}},  // on every point
  };
  // The channel changes at points 2 and 4. Version 3 sets the context there and at the first
  // point, and the trace shows 0 for the rest.
  const U32 channels[] = {1, 1, 3, 3, 1, 1};
  Points points;
  for (U32 i = 0; i < 6; i++) {
    morlix_point_struct p = Point(10 * static_cast<I32>(i), 0, 0);
    p.extended_scanner_channel = channels[i];
    points.push_back(Las14(p));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    Point14Chunks chunks(c.version);
    ContextTrace written, read;
    const Bytes bytes = chunks.encode(points, &written);
    ExpectPoints(chunks.decode(bytes, Stored(points[0]), points.size(), &read), points);
    ASSERT_EQ(written.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
      // Writer and reader must report the same contexts, or an item after this one would use
      // different state on the two sides.
      EXPECT_EQ(written[i][0], c.contexts[i]) << "point " << i;
      EXPECT_EQ(read[i][0], c.contexts[i]) << "point " << i;
    }
  }
}

TEST(Point14V3Test, ReturnNumbersStepModuloSixteen) {
  // Bits 0 and 1 of the mask describe the return number: 0 for the same, 1 for one up, 2 for one
  // down and 3 for any other change. Steps are taken modulo 16, so 14 to 1 is a step of 3.
  struct Case {
    U32 last_n, last_r, n, r;
    bool gps_changed;
    U32 return_bits;  // the change mask's low bits
    U32 symbol;       // coded after them, if any
  } cases[] = {
      {15, 1, 15, 2, false, 1, 0},   // the next return
      {15, 2, 15, 1, false, 2, 0},   // the previous one
      {15, 15, 15, 0, false, 1, 0},  // 0 after 15 steps up
      {15, 0, 15, 15, false, 2, 0},
      {15, 3, 15, 7, false, 3, 2},  // a step of 2 + 2
      {15, 14, 15, 1, false, 3, 1},
      {15, 3, 15, 7, true, 3, 7},  // a new pulse: the number itself
      {3, 2, 15, 2, false, 0, 15},  // a new count, coded as itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("r " + std::to_string(c.last_r) + " -> " + std::to_string(c.r));
    morlix_point_struct first = Point(0, 0, 0);
    first.extended_number_of_returns = c.last_n;
    first.extended_return_number = c.last_r;
    morlix_point_struct next = first;
    next.extended_number_of_returns = c.n;
    next.extended_return_number = c.r;
    if (c.gps_changed) next.gps_time += 1;
    const Bytes bytes = RoundTrip({Las14(first), Las14(next)});

    morlix_test::SymbolProbe probe(LayerBytes(bytes, 0));
    const U32 mask = probe.symbol(probe.model(128));
    EXPECT_EQ(mask & 3, c.return_bits);
    EXPECT_EQ((mask & 4) != 0, c.n != c.last_n);
    // The new count comes before the return number in the stream, so it has to be read first.
    if (c.n != c.last_n) {
      EXPECT_EQ(probe.symbol(probe.model(16)), c.symbol);
    }
    if (c.return_bits == 3) {
      // Within one pulse the steps left over are 2 to 14, which makes 13 symbols, each coded as
      // the step less 2: 3 to 7 gives 2. With a new time the number itself is coded, out of 16.
      EXPECT_EQ(probe.symbol(probe.model(c.gps_changed ? 16 : 13)), c.symbol);
    }
  }
  // Every pair of 4-bit counts and numbers.
  Points points;
  // In each run of 16 points the count takes all 16 values, as 7 and 16 share no factor, and i /
  // 16 shifts the number against it from run to run. After 256 points all pairs have occurred, and
  // the second half repeats them. The time moves at i = 3, moves back at 4 and holds at 5, so both
  // ways of coding the number are used.
  for (U32 i = 0; i < 512; i++) {
    morlix_point_struct p = Point(static_cast<I32>(i), 0, 0);
    p.extended_number_of_returns = (i * 7) % 16;
    p.extended_return_number = (i / 16 + i) % 16;
    if (i % 3 == 0) p.gps_time += i;
    points.push_back(Las14(p));
  }
  RoundTrip(points);
}

TEST(Point14V3Test, ReaderDerivesTheLegacyFields) {
  // Counts above 7 become 7. A number above 6 then becomes 7 if it is the last return and 6 if
  // not, so 8 of 10 gives 6. Counts up to 7 are kept and the number loses its high bit: 9 is 1001
  // in binary and leaves 1.
  struct Returns {
    U32 n, r, legacy_n, legacy_r;
  } returns[] = {{10, 3, 7, 3}, {10, 8, 7, 6}, {10, 10, 7, 7}, {5, 9, 5, 1}, {15, 15, 7, 7}, {7, 7, 7, 7}};
  // The extended angle is in steps of 0.006 degrees and the rank in whole degrees. 83 is 0.498 and
  // rounds to 0, 84 is 0.504 and rounds to 1, and 30000 is 180 degrees, clamped to 127.
  struct Angle {
    I16 angle;
    I8 rank;
  } angles[] = {{83, 0}, {84, 1}, {-84, -1}, {30000, 127}, {-30000, -128}};

  Point14Chunks chunks(3);
  // These points skip Las14 on purpose: their legacy fields still say 1 of 1, so right values in
  // the output can come from the reader alone.
  Points points = {Point(0, 0, 0)};
  for (const Returns& c : returns) {
    morlix_point_struct p = points[0];
    p.extended_number_of_returns = c.n;
    p.extended_return_number = c.r;
    points.push_back(p);
  }
  for (const Angle& c : angles) {
    morlix_point_struct p = points[0];
    p.extended_scan_angle = c.angle;
    points.push_back(p);
  }
  morlix_point_struct high_class = points[0];
  high_class.extended_classification = 200;
  high_class.extended_classification_flags = 5;
  points.push_back(high_class);

  const Points decoded = chunks.decode(chunks.encode(points), points[0], points.size());
  // The checks walk the decoded points in the order in which they were added, starting after the
  // seed. A new case needs its check at the same position.
  size_t i = 1;
  for (const Returns& c : returns) {
    EXPECT_EQ(decoded[i].number_of_returns, c.legacy_n) << c.r << " of " << c.n;
    EXPECT_EQ(decoded[i].return_number, c.legacy_r) << c.r << " of " << c.n;
    i++;
  }
  for (const Angle& c : angles) EXPECT_EQ(decoded[i++].scan_angle_rank, c.rank) << c.angle;
  EXPECT_EQ(decoded[i].classification, 0);
  EXPECT_EQ(decoded[i].synthetic_flag, 1);
  EXPECT_EQ(decoded[i].keypoint_flag, 0);
  EXPECT_EQ(decoded[i].withheld_flag, 1);
}

TEST(Point14V3Test, GpsTimeChangesByBitPattern) {
  const F64 nan = std::numeric_limits<F64>::quiet_NaN();
  // Neither plain comparison gives this table. Comparing as numbers would call 0.0 and -0.0 the
  // same, and comparing bits would call a repeated NaN the same, yet both count as changes.
  struct Case {
    F64 first, next;
    bool changed;
  } cases[] = {
      {0.0, -0.0, true}, {-0.0, 0.0, true}, {nan, nan, true}, {1.0, nan, true}, {nan, 1.0, true}, {2.5, 2.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " -> " + std::to_string(c.next));
    morlix_point_struct first = Point(0, 0, 0);
    first.gps_time = c.first;
    morlix_point_struct next = first;
    next.gps_time = c.next;
    const Bytes bytes = RoundTrip({first, next});
    morlix_test::SymbolProbe probe(LayerBytes(bytes, 0));
    EXPECT_EQ((probe.symbol(probe.model(128)) & 0x10) != 0, c.changed);
    // The mask bit and the time layer have to agree, since the bit tells the reader whether to
    // take a time from layer 8.
    EXPECT_EQ(LayerSizes(bytes)[8] != 0, c.changed);
  }
}

TEST(Point14V3Test, WriterStartsFromTheFirstPointAsStored) {
  // Each case makes the legacy and extended fields contradict each other. Raw storage settles the
  // conflict in the first point, and the writer must predict from that result, because it is what
  // the reader starts from.
  struct Case {
    const char* what;
    void (*disagree)(morlix_point_struct&);
  } cases[] = {
      {"legacy class",
       [](morlix_point_struct& p) {
         p.classification = 5;
         p.extended_classification = 40;
       }},
      {"legacy flags",
       [](morlix_point_struct& p) {
         p.synthetic_flag = 1;
         p.keypoint_flag = 1;
       }},
      {"not extended",
       [](morlix_point_struct& p) {
         p.extended_point_type = 0;
         p.extended_scanner_channel = 2;
         p.extended_return_number = 3;
         p.extended_number_of_returns = 5;
         p.extended_scan_angle = 500;
         p.scan_angle_rank = 10;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Points given;
    for (I32 i = 0; i < 4; i++) {
      morlix_point_struct p = Point(i, 0, 0);
      c.disagree(p);
      given.push_back(p);
    }
    // The reader starts from the stored first point; the later points are
    // coded in their LAS 1.4 fields.
    Points expected = {Stored(given[0])};
    // Las14 sets the point type to 1 here, but the comparison takes the expected type from the
    // first point.
    for (size_t i = 1; i < given.size(); i++) expected.push_back(Las14(given[i]));
    Point14Chunks chunks(3);
    ExpectPoints(chunks.decode(chunks.encode(given), Stored(given[0]), given.size()), expected);
  }
}

TEST(Point14V3Test, ChunksOfRandomPointsRoundTripInBothVersions) {
  for (int version : {3, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Point14Chunks chunks(version);
    Point14Chunks again(version);
    for (U32 chunk = 0; chunk < 12; chunk++) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      // The chunks grow from 1 to 1068 points and each has its own seed.
      const Points points = VariedPoints(1 + chunk * 97, chunk, true);
      const Bytes bytes = chunks.encode(points);
      ExpectPoints(chunks.decode(bytes, Stored(points[0]), points.size()), points);
      EXPECT_EQ(chunks.consumed(), bytes.size());
      if (chunk % 4 == 0) {
        // |again| codes just chunks 0, 4 and 8. Equal bytes show that nothing from the chunks in
        // between leaks into a later one.
        EXPECT_EQ(again.encode(points), bytes);  // a writer that skipped chunks codes the same
      }
    }
  }
}

TEST(Point14V3Test, VersionsAgreeOnChunksOfOneChannel) {
  for (U32 channel : {0u, 3u}) {
    Points points = VariedPoints(300, 11, false);
    // With a single channel there is no switch, which is where the versions' contexts part, so the
    // chunks must be equal byte for byte. Channel 3 also covers a chunk that does not start in
    // channel 0.
    for (morlix_point_struct& p : points) p.extended_scanner_channel = channel;
    EXPECT_EQ(RoundTrip(points, 3), RoundTrip(points, 4)) << "channel " << channel;
  }
}

TEST(Point14V3Test, DamagedChunkThrowsAndTheReaderGoesOn) {
  const Points points = VariedPoints(200, 3, true);
  Point14Chunks chunks(3);
  const Bytes bytes = chunks.encode(points);

  Bytes truncated(bytes.begin(), bytes.end() - 40);
  EXPECT_THROW(chunks.decode(truncated, Stored(points[0]), points.size()), int);
  Bytes huge = bytes;
  const U32 size = 0xFFFFFFF0u;
  // This overwrites the size of layer 4 with a value far beyond the chunk's end, which must be
  // rejected with an int exception.
  std::memcpy(huge.data() + 4 * 4, &size, 4);
  EXPECT_THROW(chunks.decode(huge, Stored(points[0]), points.size()), int);
  Bytes garbled = bytes;
  // The size table is kept, so the damage reaches the layer decoders. Each byte really changes:
  // 31b + 7 equals b modulo 256 only if 30b + 7 is 0, and that sum is odd.
  for (size_t i = 36; i < garbled.size(); i++) garbled[i] = static_cast<U8>(garbled[i] * 31 + 7);
  try {
    chunks.decode(garbled, Stored(points[0]), points.size());
  } catch (int) {
    // a corrupt layer may throw or decode to nonsense; it must not crash
  }
  // The same reader, after failing on the damaged chunks, must decode the intact one in full, so a
  // failed chunk may leave no state behind.
  ExpectPoints(chunks.decode(bytes, Stored(points[0]), points.size()), points);
}

}  // namespace
}  // namespace morlix
