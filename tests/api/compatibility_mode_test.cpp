// LAS 1.4 points of formats 6-10 stored as LAS 1.2/1.3 points of formats 1,
// 3, 4 and 5: written with the request, read back with it (the LAS 1.4 file)
// and without it (the stored file as any older reader sees it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las14_scan.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::Las14Point;
using morlix_test::ValueAt;

// Index with the LAS 1.4 format minus 6: format 8 gives index 2 and so stored format 3. Formats 7
// and 8 share stored format 3, which has no field for NIR, so the NIR band of format 8 has to
// travel in the extra bytes.
constexpr int kStoredFormat[] = {1, 3, 3, 4, 5};  // of formats 6 to 10
// Runs parallel to kStoredFormat, so both tables must change together. The stored record length is
// this base plus the caller's extra bytes plus AttributeBytes(): format 8 with 2 extra bytes gives
// 34 + 2 + 7 = 43.
constexpr int kStoredBaseLength[] = {28, 34, 34, 57, 63};
// Five bytes hold the scan angle remainder (2), the return counts (1), the classification (1) and
// the flags with the channel (1). Formats 8 and 10 need two more for the NIR band.
int AttributeBytes(int format) { return format == 8 || format == 10 ? 7 : 5; }

// A LAS 1.4 header of |format| with |extra| bytes per point and |count| points.
void SetLas14Header(const Handle& h, int format, int extra, uint64_t count) {
  // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap the call
  // in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(morlix_set_point_type_and_size(h.get(), static_cast<morlix_U8>(format),
                                           static_cast<morlix_U16>(morlix_test::Las14BaseLength(format) + extra)),
            0);
  morlix_header_struct* header = h.Header();
  header->version_minor = 4;
  // The points start right behind the 375-byte header because no VLR exists yet. Callers therefore
  // use this helper before they add VLRs.
  header->header_size = header->offset_to_point_data = 375;
  header->extended_number_of_point_records = count;
}

// Where a writer puts its bytes, and where a reader takes them from.
struct Target {
  // Chooses between the two stores: |bytes| is used when true, |path| when false. The same Target
  // has to be given to the writer and to the readers that follow.
  bool stream;
  std::string path;
  std::stringstream bytes;

  // The last argument of the stream call is 0 so that the writer writes the header itself;
  // compatibility mode refuses to open a stream with 1 there.
  morlix_I32 OpenWriter(const Handle& w, bool compress) {
    if (stream) return morlix_open_writer_stream(w.get(), bytes, compress ? 1 : 0, 0);
    return morlix_open_writer(w.get(), path.c_str(), compress ? 1 : 0);
  }
  morlix_I32 OpenReader(const Handle& r) {
    morlix_BOOL compressed = 0;
    if (stream) {
      // A reader that ran to the end can leave the stream in a failed state, in which seekg() does
      // nothing. Clearing first lets the same bytes be opened a second time, as the round trip
      // does.
      bytes.clear();
      bytes.seekg(0);
      return morlix_open_reader_stream(r.get(), bytes, &compressed);
    }
    return morlix_open_reader(r.get(), path.c_str(), &compressed);
  }
};

// Writes |points| of |format| in compatibility mode.
void WriteCompatible(const std::vector<Las14Point>& points, int format, bool compress, Target* target) {
  Handle w;
  // The first point decides the number of extra bytes for the whole file, so all points must carry
  // equally many. An empty vector is written as a file without extra bytes.
  const int extra = points.empty() ? 0 : static_cast<int>(points[0].extra.size());
  ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, format, extra, points.size()));
  // When compressing, 2000 points fall into chunks of 700, 700 and 600, so the conversion is also
  // tested across chunk borders.
  ASSERT_EQ(morlix_set_chunk_size(w.get(), 700), 0);
  // The request has to come before the open, because opening already turns the header and the VLRs
  // into their stored form.
  ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
  ASSERT_EQ(target->OpenWriter(w, compress), 0) << w.Error();
  for (const Las14Point& q : points) {
    // The caller fills the LAS 1.4 fields of the handle's own point; morlix_write_point() derives
    // the legacy fields and the attribute bytes from them.
    morlix_test::Las14ToRecord(q, w.Point());
    ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
  }
  ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
}

// Opens |path| with its LAS 1.4 points restored.
void OpenRestoring(const Handle& r, const std::string& path) {
  // The request must precede the open, since the header is already restored when the open returns.
  // Without it the file would show its stored format.
  ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
}

// One parameter set of the round trip: what is written and where it is kept.
struct RoundTrip {
  int format;
  // The caller's own extra bytes per point, not counting the attributes that compatibility mode
  // appends behind them.
  int extra;
  bool compress;
  bool stream;
};

class CompatibilityRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CompatibilityRoundTrip, RestoresEveryLas14FieldAndStoresAPlainOlderFile) {
  const RoundTrip c = GetParam();
  morlix_test::Las14ScanOptions options;
  options.format = c.format;
  options.extra_bytes = static_cast<size_t>(c.extra);
  // Gives each pair of format and extra bytes its own points: format 8 with 3 extra bytes uses
  // seed 83. The compressed and the plain variant of a pair share their points.
  options.seed = static_cast<uint32_t>(c.format * 10 + c.extra);
  const std::vector<Las14Point> points = morlix_test::Las14Scan(2000, options);
  Target target{c.stream, morlix_test::TempPath("compatible_" + std::to_string(c.format) + "_" +
                                               std::to_string(c.extra) + (c.compress ? ".mrx" : ".las")), {}};
  ASSERT_NO_FATAL_FAILURE(WriteCompatible(points, c.format, c.compress, &target));
  const int own = c.extra;
  // For format 8 with 3 bytes of the caller's, this is 3 + 7 = 10 extra bytes in each stored
  // point.
  const int stored_extra = own + AttributeBytes(c.format);

