// Writer options: which compressor a point format gets, the chunk size, and
// calls made without an open writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::ValueAt;

// Writes |points| points of format 1 with the handle's options; the file's bytes.
Bytes WriteCompressed(const Handle& w, const std::string& name, int points) {
  const std::string path = morlix_test::TempPath(name);
  EXPECT_EQ(morlix_open_writer(w.get(), path.c_str(), 1), 0) << w.Error();
  for (int i = 0; i < points; i++) {
    w.Point()->X = i * 3;
    w.Point()->gps_time = i * 0.5;
    EXPECT_EQ(morlix_write_point(w.get()), 0) << w.Error();
  }
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  return morlix_test::ReadFile(path);
}

TEST(WriterOptions, LayeredPointFormatsNeedNativeExtension) {
  Handle w;
  ASSERT_EQ(morlix_set_point_type_and_size(w.get(), 7, 36), 0);
  w.Header()->version_minor = 4;
  w.Header()->header_size = 375;
  w.Header()->offset_to_point_data = 375;
  ASSERT_EQ(morlix_request_native_extension(w.get(), 0), 0);
  EXPECT_EQ(morlix_open_writer(w.get(), morlix_test::TempPath("f7.mrx").c_str(), 1), 1);
  EXPECT_EQ(w.Error(), "cannot compress point_type 7 with point_size 36");

  // Compatibility mode, then native extension: only the latter stays, and
  // the layered compressor writes the LAS 1.4 header as it is.
  ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
  ASSERT_EQ(morlix_request_native_extension(w.get(), 1), 0);
  ASSERT_EQ(morlix_open_writer(w.get(), morlix_test::TempPath("f7.mrx").c_str(), 1), 0) << w.Error();
  EXPECT_EQ(w.Header()->point_data_format, 7);
  EXPECT_EQ(w.Header()->number_of_variable_length_records, 0u);
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();

  // Uncompressed, format 7 needs no coder at all.
  ASSERT_EQ(morlix_open_writer(w.get(), morlix_test::TempPath("f7.las").c_str(), 0), 0) << w.Error();
  EXPECT_EQ(morlix_close_writer(w.get()), 0);
}

TEST(WriterOptions, ChunkSizeReachesTheCompressionRecord) {
  Handle by_default, explicit_default, small;
  ASSERT_EQ(morlix_set_chunk_size(explicit_default.get(), 50000), 0);
  ASSERT_EQ(morlix_set_chunk_size(small.get(), 10), 0);
  const Bytes a = WriteCompressed(by_default, "chunk_default.mrx", 35);
  const Bytes b = WriteCompressed(explicit_default, "chunk_50000.mrx", 35);
  const Bytes c = WriteCompressed(small, "chunk_10.mrx", 35);
  EXPECT_TRUE(a == b);
  // The compression VLR is the only VLR: its payload starts at 227 + 54.
  EXPECT_EQ(ValueAt<uint32_t>(a, 227 + 54 + 12), 50000u);
  EXPECT_EQ(ValueAt<uint32_t>(c, 227 + 54 + 12), 10u);
  const int64_t table = ValueAt<int64_t>(c, ValueAt<uint32_t>(c, 96));
  EXPECT_EQ(ValueAt<uint32_t>(c, static_cast<size_t>(table) + 4), 4u) << "35 points in chunks of 10";
}

// A caller filling a fresh point of format 6 sets only the LAS 1.4 fields;
// opening the writer marks the point as extended, so those are the ones stored.
TEST(WriterOptions, Las14FieldsOfAFreshPointAreWritten) {
  const std::string path = morlix_test::TempPath("fresh6.las");
  {
    Handle w;
    ASSERT_EQ(morlix_set_point_type_and_size(w.get(), 6, 30), 0);
    w.Header()->version_minor = 4;
    w.Header()->header_size = 375;
    w.Header()->offset_to_point_data = 375;
    w.Header()->extended_number_of_point_records = 1;
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 0), 0) << w.Error();
    morlix_point_struct* p = w.Point();
    p->extended_return_number = 9;
    p->extended_number_of_returns = 12;
    p->extended_classification = 40;
    p->extended_scan_angle = 1234;
    p->extended_scanner_channel = 2;
    ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
    ASSERT_EQ(morlix_close_writer(w.get()), 0);
  }
  Handle r;
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
  ASSERT_EQ(morlix_read_point(r.get()), 0) << r.Error();
  EXPECT_EQ(r.Point()->extended_return_number, 9);
  EXPECT_EQ(r.Point()->extended_number_of_returns, 12);
  EXPECT_EQ(r.Point()->extended_classification, 40);
  EXPECT_EQ(r.Point()->extended_scan_angle, 1234);
  EXPECT_EQ(r.Point()->extended_scanner_channel, 2);
}

TEST(WriterOptions, CallsWithoutAWriterFail) {
  Handle h;
  EXPECT_EQ(morlix_write_point(h.get()), 1);
  EXPECT_EQ(h.Error(), "writing point before writer was opened");
  EXPECT_EQ(morlix_write_indexed_point(h.get()), 1);
  EXPECT_EQ(h.Error(), "writing point before writer was opened");
  EXPECT_EQ(morlix_close_writer(h.get()), 1);
  EXPECT_EQ(h.Error(), "closing writer before it was opened");
  EXPECT_EQ(morlix_read_point(h.get()), 1);
  EXPECT_EQ(h.Error(), "reading point before reader was opened");
  EXPECT_EQ(morlix_seek_point(h.get(), 0), 1);
  EXPECT_EQ(h.Error(), "seeking before reader was opened");
  EXPECT_EQ(morlix_update_inventory(h.get()), 0) << "the inventory needs no writer";
}

}  // namespace
