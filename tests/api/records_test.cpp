// The public records: deep copies into the handle, point type and size,
// point copies and coordinate conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

// Checks what a handle takes over from a caller's records and what it refuses. Each test gets a
// fresh fixture, so header and point start from the handle's defaults. A test fills a source
// struct, passes it to a setter, then looks at the handle's own header or point through the
// pointers the accessors return. A refused call returns 1 and leaves its reason in Error(), which
// the tests compare word for word. Tests that need extra bytes or a point count open a writer
// first, because opening it sets up that state.
class RecordsTest : public ::testing::Test {
 protected:
  std::string Error() { return owned_.Error(); }
  morlix_header_struct* Header() { return owned_.Header(); }
  morlix_point_struct* Point() { return owned_.Point(); }

  morlix_test::Handle owned_;
  // Declared after owned_ because members are initialized in declaration order and this one reads
  // owned_.
  morlix_POINTER handle_ = owned_.get();
};

// The record borrows the payload's storage, so the vector must outlive it and must not reallocate.
// A null or empty payload gives length 0 with null data.
morlix_vlr_struct MakeVlr(const char* user_id, morlix_U16 record_id, std::vector<morlix_U8>* payload) {
  morlix_vlr_struct vlr = {};
  // Copying at most size - 1 characters into the zeroed struct keeps the last byte 0, so a long
  // user_id is cut but still terminated.
  strncpy(vlr.user_id, user_id, sizeof(vlr.user_id) - 1);
  vlr.record_id = record_id;
  vlr.record_length_after_header = static_cast<morlix_U16>(payload ? payload->size() : 0);
  vlr.data = payload && !payload->empty() ? payload->data() : nullptr;
  return vlr;
}

TEST_F(RecordsTest, SetHeaderCopiesEverythingDeeply) {
  std::vector<morlix_U8> payload_a = {1, 2, 3};
  std::vector<morlix_U8> payload_b(200, 7);
  morlix_vlr_struct vlrs[2] = {MakeVlr("first", 1, &payload_a), MakeVlr("second", 2, &payload_b)};
  morlix_U8 in_header[2] = {9, 8};
  morlix_U8 after_header[4] = {4, 3, 2, 1};
  // This is a shallow copy of the handle's header, which keeps the remaining fields at values the
  // handle already had. The pointers set below replace the copied ones.
  morlix_header_struct source = *Header();
  source.vlrs = vlrs;
  source.number_of_variable_length_records = 2;
  source.user_data_in_header_size = 2;
  source.user_data_in_header = in_header;
  source.user_data_after_header_size = 4;
  source.user_data_after_header = after_header;
  source.file_source_ID = 77;
  ASSERT_EQ(morlix_set_header(handle_, &source), 0) << Error();
  payload_a[0] = 100;  // the caller's data is not shared
  in_header[0] = 100;
  after_header[0] = 100;

  const morlix_header_struct* h = Header();
  EXPECT_EQ(h->file_source_ID, 77);
  ASSERT_EQ(h->number_of_variable_length_records, 2u);
  EXPECT_NE(h->vlrs, vlrs);
  EXPECT_STREQ(h->vlrs[1].user_id, "second");
  EXPECT_EQ(h->vlrs[0].data[0], 1);
  EXPECT_EQ(h->vlrs[1].record_length_after_header, 200);
  EXPECT_EQ(h->user_data_in_header[0], 9);
  EXPECT_EQ(h->user_data_after_header[0], 4);

  // Fewer VLRs the second time: all old ones are released (leaks show in
  // the sanitizer build).
  source.number_of_variable_length_records = 1;
  ASSERT_EQ(morlix_set_header(handle_, &source), 0) << Error();
  EXPECT_EQ(Header()->number_of_variable_length_records, 1u);
  // The second call copies the payload again, so it picks up the 100 stored after the first call.
  EXPECT_EQ(Header()->vlrs[0].data[0], 100);
}