  {
    // The inner block ends this reader's life before the plain reader below rewinds and reads the
    // same target.
    Handle r;
    ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
    ASSERT_EQ(target.OpenReader(r), 0) << r.Error();
    const morlix_header_struct* h = r.Header();
    EXPECT_EQ(h->point_data_format, c.format);
    EXPECT_EQ(h->version_minor, 4);
    EXPECT_EQ(h->header_size, 375);
    // The restored length leaves the attribute bytes out: format 6 with 3 extra bytes has 30 + 3 =
    // 33, although the stored record is 28 + 3 + 5 = 36 bytes long.
    EXPECT_EQ(h->point_data_record_length, morlix_test::Las14BaseLength(c.format) + own);
    EXPECT_EQ(h->extended_number_of_point_records, points.size());
    // Only bytes of the caller's own are left described.
    EXPECT_EQ(h->number_of_variable_length_records, own > 0 ? 1u : 0u);
    if (own > 0) {
      // The writer was given no descriptors, so it made one of 192 bytes for each of the caller's
      // bytes: 3 bytes give 576.
      EXPECT_EQ(h->vlrs[0].record_length_after_header, own * 192);
    }
    // A VLR adds its 54-byte header and its payload. With 3 extra bytes the points seem to start
    // at 375 + 54 + 576 = 1005, with none at 375; this is the offset of the restored header, not
    // the position in the stored file.
    EXPECT_EQ(h->offset_to_point_data, 375u + (own > 0 ? 54u + own * 192u : 0u));
    EXPECT_EQ(r.Point()->num_extra_bytes, stored_extra) << "the attributes follow the point's own bytes";
    for (size_t i = 0; i < points.size(); i++) {
      ASSERT_EQ(morlix_read_point(r.get()), 0) << r.Error();
      Las14Point q = morlix_test::Las14FromRecord(*r.Point(), c.format);
      // The point still holds the attribute bytes behind the caller's, as checked above. They are
      // cut off here because the source points never had them and the comparison would fail on the
      // length.
      q.extra.resize(static_cast<size_t>(own));
      ASSERT_TRUE(q == points[i]) << "point " << i;
    }
    EXPECT_EQ(r.Warning(), "");
  }

  // No request is made on this handle, so it sees the file as a reader that knows nothing of
  // compatibility mode.
  Handle plain;
  ASSERT_EQ(target.OpenReader(plain), 0) << plain.Error();
  const morlix_header_struct* h = plain.Header();
  const int stored = kStoredFormat[c.format - 6];
  EXPECT_EQ(h->point_data_format, stored);
  // Stored formats 4 and 5 carry waveform fields, which came with LAS 1.3 and its 235-byte header.
  // Formats 1 and 3 fit LAS 1.2 with 227 bytes.
  EXPECT_EQ(h->version_minor, stored >= 4 ? 3 : 2);
  EXPECT_EQ(h->header_size, stored >= 4 ? 235 : 227);
  // Format 10 with 3 extra bytes is stored in 63 + 3 + 7 = 73 bytes per point.
  EXPECT_EQ(h->point_data_record_length, kStoredBaseLength[c.format - 6] + stored_extra);
  EXPECT_EQ(h->number_of_point_records, points.size());
  EXPECT_EQ(plain.Point()->num_extra_bytes, stored_extra);
  for (size_t i = 0; i < points.size(); i++) {
    ASSERT_EQ(morlix_read_point(plain.get()), 0) << plain.Error();
    const morlix_point_struct& p = *plain.Point();
    ASSERT_EQ(p.X, points[i].x);
    // Compares the bits rather than the values, so that a NaN or a negative zero in the source
    // must also survive unchanged.
    ASSERT_EQ(std::memcmp(&p.gps_time, &points[i].gps_bits, 8), 0);
    // The caller's bytes keep their place at the front, where an older reader looks for them; the
    // attributes follow.
    ASSERT_TRUE(Bytes(p.extra_bytes, p.extra_bytes + own) == points[i].extra);
  }
}

