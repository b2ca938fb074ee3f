// Reading point by point, plain and compressed: the points come back as
// written, progress is reported where it is due even when the function is
// set in the middle of the file, and a read past the last point fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Handle;

constexpr int kPoints = 2500;
constexpr morlix_U32 kChunk = 1000;

struct Reports {
  std::vector<morlix_I64> done;
  static morlix_BOOL Take(void* user, morlix_I64 done, morlix_I64 /*total*/) {
    static_cast<Reports*>(user)->done.push_back(done);
    return 1;
  }
};

void WriteFile(const std::string& path, bool compress) {
  Handle writer;
  morlix_header_struct* h = writer.Header();
  h->point_data_format = 1;
  h->point_data_record_length = 28;
  h->number_of_point_records = kPoints;
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), kChunk), 0);
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (int i = 0; i < kPoints; i++) {
    p->X = i * 7;
    p->Y = -i;
    p->gps_time = i * 0.5;
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

TEST(ReadingPointByPoint, ProgressSetMidwayAndTheEnd) {
  struct Case {
    bool compress;
    std::vector<morlix_I64> reports;  // after the function is set at point 700
  };
  // Plain points report in steps of the default chunk size, so only the end.
  const Case cases[] = {{false, {kPoints}}, {true, {1000, 2000, kPoints}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compress ? "compressed" : "plain");
    const std::string path = morlix_test::TempPath(c.compress ? "midway.mrx" : "midway.las");
    WriteFile(path, c.compress);
    Handle reader;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
    Reports reports;
    for (int i = 0; i < kPoints; i++) {
      if (i == 700) {
        ASSERT_EQ(morlix_set_progress(reader.get(), &Reports::Take, &reports), 0);
      }
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << i << ": " << reader.Error();
      ASSERT_EQ(reader.Point()->X, i * 7);
      ASSERT_EQ(reader.Point()->gps_time, i * 0.5);
    }
    EXPECT_EQ(reports.done, c.reports);
    EXPECT_EQ(morlix_read_point(reader.get()), 1);
    EXPECT_NE(reader.Error().find("reading point 2500 of 2500"), std::string::npos) << reader.Error();
    // Seeking back reads on to the end again, with the same reports.
    reports.done.clear();
    ASSERT_EQ(morlix_seek_point(reader.get(), 700), 0) << reader.Error();
    for (int i = 700; i < kPoints; i++) ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_EQ(reports.done, c.reports);
    EXPECT_EQ(morlix_read_point(reader.get()), 1);
  }
}

}  // namespace
