/*
 * Runs whole points through the writer and reader made by NewPoint10RecordWriter and
 * NewPoint10RecordReader, and compares the bytes with those of a ChunkEncoder for the same layout.
 * EncodeWhole and DecodeWhole follow the same sequence: the first point goes to init and the later
 * ones to write or read, each as a list of pointers to its items. The first record has to be
 * handed to the decoding side separately. A second test checks by table which item lists
 * point10_record_v2::Matches accepts.
 */
#include "codecs/point10_record_v2.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/chunk_harness.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using morlix_test::Bytes;
using morlix_test::ItemLayout;
using morlix_test::LayoutFor;

// The items' places in each record of |records|, in item order.
std::vector<U8*> Places(const ItemLayout& layout, U8* record) {
  // Items lie back to back, so each place is the sum of the sizes before it: items of 20, 8, 6 and
  // 5 bytes start at 0, 20, 28 and 34. The pointers lead into the caller's buffer and hold only
  // while it is not reallocated.
  std::vector<U8*> places;
  for (const LASitem& item : layout.items) {
    places.push_back(record);
    record += item.size;
  }
  return places;
}

// Takes the records by value because the places are pointers to non-const bytes, so the caller's
// copy stays as it was for the later comparison.
Bytes EncodeWhole(const ItemLayout& layout, Bytes records) {
  ArithmeticEncoder enc;
  std::unique_ptr<LASwritePointCompressed> writer(
      NewPoint10RecordWriter(static_cast<U32>(layout.items.size()), layout.items.data(), &enc));
  EXPECT_NE(writer, nullptr);
  ByteStreamOutArrayLE out;
  enc.begin(&out);
  for (size_t p = 0; p * layout.record_length < records.size(); p++) {
    const std::vector<U8*> places = Places(layout, records.data() + p * layout.record_length);
    // Starts at 0 again for every point, here and in DecodeWhole, so both sides code under the
    // same value.
    U32 context = 0;
    if (p == 0) {
      writer->init(places.data(), context);
    } else {
      EXPECT_TRUE(writer->write(places.data(), context));
    }
  }
  // Must come before the buffer is copied, as the encoder still holds the tail of the code until
  // it is finished.
  enc.finish();
  return Bytes(out.buffer(), out.buffer() + out.size());
}

// Reads just the first record_length bytes of first, so a caller may pass the whole set of
// records.
Bytes DecodeWhole(const ItemLayout& layout, const Bytes& first, const Bytes& bytes, size_t count) {
  ArithmeticDecoder dec;
  std::unique_ptr<LASreadPointCompressed> reader(
      NewPoint10RecordReader(static_cast<U32>(layout.items.size()), layout.items.data(), &dec));
  EXPECT_NE(reader, nullptr);
  // The records after the first start as zeros, so they can match the originals only through what
  // read writes into them.
  Bytes records(count * layout.record_length);
  std::copy(first.begin(), first.begin() + layout.record_length, records.begin());
  ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
  for (size_t p = 0; p < count; p++) {
    const std::vector<U8*> places = Places(layout, records.data() + p * layout.record_length);
    U32 context = 0;
    if (p == 0) {
      reader->init(places.data(), context);
      // The decoder gets its input only after init, which therefore has to work from the first
      // record alone. The encoder, in contrast, is begun before the loop.
      dec.begin(&in);
    } else {
      reader->read(places.data(), context);
    }
  }
  dec.finish();
  return records;
}

// The whole point coded in one call gives the bytes of its items coded one
// by one, and decodes back, for every point format it covers, with and
// without extra bytes.
TEST(Point10RecordV2Test, CodesTheBytesOfTheItemsOneByOne) {
  for (int format = 0; format <= 3; format++) {
    for (U32 extra : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", extra bytes " << extra);
      const ItemLayout layout = LayoutFor(format, extra);
      const size_t count = 400;
      const Bytes records = morlix_test::StructuredRecords(layout, count, 12 + format);
      const Bytes bytes = EncodeWhole(layout, records);
      morlix_test::ChunkEncoder by_item(layout);
      // A round trip alone would not notice writer and reader drifting from the format together;
      // comparing with the item-by-item bytes does.
      EXPECT_EQ(bytes, by_item.encode(records));
      EXPECT_EQ(DecodeWhole(layout, records, bytes, count), records);
    }
  }
}

// Version 2 is the default because every accepted row uses it throughout; rows with another
// version name it.
LASitem Item(LASitem::Type type, U16 size, U16 version = 2) {
  LASitem item;
  item.type = type;
  item.size = size;
  item.version = version;
  return item;
}

// The accepted rows start with the core, followed by time, colour and extra bytes in that order,
// each of which may be absent. The refused rows break this by order, by repetition, or by an
// item's version, size or type.
TEST(Point10RecordV2Test, MatchesOnlyTheCombinationsItCodes) {
  const LASitem point = Item(LASitem::POINT10, 20);
  const LASitem time = Item(LASitem::GPSTIME11, 8);
  const LASitem colour = Item(LASitem::RGB12, 6);
  const LASitem bytes = Item(LASitem::BYTE, 5);
  struct Case {
    const char* name;
    std::vector<LASitem> items;
    bool matches;
    bool time, colour;
    U32 extra_bytes;
  };
  const Case cases[] = {
      {"core alone", {point}, true, false, false, 0},
      {"core and time", {point, time}, true, true, false, 0},
      {"core and colour", {point, colour}, true, false, true, 0},
      {"everything", {point, time, colour, bytes}, true, true, true, 5},
      {"core and bytes", {point, bytes}, true, false, false, 5},
      {"no items", {}, false, false, false, 0},
      {"core version 1", {Item(LASitem::POINT10, 20, 1), time}, false, false, false, 0},
      {"time version 1", {point, Item(LASitem::GPSTIME11, 8, 1)}, false, false, false, 0},
      {"bytes version 1", {point, Item(LASitem::BYTE, 5, 1)}, false, false, false, 0},
      {"colour before time", {point, colour, time}, false, false, false, 0},
      {"core of another size", {Item(LASitem::POINT10, 18)}, false, false, false, 0},
      {"no extra bytes in a byte item", {point, Item(LASitem::BYTE, 0)}, false, false, false, 0},
      {"wave packet", {point, time, Item(LASitem::WAVEPACKET13, 29, 1)}, false, false, false, 0},
      {"two byte items", {point, bytes, bytes}, false, false, false, 0},
      {"time first", {time, point}, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    point10_record_v2::Shape shape;
    ASSERT_EQ(point10_record_v2::Matches(static_cast<U32>(c.items.size()), c.items.data(), &shape), c.matches);
    // The shape is compared only for accepted lists; the false and 0 columns of the other rows are
    // filler.
    if (!c.matches) continue;
    EXPECT_EQ(shape.time, c.time);
    EXPECT_EQ(shape.colour, c.colour);
    EXPECT_EQ(shape.extra_bytes, c.extra_bytes);
  }
}

}  // namespace
}  // namespace morlix