// Each format gets files with 0 and 3 extra bytes, both plain and compressed, and one compressed
// stream with 2: five cases per format, 25 in all.
std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  for (int format = 6; format <= 10; format++) {
    for (int extra : {0, 3}) {
      for (bool compress : {false, true}) cases.push_back({format, extra, compress, false});
    }
    cases.push_back({format, 2, true, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, CompatibilityRoundTrip, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, so each parameter goes into the name, as in
                           // "f6_x3_mrx_file".
                           const RoundTrip& c = info.param;
                           return "f" + std::to_string(c.format) + "_x" + std::to_string(c.extra) +
                                  (c.compress ? "_mrx" : "_las") + (c.stream ? "_stream" : "_file");
                         });

// The stored bytes of single points whose LAS 1.4 fields the older format
// cannot hold.
TEST(CompatibilityMode, StoresLegacyFieldsAndRemaindersOfTheEdgeValues) {
  struct Case {
    // In steps of 0.006 degrees, the scale that the stored descriptor names: 15000 is 90 degrees.
    int16_t scan_angle;
    uint8_t return_number, number_of_returns, classification;
    // The angle in whole degrees, limited to what a signed byte holds: -21667 is about -130
    // degrees and becomes -128.
    int8_t rank;
    // What the rank leaves over, in steps of 0.006 degrees. For 100 (0.6 degrees) the rank is 1,
    // which is 167 steps, so 100 - 167 = -67 is left. For 32767 the rank stops at 127, or 21167
    // steps, and 11600 is left.
    int16_t remainder;
    // The legacy fields have three bits for a return and five for a class. The returns byte holds
    // what the legacy return lacks in its high half and what the legacy count lacks in its low
    // half: 5 of 12 is stored as 4 of 7 with 0x15. A class from 32 up goes whole into the class
    // byte and leaves legacy 0; a smaller one stays legacy with class byte 0.
    uint8_t legacy_return, legacy_returns, returns_byte, legacy_class, class_byte;
  };
  // The rows cover a point that fits the legacy fields entirely, a next-to-last return (8 of 9
  // stays next to last as 6 of 7), a last return (15 of 15 becomes 7 of 7) and a return far from
  // the end (5 of 12 becomes 4 of 7).
  const Case cases[] = {
      {15000, 1, 1, 2, 90, 0, 1, 1, 0x00, 2, 0},
      {100, 8, 9, 40, 1, -67, 6, 7, 0x22, 0, 40},
      {-21667, 15, 15, 5, -128, -334, 7, 7, 0x88, 5, 0},
      {32767, 5, 12, 255, 127, 11600, 4, 7, 0x15, 0, 255},
  };
  // Left uncompressed so that the stored records can be checked at fixed byte positions.
  const std::string path = morlix_test::TempPath("compatible_edges.las");
  {
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 6, 0, 4));
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 0), 0) << w.Error();
    for (const Case& c : cases) {
      morlix_point_struct* p = w.Point();
      p->extended_scan_angle = c.scan_angle;
      p->extended_return_number = c.return_number;
      p->extended_number_of_returns = c.number_of_returns;
      p->extended_classification = c.classification;
      p->classification = 0;  // legacy 0 passes with any class, and must not lose class 5
      p->extended_scanner_channel = 3;
      p->extended_classification_flags = 8;  // overlap
      ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
    }
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  }
  const Bytes file = morlix_test::ReadFile(path);
  ASSERT_EQ(ValueAt<uint16_t>(file, 94), 227);
  ASSERT_EQ(file[104], 1);
  // The 28 bytes of format 1 plus the five attribute bytes.
  ASSERT_EQ(ValueAt<uint16_t>(file, 105), 33);
  ASSERT_EQ(ValueAt<uint32_t>(file, 100), 2u);
  // The "lascompatible" VLR, then the four descriptors of the attributes.
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&file[227 + 2])), "lascompatible");
  // User id at byte 2 and payload length at byte 20 are places in the 54-byte VLR header, and the
  // payload follows it. The reader insists on exactly 156 payload bytes and otherwise reads the
  // file as stored.
  EXPECT_EQ(ValueAt<uint16_t>(file, 227 + 20), 156);
  // The payload keeps the 64-bit point count of the LAS 1.4 header at its byte 28; it is the 4
  // given to SetLas14Header().
  EXPECT_EQ(ValueAt<uint64_t>(file, 227 + 54 + 28), 4u);
  const size_t extra_bytes_vlr = 227 + 54 + 156;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[extra_bytes_vlr + 2])), "LASF_Spec");
  EXPECT_EQ(ValueAt<uint16_t>(file, extra_bytes_vlr + 20), 4 * 192);
  // The first descriptor starts at 227 + 54 + 156 + 54 = 491, and each one takes 192 bytes. Within
  // a descriptor the type is at byte 2, the options at byte 3, the name at byte 4 and the scale at
  // byte 112.
  const size_t first = extra_bytes_vlr + 54;
  EXPECT_EQ(file[first + 2], 4) << "I16";
  EXPECT_EQ(file[first + 3], 8) << "scaled";
  EXPECT_EQ(ValueAt<double>(file, first + 112), 0.006);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[first + 4])), "LAS 1.4 scan angle");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[first + 3 * 192 + 4])), "LAS 1.4 flags and channel");
  const size_t points = ValueAt<uint32_t>(file, 96);
  // 437 + 54 + 768 = 1259. Nothing may stand between the last descriptor and the first point, and
  // the four records of 33 bytes then end the file at byte 1391.
  ASSERT_EQ(points, extra_bytes_vlr + 54 + 4 * 192);
  ASSERT_EQ(file.size(), points + 4 * 33);
  for (size_t i = 0; i < 4; i++) {
    const Case& c = cases[i];
    const size_t at = points + i * 33;
    SCOPED_TRACE(c.scan_angle);
    // Byte 14 of a format 1 record packs the return number into its low three bits and the number
    // of returns into the next three. Byte 15 holds the class in its low five bits, and byte 16
    // the scan angle rank.
    EXPECT_EQ(file[at + 14] & 7, c.legacy_return);
    EXPECT_EQ((file[at + 14] >> 3) & 7, c.legacy_returns);
    EXPECT_EQ(file[at + 15] & 31, c.legacy_class);
    EXPECT_EQ(static_cast<int8_t>(file[at + 16]), c.rank);
    // The attributes begin at byte 28, right behind the format 1 fields, because this file has no
    // extra bytes of the caller's.
    EXPECT_EQ(ValueAt<int16_t>(file, at + 28), c.remainder);
    EXPECT_EQ(file[at + 30], c.returns_byte);
    EXPECT_EQ(file[at + 31], c.class_byte);
    EXPECT_EQ(file[at + 32], 7) << "channel 3 and overlap";
  }

  // Reading back must undo the split exactly, also where the rank was limited: 127 degrees are
  // 21167 steps, and the remainder 11600 brings back 32767.
  Handle r;
  ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
  for (const Case& c : cases) {
    ASSERT_EQ(morlix_read_point(r.get()), 0) << r.Error();
    const morlix_point_struct* p = r.Point();
    EXPECT_EQ(p->extended_scan_angle, c.scan_angle);
    EXPECT_EQ(p->extended_return_number, c.return_number);
    EXPECT_EQ(p->extended_number_of_returns, c.number_of_returns);
    EXPECT_EQ(p->extended_classification, c.classification);
    EXPECT_EQ(p->extended_scanner_channel, 3);
    EXPECT_EQ(p->extended_classification_flags, 8);
    EXPECT_EQ(p->extended_point_type, 1);
  }
}

