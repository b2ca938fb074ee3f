// Raw item readers and writers: the on-disk size of every item, and the
// conversions between the 30-byte LAS 1.4 core and the point record, whose
// legacy fields can show only part of it.
#include "codecs/raw_items.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/las_item.h"
#include "morlix.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using Record = std::array<U8, 30>;

// A POINT14 record with the given bytes 14, 15, 16 and scan angle; the other
// fields carry recognisable values.
Record MakeRecord(U8 returns, U8 flags, U8 classification, I16 scan_angle) {
  // Bytes not overwritten below hold 0x40 plus their offset, so neighbouring fields differ and a
  // read from the wrong offset shows. Intensity at bytes 12 and 13, for instance, is 0x4D4C in
  // little-endian order.
  Record r;
  for (size_t i = 0; i < r.size(); i++) r[i] = static_cast<U8>(0x40 + i);
  r[14] = returns;
  r[15] = flags;
  r[16] = classification;
  memcpy(&r[18], &scan_angle, 2);
  return r;
}

// Decodes one record over the given point. The 30 bytes carry no extended_point_type, so a caller
// that later writes the result as a LAS 1.4 point sets that field in the point it passes in; the
// default point leaves it 0, which makes Write use the legacy fields.
morlix_point_struct Read(const Record& record, morlix_point_struct point = {}) {
  ByteStreamInArrayLE in(record.data(), 30);
  LASreadItemRaw_POINT14_LE reader;
  reader.init(&in);
  U32 context = 0;
  reader.read(reinterpret_cast<U8*>(&point), context);
  // The check is EXPECT, not ASSERT, because the fatal macros return void and cannot be used in a
  // function with a result.
  EXPECT_EQ(in.position(), 30);
  return point;
}

// Encodes one point into a fresh stream. The point's extended_point_type decides whether the
// legacy or the extended fields supply the returns, flags and scan angle.
Record Write(const morlix_point_struct& point) {
  ByteStreamOutArrayLE out;
  LASwriteItemRaw_POINT14_LE writer;
  writer.init(&out);
  U32 context = 0;
  EXPECT_TRUE(writer.write(reinterpret_cast<const U8*>(&point), context));
  Record record{};
  EXPECT_EQ(out.size(), 30);
  memcpy(record.data(), out.buffer(), 30);
  return record;
}

I16 ScanAngleOf(const Record& record) {
  I16 angle;
  memcpy(&angle, &record[18], 2);
  return angle;
}

TEST(RawPoint14, ReadsTheFieldsWhereTheyStand) {
  // Return 3 of 2 is not a sensible pair, but its unequal halves show which four bits of 0x23 land
  // in which field: the low ones are the return number, the high ones the count.
  const Record record = MakeRecord(0x23, 0xE5, 17, -1234);
  const morlix_point_struct p = Read(record);
  I32 x, y, z;
  U16 intensity, source;
  F64 time;
  memcpy(&x, &record[0], 4);
  memcpy(&y, &record[4], 4);
  memcpy(&z, &record[8], 4);
  memcpy(&intensity, &record[12], 2);
  memcpy(&source, &record[20], 2);
  memcpy(&time, &record[22], 8);
  EXPECT_EQ(p.X, x);
  EXPECT_EQ(p.Y, y);
  EXPECT_EQ(p.Z, z);
  EXPECT_EQ(p.intensity, intensity);
  EXPECT_EQ(p.user_data, record[17]);
  EXPECT_EQ(p.point_source_ID, source);
  // Compared as bytes, so the time must arrive bit for bit, not merely as an equal number.
  EXPECT_EQ(memcmp(&p.gps_time, &time, 8), 0);
  // 0xE5: synthetic, withheld, scanner channel 2, edge of flight line.
  EXPECT_EQ(p.synthetic_flag, 1);
  EXPECT_EQ(p.keypoint_flag, 0);
  EXPECT_EQ(p.withheld_flag, 1);
  EXPECT_EQ(p.extended_classification_flags, 0x5);
  EXPECT_EQ(p.extended_scanner_channel, 2);
  EXPECT_EQ(p.scan_direction_flag, 1);
  EXPECT_EQ(p.edge_of_flight_line, 1);
  EXPECT_EQ(p.classification, 17);
  EXPECT_EQ(p.extended_classification, 17);
  EXPECT_EQ(p.extended_scan_angle, -1234);
  EXPECT_EQ(p.extended_return_number, 3);
  EXPECT_EQ(p.extended_number_of_returns, 2);
}

