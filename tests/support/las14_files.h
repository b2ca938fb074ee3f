// LAS 1.4 files of synthetic scans (las14_scan.h) written and read through
// the public interface, for the tests of the interface and of the tool.
#ifndef MORLIX_TESTS_SUPPORT_LAS14_FILES_H_
#define MORLIX_TESTS_SUPPORT_LAS14_FILES_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_scan.h"

namespace morlix_test {

// The record length of point format |format| (6-10) without extra bytes.
inline int Las14BaseLength(int format) {
  static const int kLengths[] = {30, 36, 38, 59, 67};
  return kLengths[format - 6];
}

// Writes |points| as a LAS 1.4 file of |format| to |path|, compressed in
// chunks of |chunk_size| unless |compress| is false, with the chunks'
// checksum record unless |checksums| is false. Use it in
// ASSERT_NO_FATAL_FAILURE.
inline void WriteLas14Scan(const std::vector<Las14Point>& points, int format, morlix_U32 chunk_size,
                           const std::string& path, bool compress = true, bool checksums = true) {
  Handle writer;
  morlix_header_struct* h = writer.Header();
  h->version_minor = 4;
  h->header_size = h->offset_to_point_data = 375;
  const size_t extra = points.empty() ? 0 : points[0].extra.size();
  ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<morlix_U8>(format),
                                           static_cast<morlix_U16>(Las14BaseLength(format) + extra)),
            0);
  h->extended_number_of_point_records = points.size();
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0);
  ASSERT_EQ(morlix_request_chunk_checksums(writer.get(), checksums ? 1 : 0), 0);
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress ? 1 : 0), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (const Las14Point& q : points) {
    Las14ToRecord(q, p);
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

// Opens |path|, decoding the layers of |mask|, and reads every point; a
// failed read or a warning is a test failure.
inline std::vector<Las14Point> ReadLas14Scan(const std::string& path, int format, morlix_U32 mask = 0xFFFFFFFFu) {
  std::vector<Las14Point> points;
  Handle reader;
  EXPECT_EQ(morlix_decompress_selective(reader.get(), mask), 0);
  morlix_BOOL compressed = 0;
  EXPECT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
  const morlix_I64 count = static_cast<morlix_I64>(reader.Header()->extended_number_of_point_records);
  for (morlix_I64 i = 0; i < count; i++) {
    if (morlix_read_point(reader.get()) != 0) {
      ADD_FAILURE() << "point " << i << ": " << reader.Error();
      break;
    }
    points.push_back(Las14FromRecord(*reader.Point(), format));
  }
  EXPECT_EQ(reader.Warning(), "");
  return points;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_LAS14_FILES_H_