// Extra bytes without descriptors are described byte by byte in front of the
// attributes; the descriptors survive reading, the attributes do not.
TEST(CompatibilityMode, DescribesUndescribedExtraBytesAsUnknown) {
  const std::string path = morlix_test::TempPath("compatible_unknown.mrx");
  {
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 8, 2, 1));
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 1), 0) << w.Error();
    // Opening has already replaced the handle's header with the stored form: 34 bytes of format 3,
    // 2 of the caller's and 7 of attributes.
    EXPECT_EQ(w.Header()->point_data_record_length, 43);
    // The "lascompatible" record takes index 0, so the descriptors are at index 1.
    const morlix_vlr_struct& extra_bytes_vlr = w.Header()->vlrs[1];
    // Two descriptors for the caller's bytes and five for the attributes, the fifth being the NIR
    // band of format 8.
    ASSERT_EQ(extra_bytes_vlr.record_length_after_header, 7 * 192);
    EXPECT_STREQ(reinterpret_cast<const char*>(extra_bytes_vlr.data + 4), "unknown 0");
    EXPECT_STREQ(reinterpret_cast<const char*>(extra_bytes_vlr.data + 160), "unknown 0");
    EXPECT_STREQ(reinterpret_cast<const char*>(extra_bytes_vlr.data + 192 + 4), "unknown 1");
    EXPECT_STREQ(reinterpret_cast<const char*>(extra_bytes_vlr.data + 2 * 192 + 4), "LAS 1.4 scan angle");
    EXPECT_STREQ(reinterpret_cast<const char*>(extra_bytes_vlr.data + 6 * 192 + 4), "LAS 1.4 NIR band");
    w.Point()->extra_bytes[0] = 0xAB;
    w.Point()->extra_bytes[1] = 0xCD;
    w.Point()->extended_scan_angle = -5;
    w.Point()->rgb[3] = 0xBEEF;
    ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
    // Writing fills the attribute bytes of the handle's own point, behind the caller's two. An
    // angle of -5 is -0.03 degrees, which gives rank 0, so the remainder is the whole -5, or
    // 0xFFFB with the low byte first.
    EXPECT_EQ(w.Point()->extra_bytes[2] | (w.Point()->extra_bytes[3] << 8), 0xFFFB) << "scan angle at offset 2";
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  }
  Handle r;
  ASSERT_NO_FATAL_FAILURE(OpenRestoring(r, path));
  const morlix_header_struct* h = r.Header();
  EXPECT_EQ(h->point_data_format, 8);
  EXPECT_EQ(h->point_data_record_length, 40);
  ASSERT_EQ(h->number_of_variable_length_records, 1u);
  // The five attribute descriptors are cut from the end of the payload, and the two made for the
  // unknown bytes stay.
  EXPECT_EQ(h->vlrs[0].record_length_after_header, 2 * 192);
  ASSERT_EQ(morlix_read_point(r.get()), 0) << r.Error();
  EXPECT_EQ(r.Point()->extra_bytes[0], 0xAB);
  EXPECT_EQ(r.Point()->extra_bytes[1], 0xCD);
  EXPECT_EQ(r.Point()->extended_scan_angle, -5);
  EXPECT_EQ(r.Point()->rgb[3], 0xBEEF);
}

