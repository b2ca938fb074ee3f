// The one-call copies of plain points agree with the raw item readers and
// writers, item by item, for every point format with and without extra
// bytes; layouts they were not made for are left to those readers.
#include "points/plain_point_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codecs/raw_items.h"
#include "morlix.h"
#include "points/compressor_config.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

constexpr U16 kRecordLengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// A point record with its own extra bytes, and each item's place in it.
struct Point {
  morlix_point_struct record{};
  U8 extra[32] = {};
  std::vector<U8*> places;

  explicit Point(const Morlix& config) {
    record.extended_point_type = 1;
    for (U32 i = 0; i < config.num_items; i++) {
      switch (config.items[i].type) {
        case LASitem::GPSTIME11:
          places.push_back(reinterpret_cast<U8*>(&record.gps_time));
          break;
        case LASitem::RGB12:
        case LASitem::RGB14:
        case LASitem::RGBNIR14:
          places.push_back(reinterpret_cast<U8*>(record.rgb));
          break;
        case LASitem::WAVEPACKET13:
        case LASitem::WAVEPACKET14:
          places.push_back(record.wave_packet);
          break;
        case LASitem::BYTE:
        case LASitem::BYTE14:
          places.push_back(extra);
          break;
        default:
          places.push_back(reinterpret_cast<U8*>(&record.X));
      }
    }
  }
  bool operator==(const Point& other) const {
    return std::memcmp(&record, &other.record, sizeof(record)) == 0 && std::memcmp(extra, other.extra, sizeof(extra)) == 0;
  }
};

TEST(PlainPointCopyTest, AgreesWithTheRawItemsForEveryFormat) {
  std::mt19937 random(7);
  for (U8 format = 0; format <= 10; format++) {
    for (U16 extra : {0, 3, 17}) {
      SCOPED_TRACE(testing::Message() << "format " << int{format} << ", extra bytes " << extra);
      Morlix config;
      const U16 length = static_cast<U16>(kRecordLengths[format] + extra);
      ASSERT_TRUE(config.setup(format, length, COMPRESSOR_NONE));
      const PlainPointCopy copy = ChoosePlainPointCopy(config.items, config.num_items);
      ASSERT_TRUE(copy);
      EXPECT_EQ(copy.extra, extra);
      for (int round = 0; round < 20; round++) {
        std::vector<U8> bytes(length);
        for (U8& byte : bytes) byte = static_cast<U8>(random());
        Point copied(config), read(config);
        copy.load(copied.places.data(), bytes.data(), copy.extra);
        ByteStreamInArrayLE in(bytes.data(), length);
        ByteStreamOutArrayLE out;
        U32 context = 0;
        for (U32 i = 0; i < config.num_items; i++) {
          std::unique_ptr<LASreadItemRaw> reader(NewRawReader(config.items[i]));
          reader->init(&in);
          reader->read(read.places[i], context);
          std::unique_ptr<LASwriteItemRaw> writer(NewRawWriter(config.items[i]));
          writer->init(&out);
          ASSERT_TRUE(writer->write(read.places[i], context));
        }
        ASSERT_TRUE(copied == read);
        std::vector<U8> stored(length);
        copy.store(copied.places.data(), stored.data(), copy.extra);
        ASSERT_EQ(out.size(), length);
        EXPECT_EQ(std::memcmp(stored.data(), out.buffer(), length), 0);
      }
    }
  }
}

TEST(PlainPointCopyTest, LeavesOtherLayoutsToTheItemReaders) {
  const LASitem core{LASitem::POINT10, 20, 0}, gps{LASitem::GPSTIME11, 8, 0}, extra{LASitem::BYTE, 3, 0};
  const std::vector<std::vector<LASitem>> layouts = {
      {},                                  // no items
      {gps, core},                         // no core first
      {{LASitem::POINT10, 21, 0}},         // a core of another size
      {core, {LASitem::GPSTIME11, 9, 0}},  // an item of another size
      {core, extra, gps},                  // extra bytes before an item
      {core, gps, gps},                    // no point format's items
  };
  for (const std::vector<LASitem>& items : layouts) {
    EXPECT_FALSE(ChoosePlainPointCopy(items.data(), static_cast<U32>(items.size())));
  }
}

}  // namespace
}  // namespace morlix
