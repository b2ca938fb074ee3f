// Point blocks whose items carry version 1, written by the point writer and
// read back by the point reader, for point formats 0-5 with and without
// extra bytes, in chunks and as one pointwise stream without chunks: every
// point comes back, and seeking anywhere gives the point that reading in
// order gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codecs/chunk_harness.h"
#include "points/compressor_config.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix_test {
namespace {

using morlix::Morlix;

constexpr U32 kChunkSize = 1000;
constexpr size_t kPoints = 2600;  // two full chunks and a partial one
// In a file the point block follows the header; these bytes stand for it.
constexpr size_t kHeaderBytes = 227;

struct StreamCase {
  int point_format;
  U32 extra_bytes;
  bool chunked;
  bool random;
};

std::string Name(const testing::TestParamInfo<StreamCase>& info) {
  const StreamCase& c = info.param;
  return "Format" + std::to_string(c.point_format) + "Extra" + std::to_string(c.extra_bytes) +
         (c.chunked ? "Chunked" : "Pointwise") + (c.random ? "Random" : "Structured");
}

// One place per item inside |record|, as the point writer and reader take them.
std::vector<U8*> Places(const Morlix& config, U8* record) {
  std::vector<U8*> places;
  for (morlix::U16 i = 0; i < config.num_items; i++) {
    places.push_back(record);
    record += config.items[i].size;
  }
  return places;
}

class Version1PointStreamTest : public testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    const StreamCase& c = GetParam();
    layout_ = LayoutFor(c.point_format, c.extra_bytes, 1);
    const morlix::U16 compressor = c.chunked ? morlix::COMPRESSOR_POINTWISE_CHUNKED : morlix::COMPRESSOR_POINTWISE;
    ASSERT_TRUE(
        config_.setup(static_cast<U8>(c.point_format), static_cast<morlix::U16>(layout_.record_length), compressor));
    ASSERT_TRUE(config_.request_version(1));
    if (c.chunked) {
      ASSERT_TRUE(config_.set_chunk_size(kChunkSize));
    }
    // The configuration lists the items the harness makes data for.
    ASSERT_EQ(config_.num_items, layout_.items.size());
    for (size_t i = 0; i < layout_.items.size(); i++) {
      EXPECT_EQ(config_.items[i].type, layout_.items[i].type);
      EXPECT_EQ(config_.items[i].version, layout_.items[i].version);
    }
    records_ = c.random ? RandomRecords(layout_, kPoints, 7) : StructuredRecords(layout_, kPoints, 7);
  }

  const U8* record(size_t i) const { return records_.data() + i * layout_.record_length; }

  Bytes Write() {
    morlix::LASwritePoint writer;
    EXPECT_TRUE(writer.setup(config_.num_items, config_.items, &config_));
    morlix::ByteStreamOutArrayLE out;
    const Bytes header(kHeaderBytes, 0);
    EXPECT_TRUE(out.writeBytes(header.data(), kHeaderBytes));
    EXPECT_TRUE(writer.init(&out));
    Bytes copy(layout_.record_length);
    const std::vector<U8*> places = Places(config_, copy.data());
    for (size_t i = 0; i < kPoints; i++) {
      std::copy(record(i), record(i) + layout_.record_length, copy.begin());
      EXPECT_TRUE(writer.write(places.data())) << "point " << i;
    }
    EXPECT_TRUE(writer.done());
    return Bytes(out.buffer(), out.buffer() + out.size());
  }

  ItemLayout layout_;
  Morlix config_;
  Bytes records_;
};

TEST_P(Version1PointStreamTest, ReadsBackEveryPoint) {
  const Bytes block = Write();
  morlix::LASreadPoint reader;
  ASSERT_TRUE(reader.setup(config_.num_items, config_.items, &config_));
  morlix::ByteStreamInArrayLE in(block.data(), static_cast<morlix::I64>(block.size()));
  ASSERT_TRUE(in.seekTo(kHeaderBytes));
  ASSERT_TRUE(reader.init(&in));
  Bytes point(layout_.record_length);
  const std::vector<U8*> places = Places(config_, point.data());
  for (size_t i = 0; i < kPoints; i++) {
    ASSERT_TRUE(reader.read(places.data())) << "point " << i << ": " << (reader.error() ? reader.error() : "");
    ASSERT_TRUE(std::equal(point.begin(), point.end(), record(i))) << "point " << i;
  }
  EXPECT_TRUE(reader.done());
}

TEST_P(Version1PointStreamTest, SeekingGivesThePointReadingInOrderGives) {
  const Bytes block = Write();
  morlix::LASreadPoint reader;
  ASSERT_TRUE(reader.setup(config_.num_items, config_.items, &config_));
  morlix::ByteStreamInArrayLE in(block.data(), static_cast<morlix::I64>(block.size()));
  ASSERT_TRUE(in.seekTo(kHeaderBytes));
  ASSERT_TRUE(reader.init(&in));

  // The ends, both sides of every chunk boundary and a random sample, in
  // shuffled order, so that seeks go forward and backward, within and
  // across chunks.
  std::vector<U32> targets = {0, 1, kPoints - 1, kPoints / 2};
  for (U32 start = kChunkSize; start < kPoints; start += kChunkSize) {
    targets.insert(targets.end(), {start - 1, start, start + 1});
  }
  std::mt19937 random(11);
  for (int i = 0; i < 10; i++) targets.push_back(random() % kPoints);
  std::shuffle(targets.begin(), targets.end(), random);

  Bytes point(layout_.record_length);
  const std::vector<U8*> places = Places(config_, point.data());
  U32 next = 0;
  for (U32 target : targets) {
    ASSERT_TRUE(reader.seek(next, target)) << "seeking from " << next << " to " << target;
    ASSERT_TRUE(reader.read(places.data())) << "after seeking to " << target;
    ASSERT_TRUE(std::equal(point.begin(), point.end(), record(target))) << "seeking to point " << target;
    next = target + 1;
  }
}

std::vector<StreamCase> AllCases() {
  std::vector<StreamCase> cases;
  for (int format = 0; format <= 5; format++) {
    for (U32 extra : {0u, 4u}) {
      for (bool chunked : {true, false}) {
        for (bool random : {false, true}) cases.push_back({format, extra, chunked, random});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats0To5, Version1PointStreamTest, testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace morlix_test