// What the header and the caller's VLRs become on the way there and back.
TEST(CompatibilityMode, RestoresTheHeaderAndExactlyTheCallersVlrs) {
  const std::string path = morlix_test::TempPath("compatible_vlrs.las");
  const morlix_U8 payload[6] = {1, 2, 3, 4, 5, 6};
  const morlix_geokey_struct keys[2] = {{1024, 0, 1, 1}, {3072, 0, 1, 32633}};
  {
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 7, 0, 0));
    // Makes the "LASF_Projection" record 34735 of 24 bytes: an 8-byte head and 8 bytes for each of
    // the two keys.
    ASSERT_EQ(morlix_set_geokeys(w.get(), 2, keys), 0);
    ASSERT_EQ(morlix_add_vlr(w.get(), "first", 1, 6, "mine", payload), 0);
    ASSERT_EQ(morlix_add_vlr(w.get(), "second", 2, 0, nullptr, nullptr), 0);
    ASSERT_EQ(morlix_remove_vlr(w.get(), "first", 1), 0);
    ASSERT_EQ(morlix_add_vlr(w.get(), "LASF_Projection", 2112, 6, nullptr, payload), 0);
    // User id and record id match the "second" record added before, so this replaces it where it
    // stands. The checks below find it still at index 1, now with 3 bytes and the new description.
    ASSERT_EQ(morlix_add_vlr(w.get(), "second", 2, 3, "again", payload), 0);
    // 0x10 is the WKT bit of LAS 1.4, which the older header must not show; 0x01 is kept.
    // Restoring brings both back.
    w.Header()->global_encoding = 0x11;
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 0), 0) << w.Error();
    EXPECT_EQ(w.Header()->global_encoding, 0x01) << "the stored header has no WKT bit";
    for (int i = 0; i < 3; i++) {
      w.Point()->extended_return_number = static_cast<morlix_U8>(1 + i % 2);
      w.Point()->extended_number_of_returns = 2;
      // The header was given a count of 0, so the counts checked below come from this call. It has
      // to run once per point, while the point's return fields are set. The returns are 1, 2 and
      // 1.
      ASSERT_EQ(morlix_update_inventory(w.get()), 0);
      ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
    }
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  }
  const char* const plain_ids[] = {"LASF_Projection", "second", "LASF_Projection", "lascompatible", "LASF_Spec"};
  const char* const restored_ids[] = {"LASF_Projection", "second", "LASF_Projection"};
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restored" : "as stored");
    Handle r;
    ASSERT_EQ(morlix_request_compatibility_mode(r.get(), restore ? 1 : 0), 0);
    morlix_BOOL compressed;
    ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
    const morlix_header_struct* h = r.Header();
    const char* const* ids = restore ? restored_ids : plain_ids;
    // As stored, the two records that compatibility mode added stand behind the caller's three;
    // restoring takes away just those two.
    ASSERT_EQ(h->number_of_variable_length_records, restore ? 3u : 5u);
    for (morlix_U32 i = 0; i < h->number_of_variable_length_records; i++) {
      // A user id may fill all 16 bytes without a terminating zero, so the length is bounded.
      EXPECT_EQ(std::string(h->vlrs[i].user_id, strnlen(h->vlrs[i].user_id, 16)), ids[i]) << i;
    }
    EXPECT_EQ(h->vlrs[0].record_id, 34735);
    EXPECT_EQ(h->vlrs[0].record_length_after_header, 24);
    EXPECT_EQ(h->vlrs[1].record_length_after_header, 3);
    EXPECT_STREQ(h->vlrs[1].description, "again");
    EXPECT_EQ(h->vlrs[2].record_id, 2112);
    EXPECT_EQ(h->global_encoding, restore ? 0x11 : 0x01);
    const morlix_U32 vlrs = 3 * 54 + 24 + 3 + 6;
    // The caller's records take 162 + 33 = 195 bytes. Restored, the points seem to start at 375 +
    // 195 = 570; as stored, the two added records move them to 227 + 195 + 210 + 822 = 1454.
    EXPECT_EQ(h->offset_to_point_data, restore ? 375 + vlrs : 227 + vlrs + 54 + 156 + 54 + 4 * 192);
    // The inventory's counts reach the LAS 1.4 fields too.
    EXPECT_EQ(h->number_of_point_records, 3u);
    if (restore) {
      EXPECT_EQ(h->extended_number_of_point_records, 3u);
      EXPECT_EQ(h->extended_number_of_points_by_return[0], 2u);
      EXPECT_EQ(h->extended_number_of_points_by_return[1], 1u);
    }
  }
}

// A header may carry a second extra-bytes VLR; the first describes the
// points for every reader. Both come back as they were, the first still
// naming the caller's bytes and the second untouched.
TEST(CompatibilityMode, TwoExtraBytesRecordsComeBackAsTheyWere) {
  const std::string path = morlix_test::TempPath("compatible_two_extra_bytes.mrx");
  auto descriptor = [](const char* name) {
    std::vector<morlix_U8> bytes(192, 0);
    bytes[2] = 3;  // unsigned short
    std::memcpy(bytes.data() + 4, name, std::strlen(name));
    return bytes;
  };
  std::vector<morlix_U8> first = descriptor("first"), second = descriptor("second");
  {
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 6, 2, 1));
    // morlix_add_vlr() replaces a record with the same ids, so two extra-bytes records can only
    // come in through a whole header. The copy takes over the fields already set, and its VLR list
    // is then exchanged for the local array.
    morlix_header_struct header = *w.Header();
    morlix_vlr_struct vlrs[2] = {};
    morlix_U8* payloads[2] = {first.data(), second.data()};
    for (int i = 0; i < 2; i++) {
      std::strcpy(vlrs[i].user_id, "LASF_Spec");
      vlrs[i].record_id = 4;
      vlrs[i].record_length_after_header = 192;
      vlrs[i].data = payloads[i];
    }
    header.number_of_variable_length_records = 2;
    header.vlrs = vlrs;
    // The offset must count both records, each with 54 bytes of header and 192 of payload: 375 +
    // 492 = 867.
    header.offset_to_point_data = 375 + 2 * (54 + 192);
    ASSERT_EQ(morlix_set_header(w.get(), &header), 0) << w.Error();
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 1), 0) << w.Error();
    w.Point()->extra_bytes[0] = 0xAB;
    w.Point()->extra_bytes[1] = 0xCD;
    w.Point()->extended_scan_angle = -5;
    ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  }
  Handle r;
  ASSERT_NO_FATAL_FAILURE(OpenRestoring(r, path));
  const morlix_header_struct* h = r.Header();
  EXPECT_EQ(h->point_data_format, 6);
  ASSERT_EQ(h->number_of_variable_length_records, 2u);
  const std::vector<morlix_U8>* expected[2] = {&first, &second};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    // A length of 192 shows that the attribute descriptors are gone again and that nothing was
    // moved from one record to the other.
    ASSERT_EQ(h->vlrs[i].record_length_after_header, 192);
    EXPECT_TRUE(std::equal(expected[i]->begin(), expected[i]->end(), h->vlrs[i].data));
  }
  ASSERT_EQ(morlix_read_point(r.get()), 0) << r.Error();
  EXPECT_EQ(r.Point()->extra_bytes[0], 0xAB);
  EXPECT_EQ(r.Point()->extra_bytes[1], 0xCD);
  EXPECT_EQ(r.Point()->extended_scan_angle, -5);
}

