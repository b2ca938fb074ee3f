// Point blocks of point format 6 without extra bytes (the LAS 1.4 core
// alone) written by an independent implementation: each decodes to the
// points of its source file, and coding those points with the same item
// version and chunk size gives the same point block byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "morlix.h"
#include "points/compressor_config.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/test_paths.h"

namespace morlix {
namespace {

using Bytes = std::vector<U8>;

// Copies byte by byte, since header fields need not be aligned. A field that would run past the
// end reads as zero, so a short file shows up in the checks of SetUp rather than as a stray read.
template <typename T>
T ValueAt(const Bytes& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

struct PointBlock {
  size_t offset;
  U16 record_length;
  U64 count;
};

// Takes the start of the points from byte 96, the record length from byte 105 and the 32-bit count
// from byte 107 of the LAS header.
PointBlock PointBlockOf(const Bytes& las) {
  PointBlock block{ValueAt<U32>(las, 96), ValueAt<U16>(las, 105), ValueAt<U32>(las, 107)};
  // Format 6 files keep the old 32-bit count at zero and store the real one as 64 bits at byte
  // 247.
  if (block.count == 0) block.count = ValueAt<U64>(las, 247);
  return block;
}

struct GoldenCase {
  const char* file;
  U16 version;
  U32 chunk_size;
};

// Lets the test framework print a case by its file name instead of dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

constexpr GoldenCase kCases[] = {
    {"f6-x0-v3-c1000.mrx", 3, 1000},
    {"f6-x0-v3-c50000.mrx", 3, 50000},
    {"f6-x0-v3-cvar.mrx", 3, CHUNK_SIZE_VARIABLE},
};

class Point14GoldenTest : public ::testing::TestWithParam<GoldenCase> {
 protected:
  void SetUp() override {
    const std::string directory = morlix_test::SharedData("golden");
    // Skipping in SetUp also keeps the test body from running, so a checkout without the data
    // passes.
    if (!morlix_test::FileExists(directory + "/" + GetParam().file)) GTEST_SKIP() << "no golden files";
    golden_ = morlix_test::ReadFile(directory + "/" + GetParam().file);
    source_ = morlix_test::ReadFile(directory + "/src-f6-x0.las");
    golden_block_ = PointBlockOf(golden_);
    source_block_ = PointBlockOf(source_);
    ASSERT_EQ(source_block_.record_length, 30);
    ASSERT_EQ(golden_block_.count, source_block_.count);
    // Both tests step through the source in records of 30 bytes, so this bound keeps their reads
    // inside the file.
    ASSERT_LE(source_block_.offset + source_block_.count * 30, source_.size());
    ASSERT_LE(golden_block_.offset, golden_.size());
    ASSERT_TRUE(config_.setup(6, 30, COMPRESSOR_LAYERED_CHUNKED));
    ASSERT_TRUE(config_.request_version(2));
    // Set after the request, so that the version of the case is the one the compressed reader and
    // writer are set up with.
    config_.items[0].version = GetParam().version;
    ASSERT_TRUE(config_.set_chunk_size(GetParam().chunk_size));
    point_.extended_point_type = 1;
  }

  U8* const* places() { return places_; }

  Bytes golden_, source_;
  PointBlock golden_block_{}, source_block_{};
  Morlix config_;
  morlix_point_struct point_{};
  // One item means one place. It points at point_, which each read overwrites and each write takes
  // its values from.
  U8* places_[1] = {reinterpret_cast<U8*>(&point_)};
};

// The source records are the raw form of the points: decoded points are
// stored raw again and compared with them.
TEST_P(Point14GoldenTest, DecodesToTheSourcePoints) {
  ByteStreamInArrayLE in(golden_.data(), static_cast<I64>(golden_.size()));
  ASSERT_TRUE(in.seekTo(static_cast<I64>(golden_block_.offset)));
  LASreadPoint reader;
  // Passing the configuration sets up the compressed reader; the raw reader and writers of these
  // tests are set up without it.
  ASSERT_TRUE(reader.setup(config_.num_items, config_.items, &config_));
  ASSERT_TRUE(reader.init(&in));
  ByteStreamOutArrayLE records;
  LASwritePoint raw_writer;
  ASSERT_TRUE(raw_writer.setup(config_.num_items, config_.items));
  ASSERT_TRUE(raw_writer.init(&records));
  for (U64 i = 0; i < source_block_.count; i++) {
    // error() may be null, and streaming a null string is undefined, hence the empty text.
    ASSERT_TRUE(reader.read(places())) << "point " << i << ": " << (reader.error() ? reader.error() : "");
    ASSERT_TRUE(raw_writer.write(places()));
    const U8* expected = source_.data() + source_block_.offset + i * 30;
    // The raw stream starts at 0, so record i lies at i * 30. The buffer is asked for after the
    // write because a growing array may move.
    ASSERT_EQ(std::memcmp(records.buffer() + i * 30, expected, 30), 0) << "point " << i;
  }
}

TEST_P(Point14GoldenTest, EncodesTheSourcePointsToTheSameBlock) {
  ByteStreamInArrayLE in(source_.data(), static_cast<I64>(source_.size()));
  ASSERT_TRUE(in.seekTo(static_cast<I64>(source_block_.offset)));
  LASreadPoint raw_reader;
  ASSERT_TRUE(raw_reader.setup(config_.num_items, config_.items));
  ASSERT_TRUE(raw_reader.init(&in));
  // The block starts where the golden one does, so that the position of
  // the chunk table comes out the same.
  ByteStreamOutArrayLE out;
  const Bytes header(golden_block_.offset, 0);
  ASSERT_TRUE(out.writeBytes(header.data(), static_cast<U32>(header.size())));
  LASwritePoint writer;
  ASSERT_TRUE(writer.setup(config_.num_items, config_.items, &config_));
  ASSERT_TRUE(writer.init(&out));
  for (U64 i = 0; i < source_block_.count; i++) {
    ASSERT_TRUE(raw_reader.read(places()));
    ASSERT_TRUE(writer.write(places())) << "point " << i;
  }
  // Closes the last chunk and writes the chunk table, so it has to come before the bytes are
  // taken.
  ASSERT_TRUE(writer.done());
  const Bytes written(out.buffer() + golden_block_.offset, out.buffer() + out.position());
  // The comparison runs to the end of the golden file, so the chunk table is compared along with
  // the points.
  const Bytes expected(golden_.begin() + static_cast<std::ptrdiff_t>(golden_block_.offset), golden_.end());
  size_t first = 0;
  while (first < written.size() && first < expected.size() && written[first] == expected[first]) first++;
  // Reports where the blocks part. If the written block merely has extra bytes at its end, this
  // still passes and the size check below fails.
  EXPECT_EQ(first, expected.size()) << "point blocks differ from byte " << first;
  EXPECT_EQ(written.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Format6, Point14GoldenTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           std::string name = info.param.file;
                           // Drops the four characters of the extension. Test names may not hold
                           // dashes, so f6-x0-v3-c1000.mrx becomes f6_x0_v3_c1000.
                           name = name.substr(0, name.size() - 4);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace morlix