TEST(RawPoint14, LegacyReturnsSaturateAtSeven) {
  struct Case {
    U8 r, n, legacy_r, legacy_n;
  };
  // With a count above 7, the legacy count is 7 and a return number above 6 becomes 7 only if it
  // reaches the count, otherwise 6: 9 of 12 gives 6 of 7, 12 of 12 gives 7 of 7. With a count up
  // to 7, only the low three bits of the return number remain, so 9 of 7 gives 1 of 7.
  const Case cases[] = {
      {9, 12, 6, 7}, {12, 12, 7, 7}, {3, 12, 3, 7}, {5, 5, 5, 5}, {7, 8, 6, 7}, {8, 8, 7, 7},  {6, 15, 6, 7},
      {7, 15, 6, 7}, {15, 15, 7, 7}, {13, 9, 7, 7}, {0, 0, 0, 0}, {7, 7, 7, 7}, {15, 3, 7, 3}, {9, 7, 1, 7},
  };
  for (const Case& c : cases) {
    // The unary plus promotes the U8 to int, so the trace prints a number instead of a character.
    SCOPED_TRACE(testing::Message() << +c.r << " of " << +c.n);
    const morlix_point_struct p = Read(MakeRecord(static_cast<U8>(c.r | c.n << 4), 0, 0, 0));
    EXPECT_EQ(p.return_number, c.legacy_r);
    EXPECT_EQ(p.number_of_returns, c.legacy_n);
    EXPECT_EQ(p.extended_return_number, c.r);
    EXPECT_EQ(p.extended_number_of_returns, c.n);
  }
}

TEST(RawPoint14, ClassesAbove31AreLegacyClassZero) {
  for (int c : {0, 5, 31, 32, 40, 255}) {
    SCOPED_TRACE(c);
    const morlix_point_struct p = Read(MakeRecord(0x11, 0, static_cast<U8>(c), 0));
    EXPECT_EQ(p.classification, c < 32 ? c : 0);
    EXPECT_EQ(p.extended_classification, c);
  }
  // Written back as LAS 1.4 points, the extended class is stored again; a
  // legacy class other than 0 takes precedence.
  morlix_point_struct p = {};
  p.extended_point_type = 1;
  // Passing p in keeps extended_point_type at 1 through the read.
  p = Read(MakeRecord(0x11, 0, 40, 0), p);
  EXPECT_EQ(Write(p)[16], 40);
  p.classification = 5;
  EXPECT_EQ(Write(p)[16], 5);
}