// An older reader takes the counts from the stored header's legacy fields:
// they hold the caller's LAS 1.4 counts, whether the header gave them or
// the inventory counted them.
TEST(CompatibilityMode, StoredHeaderHoldsTheCountsInItsLegacyFields) {
  const std::string path = morlix_test::TempPath("compatible_counts.las");
  for (bool inventory : {false, true}) {
    SCOPED_TRACE(inventory ? "counted by the inventory" : "given by the header");
    {
      Handle w;
      ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 6, 0, inventory ? 0 : 7));
      if (!inventory) {
        // Must agree with the returns written below: three first returns, two second, one third,
        // no fourth and one fifth, 7 points in all. The inventory has to reach the same numbers by
        // counting.
        const uint64_t by_return[] = {3, 2, 1, 0, 1};
        std::copy(by_return, by_return + 5, w.Header()->extended_number_of_points_by_return);
      }
      ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
      ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 0), 0) << w.Error();
      const int returns[][2] = {{1, 3}, {2, 3}, {3, 3}, {1, 2}, {2, 2}, {1, 5}, {5, 5}};
      for (const auto& r : returns) {
        w.Point()->extended_return_number = static_cast<morlix_U8>(r[0]);
        w.Point()->extended_number_of_returns = static_cast<morlix_U8>(r[1]);
        if (inventory) {
          ASSERT_EQ(morlix_update_inventory(w.get()), 0);
        }
        ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
      }
      ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
    }
    const Bytes file = morlix_test::ReadFile(path);
    EXPECT_EQ(file[24], 1);
    EXPECT_EQ(file[25], 2);
    // In the older header the point count is at byte 107 and the five counts by return follow from
    // byte 111.
    EXPECT_EQ(ValueAt<uint32_t>(file, 107), 7u);
    const uint32_t expected[] = {3, 2, 1, 0, 1};
    for (int i = 0; i < 5; i++) EXPECT_EQ(ValueAt<uint32_t>(file, 111 + 4 * i), expected[i]) << "return " << i + 1;
  }
}

TEST(CompatibilityMode, RefusesWhatTheStoredFormCannotHold) {
  struct Case {
    const char* name;
    // Applied to a valid format 6 header just before the request and the open, so that each case
    // breaks a single rule. The lambdas must not capture anything, or they would not convert to
    // this pointer.
    void (*change)(morlix_header_struct*);
    const char* error;
  };
  const Case cases[] = {
      {"2^32 points", [](morlix_header_struct* h) { h->extended_number_of_point_records = 1ull << 32; },
       "extended_number_of_point_records of 4294967296 is too much for 32-bit counters of compatibility mode"},
      {"LAS 1.3 header",
       [](morlix_header_struct* h) {
         h->version_minor = 3;
         h->header_size = h->offset_to_point_data = 235;
       },
       "header_size 235 is below the 375 bytes of the LAS 1.4 header that compatibility mode stores in short form"},
      {"record too short", [](morlix_header_struct* h) { h->point_data_record_length = 29; },
       "bad point_data_format 6 point_data_record_length 29 combination"},
      {"descriptors beyond the extra bytes",
       [](morlix_header_struct*) {},
       "bad \"extra bytes\" VLR describes 2 bytes more than points actually have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 6, 0, 10));
    // This case needs a VLR, which |change| cannot add through the header alone. The attribute
    // describes 2 bytes while the records were declared with none.
    if (std::strcmp(c.name, "descriptors beyond the extra bytes") == 0) {
      ASSERT_EQ(morlix_add_attribute(w.get(), 2, "height", nullptr, 0.01, 0), 0);
    }
    c.change(w.Header());
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    EXPECT_EQ(morlix_open_writer(w.get(), morlix_test::TempPath("refused.las").c_str(), 1), 1);
    EXPECT_EQ(w.Error(), c.error);
  }
  // A stream writer that writes no header would lose the LAS 1.4 fields.
  Handle w;
  ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 6, 0, 10));
  ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
  std::stringstream out;
  // The last argument tells the writer to leave the header out. The refusal comes at the open,
  // before a point could be written.
  EXPECT_EQ(morlix_open_writer_stream(w.get(), out, 1, 1), 1);
  EXPECT_EQ(w.Error(), "LAS 1.4 compatibility mode needs the header that the writer writes");
}