TEST_F(RecordsTest, SetHeaderRefusesSizesWithoutData) {
  morlix_vlr_struct vlrs[2] = {MakeVlr("empty", 1, nullptr), MakeVlr("missing", 2, nullptr)};
  morlix_header_struct source = *Header();
  source.vlrs = vlrs;
  source.number_of_variable_length_records = 1;
  EXPECT_EQ(morlix_set_header(handle_, &source), 0) << "length 0 with null data is fine";
  EXPECT_EQ(Header()->vlrs[0].data, nullptr);

  // A null payload gave length 0, so "missing" becomes invalid only here. The index in the message
  // counts from 0.
  vlrs[1].record_length_after_header = 5;
  source.number_of_variable_length_records = 2;
  EXPECT_EQ(morlix_set_header(handle_, &source), 1);
  EXPECT_EQ(Error(), "header->vlrs[1].record_length_after_header is 5 but header->vlrs[1].data is NULL");

  // With zero records the bad VLR no longer counts, so the call gets as far as the user data
  // sizes.
  source.number_of_variable_length_records = 0;
  source.user_data_in_header_size = 3;
  EXPECT_EQ(morlix_set_header(handle_, &source), 1);
  EXPECT_EQ(Error(), "header->user_data_in_header_size is 3 but header->user_data_in_header is NULL");
  source.user_data_in_header_size = 0;
  source.user_data_after_header_size = 6;
  EXPECT_EQ(morlix_set_header(handle_, &source), 1);
  EXPECT_EQ(Error(), "header->user_data_after_header_size is 6 but header->user_data_after_header is NULL");
}

// The source's version_minor decides what is carried over. With 2 the waveform start stays 0, with
// 3 it becomes 1234 while the extended count is still 0, and with 4 the count becomes 99.
TEST_F(RecordsTest, SetHeaderCopiesVersionDependentFieldsByTheCallersVersion) {
  morlix_header_struct source = *Header();
  source.start_of_waveform_data_packet_record = 1234;
  source.extended_number_of_point_records = 99;
  source.version_minor = 2;
  ASSERT_EQ(morlix_set_header(handle_, &source), 0);
  EXPECT_EQ(Header()->start_of_waveform_data_packet_record, 0u);
  source.version_minor = 3;
  ASSERT_EQ(morlix_set_header(handle_, &source), 0);
  EXPECT_EQ(Header()->start_of_waveform_data_packet_record, 1234u);
  EXPECT_EQ(Header()->extended_number_of_point_records, 0u);
  source.version_minor = 4;
  ASSERT_EQ(morlix_set_header(handle_, &source), 0);
  EXPECT_EQ(Header()->extended_number_of_point_records, 99u);
}

TEST_F(RecordsTest, PointTypeAndSize) {
  EXPECT_EQ(morlix_set_point_type_and_size(handle_, 11, 30), 1);
  EXPECT_EQ(Error(), "invalid combination of point_type 11 and point_size 30");
  EXPECT_EQ(morlix_set_point_type_and_size(handle_, 3, 20), 0) << "too small is only a warning";
  EXPECT_EQ(morlix_set_point_type_and_size(handle_, 8, 40), 0);
  EXPECT_EQ(Header()->point_data_format, 8);
  EXPECT_EQ(Header()->point_data_record_length, 40);
}