TEST(RawPoint14, ScanAngleRankIsRoundedHalfAwayFromZeroAndClamped) {
  struct Case {
    I16 angle;
    int rank;
  };
  // One unit is 0.006 degrees: 83 is 0.498 and gives 0, 84 is 0.504 and gives 1, 250 is 1.5 and
  // gives 2. 30000 is 180 degrees, beyond an I8, and stops at 127.
  const Case cases[] = {{15000, 90},    {-15000, -90}, {-30000, -128}, {30000, 127},  {32767, 127},
                        {-32768, -128}, {250, 2},      {-250, -2},     {83, 0},       {84, 1},
                        {-84, -1},      {0, 0},        {21000, 126},   {-21333, -128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(Read(MakeRecord(0x11, 0, 0, c.angle)).scan_angle_rank, c.rank);
  }
  // Every angle, against the product in single precision rounded half away.
  for (I32 angle = -32768; angle < 32768; angle++) {
    const F32 degrees = 0.006f * static_cast<F32>(angle);
    // The cast truncates toward zero, so the half is added or subtracted by sign: -1.5 becomes
    // -2.0, then -2.
    const I32 rounded = static_cast<I32>(degrees >= 0 ? degrees + 0.5f : degrees - 0.5f);
    const I32 rank = rounded < -128 ? -128 : (rounded > 127 ? 127 : rounded);
    ASSERT_EQ(Read(MakeRecord(0x11, 0, 0, static_cast<I16>(angle))).scan_angle_rank, rank) << angle;
  }
}

TEST(RawPoint14, LegacyPointsWriteOnlyWhatTheLegacyFieldsHold) {
  morlix_point_struct p = {};
  p.X = -5;
  p.intensity = 77;
  p.return_number = 5;
  p.number_of_returns = 7;
  p.synthetic_flag = 1;
  p.withheld_flag = 1;
  p.scan_direction_flag = 1;
  p.edge_of_flight_line = 1;
  p.classification = 9;
  p.user_data = 0xAB;
  p.point_source_ID = 0x1234;
  p.gps_time = 2.5;
  // Extended fields that a legacy point does not own.
  p.extended_scanner_channel = 3;
  p.extended_classification_flags = 0xF;
  p.extended_classification = 200;
  p.extended_return_number = 14;
  p.extended_number_of_returns = 15;
  p.extended_scan_angle = 1234;
  struct Case {
    int rank;
    I16 angle;
  };
  // The rank is divided by 0.006 and rounded to nearest: 1 gives 166.67, stored as 167, and -128
  // gives -21333.3, stored as -21333.
  for (const Case& c :
       {Case{-15, -2500}, Case{1, 167}, Case{90, 15000}, Case{127, 21167}, Case{-128, -21333}, Case{0, 0}}) {
    SCOPED_TRACE(c.rank);
    p.scan_angle_rank = static_cast<I8>(c.rank);
    const Record r = Write(p);
    EXPECT_EQ(r[14], 0x75);  // return 5 of 7, bits 3 and 7 clear
    // Had the extended flags and channel set above leaked in, this byte would be 0xFF.
    EXPECT_EQ(r[15], 0xC5);  // synthetic, withheld, direction, edge; no overlap, channel 0
    EXPECT_EQ(r[16], 9);
    EXPECT_EQ(r[17], 0xAB);
    EXPECT_EQ(ScanAngleOf(r), c.angle);
    I32 x;
    memcpy(&x, &r[0], 4);
    EXPECT_EQ(x, -5);
  }
}

TEST(RawPoint14, ExtendedPointsWriteTheExtendedFields) {
  morlix_point_struct p = {};
  p.extended_point_type = 1;
  p.synthetic_flag = 1;
  p.extended_classification_flags = 0x9;  // synthetic and overlap
  p.extended_scanner_channel = 2;
  p.extended_return_number = 11;
  p.extended_number_of_returns = 13;
  // The legacy values contradict the extended ones on purpose: 1 of 1 would store 0x11 instead of
  // 0xDB, and rank 4 would store 667 instead of -31000.
  p.return_number = 1;
  p.number_of_returns = 1;
  p.extended_scan_angle = -31000;
  p.scan_angle_rank = 4;
  p.extended_classification = 64;
  const Record r = Write(p);
  EXPECT_EQ(r[14], 11 | 13 << 4);
  EXPECT_EQ(r[15], 0x01 | 0x08 | 2 << 4);
  EXPECT_EQ(r[16], 64);
  EXPECT_EQ(ScanAngleOf(r), -31000);
}

// Every combination of the return and flag bytes, every class and every
// scan angle: reading a record and writing it back as a LAS 1.4 point gives
// the record again.
TEST(RawPoint14, ReadThenWriteRestoresEveryRecord) {
  for (U32 i = 0; i < 65536; i++) {
    // One counter covers everything: its two bytes are the return and flag bytes, multiplying by
    // the odd number 7 reaches all 256 classes, and i - 32768 narrows to each I16 once.
    const Record record =
        MakeRecord(static_cast<U8>(i), static_cast<U8>(i >> 8), static_cast<U8>(i * 7), static_cast<I16>(i - 32768));
    morlix_point_struct p = {};
    // Without this the legacy fields would be written, and they hold neither the scanner channel
    // nor classes above 31.
    p.extended_point_type = 1;
    const Record written = Write(Read(record, p));
    ASSERT_TRUE(written == record) << "record " << i;
  }
}

TEST(RawItems, EachMovesItsSizeOfBytes) {
  struct Case {
    LASitem::Type type;
    U16 size;
    U32 bytes;
  };
  // BYTE appears with 3 and 300 bytes because its width comes from item.size; 300 also shows that
  // the size is not cut to eight bits.
  const Case cases[] = {{LASitem::POINT10, 20, 20},      {LASitem::GPSTIME11, 8, 8}, {LASitem::RGB12, 6, 6},
                        {LASitem::RGB14, 6, 6},          {LASitem::RGBNIR14, 8, 8},  {LASitem::WAVEPACKET13, 29, 29},
                        {LASitem::WAVEPACKET14, 29, 29}, {LASitem::BYTE, 3, 3},      {LASitem::BYTE14, 1, 1},
                        {LASitem::BYTE, 300, 300},       {LASitem::POINT14, 30, 30}};
  std::vector<U8> source(512);
  for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<U8>(i * 13 + 1);
  morlix_point_struct point = {};
  point.extended_point_type = 1;  // so that the core is stored as it stands
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    LASitem item;
    item.type = c.type;
    item.size = c.size;
    const bool is_core14 = c.type == LASitem::POINT14;
    // The POINT14 writer takes a point struct, not packed bytes, so its output cannot be compared
    // with its input by memcmp.
    const U8* from = is_core14 ? reinterpret_cast<const U8*>(&point) : source.data();

    std::unique_ptr<LASwriteItemRaw> writer(NewRawWriter(item));
    ASSERT_NE(writer, nullptr);
    ByteStreamOutArrayLE out;
    writer->init(&out);
    U32 context = 0;
    ASSERT_TRUE(writer->write(from, context));
    ASSERT_TRUE(writer->write(from, context));
    ASSERT_EQ(out.size(), 2 * static_cast<I64>(c.bytes));
    if (!is_core14) {
      EXPECT_EQ(memcmp(out.buffer(), source.data(), c.bytes), 0);
    }

    std::unique_ptr<LASreadItemRaw> reader(NewRawReader(item));
    ASSERT_NE(reader, nullptr);
    const std::vector<U8> stored(out.buffer(), out.buffer() + out.size());
    ByteStreamInArrayLE in(stored.data(), static_cast<I64>(stored.size()));
    reader->init(&in);
    // Large enough for either the point struct or the 300-byte item.
    std::vector<U8> place(sizeof(morlix_point_struct) + 512);
    reader->read(place.data(), context);
    EXPECT_EQ(in.position(), static_cast<I64>(c.bytes));
    reader->read(place.data(), context);
    EXPECT_EQ(in.position(), 2 * static_cast<I64>(c.bytes));
    if (!is_core14) {
      EXPECT_EQ(memcmp(place.data(), source.data(), c.bytes), 0);
    }
    // Nothing is left for a third item.
    EXPECT_THROW(reader->read(place.data(), context), int);
  }
  LASitem unknown;
  // A type without a raw codec yields null from both factories, so callers must check before use.
  unknown.type = static_cast<LASitem::Type>(5);
  EXPECT_EQ(NewRawReader(unknown), nullptr);
  EXPECT_EQ(NewRawWriter(unknown), nullptr);
}

}  // namespace
}  // namespace morlix