TEST(CompatibilityMode, WarnsAboutEvlrsAndWaveformDataItCannotCarry) {
  Handle w;
  // Format 9 is one with waveform fields, so the stored file keeps format 4, but the position of
  // the waveform record in the header is written as 0.
  ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 9, 0, 1));
  w.Header()->start_of_waveform_data_packet_record = 1000;
  w.Header()->start_of_first_extended_variable_length_record = 2000;
  w.Header()->number_of_extended_variable_length_records = 2;
  ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
  testing::internal::CaptureStderr();
  const morlix_I32 opened = morlix_open_writer(w.get(), morlix_test::TempPath("compatible_evlrs.mrx").c_str(), 1);
  // Capturing has to end before the ASSERT below, which would otherwise leave the test with stderr
  // still redirected.
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(opened, 0) << w.Error();
  EXPECT_EQ(printed,
            "WARNING: header->start_of_waveform_data_packet_record is 1000. writing 0 instead.\n"
            "WARNING: EVLRs not supported. header->start_of_first_extended_variable_length_record is 2000. writing 0 "
            "instead.\n"
            "WARNING: EVLRs not supported. header->number_of_extended_variable_length_records is 2. writing 0 "
            "instead.\n");
  // Three warnings are printed, but the handle keeps the one about the waveform record. None of
  // them makes the open fail.
  EXPECT_EQ(w.Warning(), "header.start_of_waveform_data_packet_record is 1000. writing 0 instead.");
  ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
}

// Files whose compatibility records are missing or damaged are read as
// stored; nothing is restored from bytes that cannot be trusted.
TEST(CompatibilityMode, ReadsFilesWithMissingOrDamagedRecordsAsStored) {
  const std::string good = morlix_test::TempPath("compatible_good.las");
  Target target{false, good, {}};
  ASSERT_NO_FATAL_FAILURE(WriteCompatible(morlix_test::Las14Scan(20, {}), 6, false, &target));
  const Bytes bytes = morlix_test::ReadFile(good);
  // Position of the first attribute descriptor, 491. Each |damage| function counts from here in
  // steps of 192 bytes.
  const size_t descriptors = 227 + 54 + 156 + 54;
  struct Case {
    const char* name;
    void (*damage)(Bytes&, size_t descriptors);
    const char* warning;
  };
  // Changing a letter in a name makes that attribute missing, which is accepted without a warning.
  // A wrong type gives one, with the byte range that it would cover: type 10 takes 8 bytes, so
  // from byte 3 it reaches 11, beyond the 5 there are.
  const Case cases[] = {
      {"flags and channel missing", [](Bytes& f, size_t d) { f[d + 3 * 192 + 4 + 10] = 'X'; }, ""},
      {"scan angle of type U8", [](Bytes& f, size_t d) { f[d + 2] = 1; },
       "LAS 1.4 compatibility attribute 'LAS 1.4 scan angle' is damaged (data type 1, bytes 0 to 1 of 5): reading "
       "the file as stored"},
      {"classification beyond the extra bytes", [](Bytes& f, size_t d) { f[d + 2 * 192 + 2] = 10; },
       "LAS 1.4 compatibility attribute 'LAS 1.4 classification' is damaged (data type 10, bytes 3 to 11 of 5): "
       "reading the file as stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = bytes;
    c.damage(damaged, descriptors);
    const std::string path = morlix_test::TempPath("compatible_damaged.las");
    morlix_test::WriteFile(path, damaged);
    Handle r;
    ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
    morlix_BOOL compressed;
    ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
    EXPECT_EQ(r.Header()->point_data_format, 1);
    EXPECT_EQ(r.Header()->version_minor, 2);
    // Falling back must leave everything as stored: both added records stay listed, and the five
    // attribute bytes count as ordinary extra bytes.
    EXPECT_EQ(r.Header()->number_of_variable_length_records, 2u);
    EXPECT_EQ(r.Point()->num_extra_bytes, 5);
    EXPECT_EQ(r.Warning(), c.warning);
    for (int i = 0; i < 20; i++) ASSERT_EQ(morlix_read_point(r.get()), 0) << r.Error();
  }

  // A caller's own attribute named like the NIR band, in a format without one.
  {
    const std::string nir = morlix_test::TempPath("compatible_nir_in_6.las");
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 6, 2, 0));
    // The name is what the reader goes by. Format 6 is stored as format 1, where no NIR band can
    // occur, so the clash makes the reader give up restoring altogether.
    ASSERT_EQ(morlix_add_attribute(w.get(), 2, "LAS 1.4 NIR band", nullptr, 1.0, 0.0), 0);
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    ASSERT_EQ(morlix_open_writer(w.get(), nir.c_str(), 0), 0) << w.Error();
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
    Handle r;
    ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
    morlix_BOOL compressed;
    ASSERT_EQ(morlix_open_reader(r.get(), nir.c_str(), &compressed), 0) << r.Error();
    EXPECT_EQ(r.Header()->point_data_format, 1);
    EXPECT_EQ(r.Warning(),
              "LAS 1.4 compatibility attribute 'LAS 1.4 NIR band' does not belong to point format 1: reading the file "
              "as stored");
  }

  // A "lascompatible" record of another size.
  const std::string path = morlix_test::TempPath("compatible_short_record.las");
  {
    Handle w;
    const morlix_U8 payload[100] = {};
    ASSERT_EQ(morlix_add_vlr(w.get(), "lascompatible", 22204, 100, nullptr, payload), 0);
    // Opened without the request, so the 100-byte record is written as a VLR of the caller's in an
    // ordinary file.
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 0), 0) << w.Error();
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  }
  Handle r;
  ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
  EXPECT_EQ(r.Header()->point_data_format, 1);
  EXPECT_EQ(r.Warning(), "the \"lascompatible\" VLR has 100 bytes instead of 156: reading the file as stored");
}

