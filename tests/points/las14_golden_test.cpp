// LAS 1.4 point blocks written by an independent implementation: each
// decodes to exactly the points of its source file, and coding the source
// points with the same item versions and chunk size reproduces the point
// block byte for byte. Both directions run through the point reader and
// writer, so version 4 (which the writing API never chooses) is covered too.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "points/compressor_config.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "support/golden_name.h"
#include "support/point_places.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/test_paths.h"

namespace morlix_test {
namespace {

using morlix::U16;
using morlix::U32;
using morlix::U64;
using morlix::U8;
using Bytes = std::vector<U8>;

// Copies the value out because header fields need not be aligned for T. A read that would pass the
// end gives zero instead of failing, so a file that is too short shows up as zero offsets, lengths
// and counts.
template <typename T>
T ValueAt(const Bytes& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// One compressed file and the uncompressed file its points came from, both in the golden
// directory. All but the file name itself is parsed from that name; the version applies to every
// item of the point.
struct GoldenCase {
  std::string file;
  std::string source;
  int format = 0;
  int extra = 0;
  int version = 0;
  U32 chunk_size = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing case
// instead of the bytes of the struct.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

// The cases of point formats 6 to 10.
std::vector<GoldenCase> Las14Cases() {
  std::vector<GoldenCase> cases;
  for (const std::string& path : ListFiles(SharedData("golden"), ".mrx")) {
    GoldenCase c;
    c.file = path.substr(path.find_last_of('/') + 1);
    GoldenName name;
    // Names that do not parse are passed over silently, so a misnamed golden file is not tested
    // and nothing reports it.
    if (!ParseGoldenName(c.file, &name) || name.format < 6) continue;
    c.source = name.source;
    c.format = name.format;
    c.extra = name.extra;
    c.version = name.version;
    // The chunk part of the name is either "var" or a decimal number; std::stoul throws on
    // anything else.
    c.chunk_size = name.chunk == "var" ? morlix::CHUNK_SIZE_VARIABLE : static_cast<U32>(std::stoul(name.chunk));
    cases.push_back(c);
  }
  return cases;
}

struct PointBlock {
  size_t offset = 0;
  U16 record_length = 0;
  U64 count = 0;
};

// Reads the LAS header: offset to the points at 96, record length at 105, and the 32-bit point
// count at 107.
PointBlock PointBlockOf(const Bytes& las) {
  PointBlock block;
  block.offset = ValueAt<U32>(las, 96);
  block.record_length = ValueAt<U16>(las, 105);
  block.count = ValueAt<U32>(las, 107);
  // Formats 6 to 10 may leave the old 32-bit count at zero; the 64-bit count of LAS 1.4 then holds
  // the number.
  if (block.count == 0) block.count = ValueAt<U64>(las, 247);
  return block;
}

// The order matters: setup() creates the items, request_version() assigns their versions, and only
// then can the loop replace them with the golden file's version. set_chunk_size() is refused
// before setup(). The assertions return from this function alone, so the caller has to check for a
// fatal failure.
void Configure(const GoldenCase& c, U16 record_length, morlix::Morlix* config) {
  ASSERT_TRUE(config->setup(static_cast<U8>(c.format), record_length, morlix::COMPRESSOR_LAYERED_CHUNKED));
  ASSERT_TRUE(config->request_version(2));  // the LAS 1.4 items get version 3
  for (U32 i = 0; i < config->num_items; i++) config->items[i].version = static_cast<U16>(c.version);
  ASSERT_TRUE(config->set_chunk_size(c.chunk_size));
}

// Loads both files and prepares two configurations for the same format and record length: config_
// for the compressed side and raw_ for plain records. Each test joins a reader of one with a
// writer of the other through a shared set of point places.
class Las14Golden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  void SetUp() override {
    const GoldenCase& c = GetParam();
    golden_ = ReadFile(SharedData("golden/" + c.file));
    source_ = ReadFile(SharedData("golden/" + c.source));
    source_block_ = PointBlockOf(source_);
    golden_block_ = PointBlockOf(golden_);
    // The tests use the source block's length and count for both files, so the two headers have to
    // agree first.
    ASSERT_EQ(golden_block_.record_length, source_block_.record_length);
    ASSERT_EQ(golden_block_.count, source_block_.count);
    // Keeps the record comparison from reading past the end of the source file.
    ASSERT_LE(source_block_.offset + source_block_.count * source_block_.record_length, source_.size());
    // Without this wrapper a failed assertion inside Configure would not stop SetUp, and the tests
    // would run with a half-made configuration.
    ASSERT_NO_FATAL_FAILURE(Configure(c, source_block_.record_length, &config_));
    ASSERT_TRUE(raw_.setup(static_cast<U8>(c.format), source_block_.record_length, morlix::COMPRESSOR_NONE));
  }

  Bytes golden_, source_;
  PointBlock source_block_, golden_block_;
  morlix::Morlix config_;
  morlix::Morlix raw_;
};

TEST_P(Las14Golden, DecodesToTheSourcePoints) {
  morlix::ByteStreamInArrayLE in(golden_.data(), static_cast<morlix::I64>(golden_.size()));
  ASSERT_TRUE(in.seekTo(static_cast<morlix::I64>(golden_block_.offset)));
  morlix::LASreadPoint reader;
  ASSERT_TRUE(reader.setup(config_.num_items, config_.items, &config_));
  ASSERT_TRUE(reader.init(&in));

  // Every decoded point is stored raw again and compared with the source.
  morlix::ByteStreamOutArrayLE records;
  morlix::LASwritePoint raw_writer;
  ASSERT_TRUE(raw_writer.setup(raw_.num_items, raw_.items));
  ASSERT_TRUE(raw_writer.init(&records));
  // The reader fills these places and the raw writer stores from the same ones, so both
  // configurations must list the items in the same order.
  PointPlaces point(config_.items, config_.num_items);
  for (U64 i = 0; i < source_block_.count; i++) {
    // error() may be null, and a null character pointer must not be streamed.
    ASSERT_TRUE(reader.read(point.places())) << "point " << i << ": " << (reader.error() ? reader.error() : "");
    ASSERT_TRUE(raw_writer.write(point.places()));
  }
  const size_t length = source_block_.record_length;
  for (U64 i = 0; i < source_block_.count; i++) {
    // The raw output starts at 0 and the source records at the block's offset. With records of 30
    // bytes, point 2 is at 60 in the output and at offset + 60 in the source.
    const U8* expected = source_.data() + source_block_.offset + i * length;
    ASSERT_EQ(std::memcmp(records.buffer() + i * length, expected, length), 0) << "point " << i;
  }
}

TEST_P(Las14Golden, EncodesTheSourcePointsToTheSameBytes) {
  morlix::ByteStreamInArrayLE in(source_.data(), static_cast<morlix::I64>(source_.size()));
  ASSERT_TRUE(in.seekTo(static_cast<morlix::I64>(source_block_.offset)));
  morlix::LASreadPoint raw_reader;
  ASSERT_TRUE(raw_reader.setup(raw_.num_items, raw_.items));
  ASSERT_TRUE(raw_reader.init(&in));

  // The point block starts where the golden file's does, so that the chunk
  // table's position comes out the same.
  morlix::ByteStreamOutArrayLE out;
  // Zeros stand in for the header and whatever else precedes the points; they are cut off again
  // before the comparison.
  const Bytes header(golden_block_.offset, 0);
  ASSERT_TRUE(out.writeBytes(header.data(), static_cast<U32>(header.size())));
  morlix::LASwritePoint writer;
  ASSERT_TRUE(writer.setup(config_.num_items, config_.items, &config_));
  ASSERT_TRUE(writer.init(&out));
  PointPlaces point(config_.items, config_.num_items);
  for (U64 i = 0; i < source_block_.count; i++) {
    ASSERT_TRUE(raw_reader.read(point.places()));
    ASSERT_TRUE(writer.write(point.places())) << "point " << i;
  }
  // The comparison covers the chunk table too, so the writer has to be finished before the bytes
  // are taken.
  ASSERT_TRUE(writer.done());
  const Bytes written(out.buffer() + golden_block_.offset, out.buffer() + out.position());
  // Runs to the end of the golden file, so such a file must hold nothing after its chunk table.
  const Bytes expected(golden_.begin() + static_cast<std::ptrdiff_t>(golden_block_.offset), golden_.end());
  // The loop below checks only the length of the written bytes before indexing both vectors, so it
  // relies on equal sizes.
  ASSERT_EQ(written.size(), expected.size());
  size_t first = 0;
  while (first < written.size() && written[first] == expected[first]) first++;
  // The position counts from the start of the point block; add the block's offset to find the byte
  // in the golden file.
  EXPECT_EQ(first, written.size()) << "point blocks differ at byte " << first;
}

// With no golden files of formats 6 to 10 the case list is empty, which GoogleTest would otherwise
// report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Las14Golden);
INSTANTIATE_TEST_SUITE_P(Manifest, Las14Golden, ::testing::ValuesIn(Las14Cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           // Drops the four characters of ".mrx", the ending by which the files
                           // were listed.
                           std::string name = info.param.file.substr(0, info.param.file.size() - 4);
                           for (char& ch : name) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique: two files that differ only in '-'
                             // against '_' would collide.
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace morlix_test
