// Which message a call gives when the handle's state or the file rules it
// out, and calls that must leave the handle's data alone.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;

// A compressed file of point format 1 with |points| points.
std::string WriteCompressedFile(const std::string& name, int points) {
  const std::string path = morlix_test::TempPath(name);
  Handle w;
  w.Header()->number_of_point_records = static_cast<morlix_U32>(points);
  EXPECT_EQ(morlix_open_writer(w.get(), path.c_str(), 1), 0) << w.Error();
  for (int i = 0; i < points; i++) {
    w.Point()->X = i;
    w.Point()->gps_time = i;
    EXPECT_EQ(morlix_write_point(w.get()), 0) << w.Error();
  }
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  return path;
}

TEST(CallRules, RectangleQueryWithAWriterOpenSaysNoReaderIsOpen) {
  Handle w;
  ASSERT_EQ(morlix_open_writer(w.get(), morlix_test::TempPath("rules_writer.las").c_str(), 0), 0) << w.Error();
  morlix_BOOL empty;
  EXPECT_EQ(morlix_inside_rectangle(w.get(), 0, 0, 1, 1, &empty), 1);
  EXPECT_EQ(w.Error(), "reader is not open");
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
}

// The message names the item that has no decompressor, not the first one.
TEST(CallRules, UnsupportedItemIsNamed) {
  Bytes file = morlix_test::ReadFile(WriteCompressedFile("rules_items.mrx", 3));
  const size_t second_item_version = 227 + 54 + 34 + 6 + 4;
  ASSERT_EQ(morlix_test::ValueAt<uint16_t>(file, second_item_version - 4), 7) << "GPSTIME11";
  file[second_item_version] = 0;
  const std::string path = morlix_test::TempPath("rules_items_v0.mrx");
  morlix_test::WriteFile(path, file);
  Handle r;
  morlix_BOOL compressed;
  EXPECT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 1);
  EXPECT_EQ(r.Error(),
            "setup of LASreadPoint failed: decompressing the items of this file (point format 1, item type 7 "
            "version 0) is not supported by this version");
}

// A stream writer never builds an index, so it refuses indexed points as a
// file writer without an index does.
TEST(CallRules, IndexedPointsNeedAnIndexOnEveryWriter) {
  Handle file_writer;
  ASSERT_EQ(morlix_open_writer(file_writer.get(), morlix_test::TempPath("rules_no_index.las").c_str(), 0), 0);
  EXPECT_EQ(morlix_write_indexed_point(file_writer.get()), 1);
  EXPECT_EQ(file_writer.Error(), "writing indexed point without a spatial index being built");

  Handle stream_writer;
  ASSERT_EQ(morlix_create_spatial_index(stream_writer.get(), 1, 0), 0);
  std::stringstream out;
  ASSERT_EQ(morlix_open_writer_stream(stream_writer.get(), out, 0, 0), 0) << stream_writer.Error();
  EXPECT_EQ(morlix_write_indexed_point(stream_writer.get()), 1);
  EXPECT_EQ(stream_writer.Error(), "writing indexed point without a spatial index being built");
  EXPECT_EQ(morlix_write_point(stream_writer.get()), 0) << stream_writer.Error();
}

TEST(CallRules, SettingTheHandlesOwnHeaderKeepsEverything) {
  Handle h;
  const morlix_U8 payload[3] = {7, 8, 9};
  ASSERT_EQ(morlix_add_vlr(h.get(), "mine", 5, 3, "kept", payload), 0);
  ASSERT_EQ(morlix_add_attribute(h.get(), 0, "height", nullptr, 1.0, 0.0), 0);
  h.Header()->point_data_record_length = 29;
  ASSERT_EQ(morlix_set_header(h.get(), h.Header()), 0) << h.Error();
  const morlix_header_struct* header = h.Header();
  ASSERT_EQ(header->number_of_variable_length_records, 2u);
  EXPECT_EQ(header->vlrs[0].record_length_after_header, 3);
  EXPECT_EQ(std::memcmp(header->vlrs[0].data, payload, 3), 0);
  EXPECT_EQ(header->offset_to_point_data, 227u + 54 + 3 + 54 + 192);
  // The attribute still describes the extra byte that the next writer stores.
  ASSERT_EQ(morlix_add_attribute(h.get(), 0, "width", nullptr, 1.0, 0.0), 0);
  EXPECT_EQ(header->vlrs[1].record_length_after_header, 2 * 192);
}

}  // namespace