// Every byte in front of the points of a stored file damaged in turn: each
// open and read either works or fails with a message, and the handle reads
// on (the sanitizer run checks the memory).
TEST(CompatibilityMode, DamageInFrontOfThePointsNeverBreaksReading) {
  morlix_test::Las14ScanOptions options;
  // Format 8 with one extra byte brings in all five attributes and a descriptor for an unknown
  // byte, so the sweep reaches each kind of descriptor.
  options.format = 8;
  options.extra_bytes = 1;
  Target target{false, morlix_test::TempPath("compatible_sweep_source.las"), {}};
  ASSERT_NO_FATAL_FAILURE(WriteCompatible(morlix_test::Las14Scan(5, options), 8, false, &target));
  const Bytes good = morlix_test::ReadFile(target.path);
  const size_t points = ValueAt<uint32_t>(good, 96);
  const std::string path = morlix_test::TempPath("compatible_sweep.las");
  // One handle serves the whole sweep, so anything a failed open or read leaves behind would
  // disturb the opens after it. The request is made once and is not repeated.
  Handle r;
  ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
  for (size_t at = 0; at < points; at++) {
    for (unsigned char value : {0x00, 0xFF, 0x5A}) {
      Bytes damaged = good;
      // The byte already has this value, so the file would be undamaged.
      if (damaged[at] == value) continue;
      damaged[at] = value;
      morlix_test::WriteFile(path, damaged);
      morlix_BOOL compressed;
      if (morlix_open_reader(r.get(), path.c_str(), &compressed) != 0) {
        ASSERT_NE(r.Error(), "") << "byte " << at;
        // A failed open is not followed by a close; the next round must be able to open on the
        // same handle at once.
        continue;
      }
      // Goes on after a failed read on purpose: later reads may fail as well, but each must leave
      // a message.
      for (int i = 0; i < 5; i++) {
        if (morlix_read_point(r.get()) != 0) {
          ASSERT_NE(r.Error(), "") << "byte " << at;
        }
      }
      ASSERT_EQ(morlix_close_reader(r.get()), 0) << "byte " << at;
    }
  }
}

// The spatial index functions read and write the same points as the
// plain ones.
TEST(CompatibilityMode, IndexedWritingAndRectangleReadingConvertToo) {
  const std::string path = morlix_test::TempPath("compatible_indexed.mrx");
  morlix_test::Las14ScanOptions options;
  options.format = 7;
  const std::vector<Las14Point> points = morlix_test::Las14Scan(300, options);
  {
    Handle w;
    ASSERT_NO_FATAL_FAILURE(SetLas14Header(w, 7, 0, points.size()));
    morlix_header_struct* h = w.Header();
    // The index is laid out over the header's bounds, so they have to be known before the open.
    // The factor 0.01 must match the scale in the header, which is left as the handle set it.
    h->min_x = h->max_x = points[0].x * 0.01;
    h->min_y = h->max_y = points[0].y * 0.01;
    for (const Las14Point& q : points) {
      h->min_x = std::min(h->min_x, q.x * 0.01);
      h->max_x = std::max(h->max_x, q.x * 0.01);
      h->min_y = std::min(h->min_y, q.y * 0.01);
      h->max_y = std::max(h->max_y, q.y * 0.01);
    }
    // Like the compatibility request, this has to be made before the open; the points then go
    // through morlix_write_indexed_point().
    ASSERT_EQ(morlix_create_spatial_index(w.get(), 1, 0), 0);
    ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0);
    ASSERT_EQ(morlix_open_writer(w.get(), path.c_str(), 1), 0) << w.Error();
    for (const Las14Point& q : points) {
      morlix_test::Las14ToRecord(q, w.Point());
      ASSERT_EQ(morlix_write_indexed_point(w.get()), 0) << w.Error();
    }
    ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  }
  Handle r;
  ASSERT_EQ(morlix_request_compatibility_mode(r.get(), 1), 0);
  ASSERT_EQ(morlix_exploit_spatial_index(r.get(), 1), 0);
  morlix_BOOL compressed, empty, done;
  ASSERT_EQ(morlix_open_reader(r.get(), path.c_str(), &compressed), 0) << r.Error();
  morlix_BOOL indexed = 0;
  ASSERT_EQ(morlix_has_spatial_index(r.get(), &indexed, nullptr), 0) << r.Error();
  EXPECT_TRUE(indexed);
  const morlix_header_struct* h = r.Header();
  // The upper edges are moved out by 1 so that points lying exactly on the maxima are found,
  // whether or not an edge counts as inside.
  ASSERT_EQ(morlix_inside_rectangle(r.get(), h->min_x, h->min_y, h->max_x + 1, h->max_y + 1, &empty), 0)
      << r.Error();
  size_t found = 0;
  // The loop ends on a failed read as well as at the end. A failure shows as too small a count in
  // the last check, which prints the error.
  while (morlix_read_inside_point(r.get(), &done) == 0 && !done) {
    Las14Point q = morlix_test::Las14FromRecord(*r.Point(), 7);
    q.extra.clear();
    bool known = false;
    // Searches all source points, so the check does not depend on the order in which the rectangle
    // read delivers them.
    for (const Las14Point& p : points) known = known || p == q;
    ASSERT_TRUE(known) << "point " << found;
    found++;
  }
  EXPECT_EQ(found, points.size()) << r.Error();
}

}  // namespace
