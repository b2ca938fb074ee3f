// The named bits of the selective-decompression mask each select the layer
// of their fields: with only that bit the field is decoded right for every
// point, without it the field goes stale, and the always-decoded fields stay
// right under any mask.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Handle;
using Bytes = std::vector<unsigned char>;

// Point format 8 with two extra bytes: byte ranges of the fields in a record.
constexpr int kRecordLength = 40;
constexpr morlix_I64 kPoints = 3000;

struct Field {
  const char* name;
  morlix_U32 bit;
  int begin, end;
};

const Field kFields[] = {
    {"Z", MORLIX_DECOMPRESS_Z, 8, 12},
    {"intensity", MORLIX_DECOMPRESS_INTENSITY, 12, 14},
    {"classification", MORLIX_DECOMPRESS_CLASSIFICATION, 16, 17},
    {"user data", MORLIX_DECOMPRESS_USER_DATA, 17, 18},
    {"scan angle", MORLIX_DECOMPRESS_SCAN_ANGLE, 18, 20},
    {"point source", MORLIX_DECOMPRESS_POINT_SOURCE, 20, 22},
    {"GPS time", MORLIX_DECOMPRESS_GPS_TIME, 22, 30},
    {"RGB", MORLIX_DECOMPRESS_RGB, 30, 36},
    {"NIR", MORLIX_DECOMPRESS_NIR, 36, 38},
    {"extra byte 1", MORLIX_DECOMPRESS_EXTRA_BYTE(1), 39, 40},
};

class SelectiveMaskTest : public ::testing::Test {
 protected:
  // The file is written once, by the first test that runs: a failure in the
  // suite's own set-up would make GoogleTest skip the tests, which then
  // pass as skipped instead of failing.
  void SetUp() override {
    if (path_ == nullptr) {
      path_ = new std::string(morlix_test::TempPath("selective.mrx"));
      WriteFile();
    }
    ASSERT_TRUE(written_) << "the file could not be written (see the first test's failures)";
  }

  static void WriteFile() {
    std::mt19937 random(11);
    records_.resize(kPoints * kRecordLength);
    for (unsigned char& byte : records_) byte = static_cast<unsigned char>(random());
    Handle writer;
    morlix_header_struct* h = writer.Header();
    h->version_minor = 4;
    h->header_size = 375;
    h->offset_to_point_data = 375;
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 8, kRecordLength), 0);
    ASSERT_EQ(morlix_open_writer(writer.get(), path_->c_str(), 1), 0) << writer.Error();
    morlix_I64 written = 0;
    ASSERT_EQ(morlix_write_point_records(writer.get(), kPoints, records_.data(), records_.size(), 1, &written), 0)
        << writer.Error();
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    written_ = true;
  }
  static void TearDownTestSuite() {
    delete path_;
    path_ = nullptr;
  }

  // Every record of the file decoded with |mask|.
  static Bytes ReadWith(morlix_U32 mask) {
    Handle reader;
    morlix_BOOL compressed = 0;
    EXPECT_EQ(morlix_decompress_selective(reader.get(), mask), 0);
    EXPECT_EQ(morlix_open_reader(reader.get(), path_->c_str(), &compressed), 0) << reader.Error();
    Bytes records(records_.size());
    morlix_I64 read = 0;
    EXPECT_EQ(morlix_read_point_records(reader.get(), kPoints, records.data(), records.size(), 0, &read), 0)
        << reader.Error();
    EXPECT_EQ(read, kPoints);
    return records;
  }

  // Whether bytes [begin, end) of every record agree with what was written.
  static bool Agrees(const Bytes& records, int begin, int end) {
    for (morlix_I64 i = 0; i < kPoints; i++) {
      for (int b = begin; b < end; b++) {
        if (records[i * kRecordLength + b] != records_[i * kRecordLength + b]) return false;
      }
    }
    return true;
  }

  static Bytes records_;
  static std::string* path_;
  static bool written_;
};

Bytes SelectiveMaskTest::records_;
std::string* SelectiveMaskTest::path_ = nullptr;
bool SelectiveMaskTest::written_ = false;

TEST_F(SelectiveMaskTest, EachBitDecodesItsOwnFields) {
  ASSERT_EQ(ReadWith(MORLIX_DECOMPRESS_ALL), records_);
  for (const Field& field : kFields) {
    SCOPED_TRACE(field.name);
    EXPECT_TRUE(Agrees(ReadWith(field.bit), field.begin, field.end));
    const Bytes without = ReadWith(MORLIX_DECOMPRESS_ALL & ~field.bit);
    EXPECT_FALSE(Agrees(without, field.begin, field.end));
    // X, Y, the returns and everything else of the point stay right.
    EXPECT_TRUE(Agrees(without, 0, field.begin));
    EXPECT_TRUE(Agrees(without, field.end, kRecordLength));
  }
}

TEST_F(SelectiveMaskTest, NoBitsStillDecodeChannelReturnsAndXY) {
  const Bytes least = ReadWith(MORLIX_DECOMPRESS_CHANNEL_RETURNS_XY);
  EXPECT_TRUE(Agrees(least, 0, 8));
  EXPECT_TRUE(Agrees(least, 14, 15));
  for (morlix_I64 i = 0; i < kPoints; i++) {
    const int at = static_cast<int>(i * kRecordLength + 15);
    ASSERT_EQ(least[at] & 0x30, records_[at] & 0x30) << "scanner channel of point " << i;
  }
  EXPECT_FALSE(Agrees(least, 8, 12));
}

// A chunk cut inside a layer the mask leaves out is still cut: the read
// reports it as it does when the layer is decoded, instead of delivering
// points whose chunk is not all there.
TEST_F(SelectiveMaskTest, CutInsideALayerLeftOutIsStillReported) {
  const Bytes file = morlix_test::ReadFile(*path_);
  auto value_at = [&file](size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++) value |= static_cast<uint64_t>(file.at(at + i)) << (8 * i);
    return value;
  };
  // The one chunk: its first point, its point count, the sizes of its 13
  // layers (the last is the second extra byte's), the layers; then the table.
  const size_t chunk = value_at(96, 4) + 8;
  const size_t table = value_at(value_at(96, 4), 8);
  const size_t last_layer = value_at(chunk + kRecordLength + 4 + 4 * 12, 4);
  ASSERT_GT(last_layer, 2u);
  ASSERT_LE(table, file.size());
  const std::string cut = morlix_test::TempPath("selective-cut.mrx");
  morlix_test::WriteFile(cut, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(table - last_layer / 2)));

  for (morlix_U32 mask : {MORLIX_DECOMPRESS_ALL, MORLIX_DECOMPRESS_ALL & ~MORLIX_DECOMPRESS_EXTRA_BYTE(1),
                          MORLIX_DECOMPRESS_CHANNEL_RETURNS_XY}) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    Handle reader;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_decompress_selective(reader.get(), mask), 0);
    ASSERT_EQ(morlix_open_reader(reader.get(), cut.c_str(), &compressed), 0) << reader.Error();
    Bytes records(records_.size());
    morlix_I64 read = 0;
    EXPECT_NE(morlix_read_point_records(reader.get(), kPoints, records.data(), records.size(), 0, &read), 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(reader.Error(), "reading point 0 of 3000 total points");
    EXPECT_EQ(reader.Warning(), "end-of-file during chunk with index 0");
  }
}

}  // namespace
