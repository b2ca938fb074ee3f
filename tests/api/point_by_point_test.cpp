// Reading and writing point by point, plain and compressed: the points come
// back as written, progress is reported where it is due even when the
// function is set in the middle of the file, and a read past the last point
// fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Handle;

constexpr int kSetAt = 700;  // the point before which the progress function is set

struct Reports {
  std::vector<morlix_I64> done;
  static morlix_BOOL Take(void* user, morlix_I64 done, morlix_I64 /*total*/) {
    static_cast<Reports*>(user)->done.push_back(done);
    return 1;
  }
};

// Compressed points report at the end of each chunk; plain ones in steps
// of the default chunk size, a reader's from where the function was set.
struct Case {
  bool compress;
  int points;
  morlix_U32 chunk;
  std::vector<morlix_I64> written, read;  // the reports after the function is set
};
const Case kCases[] = {
    {false, 120000, 1000, {50000, 100000, 120000}, {50700, 100700, 120000}},
    {true, 2500, 1000, {1000, 2000, 2500}, {1000, 2000, 2500}},
};

void WriteFile(const std::string& path, const Case& c, Reports* reports) {
  Handle writer;
  morlix_header_struct* h = writer.Header();
  h->point_data_format = 1;
  h->point_data_record_length = 28;
  h->number_of_point_records = static_cast<morlix_U32>(c.points);
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), c.chunk), 0);
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), c.compress), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (int i = 0; i < c.points; i++) {
    if (i == kSetAt) {
      ASSERT_EQ(morlix_set_progress(writer.get(), &Reports::Take, reports), 0);
    }
    p->X = i * 7;
    p->Y = -i;
    p->gps_time = i * 0.5;
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

TEST(PointByPoint, ProgressSetMidwayAndTheEnd) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.compress ? "compressed" : "plain");
    const std::string path = morlix_test::TempPath(c.compress ? "midway.mrx" : "midway.las");
    Reports reports;
    WriteFile(path, c, &reports);
    EXPECT_EQ(reports.done, c.written) << "writing";
    Handle reader;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
    reports.done.clear();
    for (int i = 0; i < c.points; i++) {
      if (i == kSetAt) {
        ASSERT_EQ(morlix_set_progress(reader.get(), &Reports::Take, &reports), 0);
      }
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << i << ": " << reader.Error();
      ASSERT_EQ(reader.Point()->X, i * 7);
      ASSERT_EQ(reader.Point()->gps_time, i * 0.5);
    }
    EXPECT_EQ(reports.done, c.read) << "reading";
    const std::string total = std::to_string(c.points);
    EXPECT_EQ(morlix_read_point(reader.get()), 1);
    EXPECT_NE(reader.Error().find("reading point " + total + " of " + total), std::string::npos) << reader.Error();
    // Seeking back reads on to the end again, with the same reports.
    reports.done.clear();
    ASSERT_EQ(morlix_seek_point(reader.get(), kSetAt), 0) << reader.Error();
    for (int i = kSetAt; i < c.points; i++) ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_EQ(reports.done, c.read) << "reading after a seek";
    EXPECT_EQ(morlix_read_point(reader.get()), 1);
  }
}

}  // namespace