TEST_F(RecordsTest, SetPointCopiesFieldsAndExtraBytes) {
  // Point type 0 takes 20 bytes, so a size of 24 leaves the 4 extra bytes expected below.
  ASSERT_EQ(morlix_set_point_type_and_size(handle_, 0, 24), 0);
  ASSERT_EQ(morlix_open_writer(handle_, morlix_test::TempPath("records.las").c_str(), 0), 0) << Error();
  morlix_point_struct* own = Point();  // fetched after opening: the extra bytes were replaced
  ASSERT_EQ(own->num_extra_bytes, 4);
  ASSERT_NE(own->extra_bytes, nullptr);

  morlix_U8 six[6] = {1, 2, 3, 4, 5, 6};
  morlix_point_struct source = {};
  source.X = 11;
  source.classification = 7;
  source.extra_bytes = six;
  source.num_extra_bytes = 6;
  // Differing counts are refused before any field is copied, so X is still 0 afterwards.
  EXPECT_EQ(morlix_set_point(handle_, &source), 1);
  EXPECT_EQ(Error(), "target point has 4 extra bytes but source point has 6");
  EXPECT_EQ(own->X, 0) << "nothing is copied";

  source.num_extra_bytes = 4;
  EXPECT_EQ(morlix_set_point(handle_, &source), 0) << Error();
  EXPECT_EQ(own->X, 11);
  EXPECT_EQ(own->classification, 7);
  EXPECT_EQ(own->extra_bytes[3], 4);
  EXPECT_NE(own->extra_bytes, six);

  // A null pointer fails later than a wrong count: X is already 12 when the call returns 1, and
  // the source's count of 100 is not taken over.
  source.extra_bytes = nullptr;
  source.num_extra_bytes = 100;
  source.X = 12;
  EXPECT_EQ(morlix_set_point(handle_, &source), 1);
  EXPECT_EQ(Error(), "target point has extra bytes but source point does not");
  EXPECT_EQ(own->X, 12) << "the fixed fields stay copied";
  EXPECT_EQ(own->num_extra_bytes, 4) << "the count keeps describing the handle's buffer";
  EXPECT_EQ(morlix_close_writer(handle_), 0);
}

TEST_F(RecordsTest, CoordinatesRoundHalfAwayFromZero) {
  morlix_header_struct* h = Header();
  // A scale of 0.5 is exact in binary, so 1.25 / 0.5 is exactly 2.5 and rounds to 3, -2.5 rounds
  // to -3, and 0.4 rounds to 0. Converting back gives 3 * 0.5 = 1.5, not the original 1.25.
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.5;
  h->x_offset = h->y_offset = h->z_offset = 0.0;
  const double in[3] = {1.25, -1.25, 0.2};
  ASSERT_EQ(morlix_set_coordinates(handle_, in), 0);
  EXPECT_EQ(Point()->X, 3);
  EXPECT_EQ(Point()->Y, -3);
  EXPECT_EQ(Point()->Z, 0);
  double out[3];
  ASSERT_EQ(morlix_get_coordinates(handle_, out), 0);
  EXPECT_EQ(out[0], 1.5);
  EXPECT_EQ(out[1], -1.5);
  EXPECT_EQ(out[2], 0.0);

  h->x_offset = 1000.0;
  h->x_scale_factor = 0.001;
  // (1e12 - 1000) / 0.001 is about 1e15, far beyond 32 bits. The call still returns 0, so the
  // stored INT32_MIN is the only sign of the overflow.
  const double far[3] = {1e12, 0, 0};
  ASSERT_EQ(morlix_set_coordinates(handle_, far), 0);
  EXPECT_EQ(Point()->X, INT32_MIN) << "out of range";
  EXPECT_EQ(morlix_set_coordinates(handle_, nullptr), 1);
  EXPECT_EQ(Error(), "morlix_F64 pointer 'coordinates' is zero");
  EXPECT_EQ(morlix_get_coordinates(handle_, nullptr), 1);
  EXPECT_EQ(Error(), "morlix_F64 pointer 'coordinates' is zero");
}

TEST_F(RecordsTest, PointCountFollowsWrittenPoints) {
  morlix_I64 count = -1;
  // With neither a reader nor a writer open there is no count to give, and the call fails.
  EXPECT_EQ(morlix_get_point_count(handle_, &count), 1);
  ASSERT_EQ(morlix_open_writer(handle_, morlix_test::TempPath("count.las").c_str(), 0), 0) << Error();
  for (int i = 0; i < 10; i++) ASSERT_EQ(morlix_write_point(handle_), 0);
  // Asked while the writer is still open, the count equals the number of successful writes, even
  // though the same unchanged point was written ten times.
  ASSERT_EQ(morlix_get_point_count(handle_, &count), 0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(morlix_close_writer(handle_), 0);
}

}  // namespace
