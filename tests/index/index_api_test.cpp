// Rectangle queries through the handle, with and without a spatial index,
// on plain and compressed files, against a brute-force scan.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/handle.h"
#include "index/las_index.h"
#include "morlix.h"
#include "points/las_read_point.h"
#include "support/test_paths.h"

namespace {

// The tests write synthetic points to a file through a writer handle, query rectangles through a
// reader handle, and compare the delivered point indices with a direct scan of the same vector.
// WriteFile makes the file and, when asked, the .lax index beside it; CheckQueries opens a new
// reader for each rectangle, ReadInside drains one query, and BruteForce gives the expected
// answer. Use of an index must be enabled before the reader opens, and index creation is chosen
// before the writer opens. The remaining tests cover repeated queries, refused calls, failing
// output and index files that do not match their points.
struct Xy {
  double x, y;
};

// The numeric value of a layout takes part in the random seed and in the test file's name, so
// reordering the enumerators changes both the points and the names.
enum class Layout { kOneLine, kInterleavedLines, kSparseAndDense };

// A few hundred thousand points in file order, in the given arrangement.
std::vector<Xy> MakePoints(Layout layout, size_t count) {
  // The fixed seed makes two calls with the same arguments give the same points, which keeps the
  // files and the expected answers in step.
  std::mt19937 random(42 + static_cast<int>(layout));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Xy> points;
  points.reserve(count);
  for (size_t i = 0; i < count; i++) {
    // t stays below 1, so the single strip stays within x 1000 to 5000 and y 2000 to 2150.
    // RefusedOutputStopsIndexedWritingAsPlainWriting writes those bounds into its header by hand,
    // so change them together.
    const double t = static_cast<double>(i) / count;
    switch (layout) {
      case Layout::kOneLine:  // a strip flown west to east
        points.push_back({1000 + 4000 * t, 2000 + 150 * unit(random)});
        break;
      case Layout::kInterleavedLines: {  // five strips, switching every 2000 points
        const size_t line = (i / 2000) % 5;
        // Each strip gains 2000 steps for every 10000 points in the file. For i = 23500, line is
        // 11 % 5 = 1 and the step is 1500 + 2 * 2000 = 5500, so with 300000 points x is about 1055
        // and y starts at 2400.
        const double along = static_cast<double>(i % 2000 + (i / 10000) * 2000) / count;
        points.push_back({1000 + 3000 * along, 2000 + 400 * line + 120 * unit(random)});
        break;
      }
      case Layout::kSparseAndDense: {
        // A sparse area swept row by row, then a dense block swept the same way.
        const size_t sparse = count / 5;
        const bool dense = i >= sparse;
        const size_t k = dense ? i - sparse : i;
        const size_t per_row = dense ? 2000 : 100;
        const double row = static_cast<double>(k / per_row), col = static_cast<double>(k % per_row);
        if (dense) {
          // The random part moves a point only within its own column cell, so x rises along a row
          // while y is the same for the whole row. The dense block, 200 by 200 units, lies inside
          // the sparse area's extent.
          points.push_back({2000 + 200 * (col + unit(random)) / per_row, 3000 + 200 * row / 120});
        } else {
          points.push_back({1000 + 3000 * (col + unit(random)) / per_row, 2000 + 3000 * row / 600});
        }
        break;
      }
    }
  }
  return points;
}

// The message is copied into a string, so a caller can keep it after destroying the handle.
std::string Error(morlix_POINTER handle) {
  morlix_CHAR* error = nullptr;
  morlix_get_error(handle, &error);
  return error;
}

// Writes |points| to |name| (format 0, centimetres), building an index when asked.
void WriteFile(const std::string& name, const std::vector<Xy>& points, bool compress, bool index) {
  morlix_POINTER w;
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on to
  // whatever it checks next.
  ASSERT_EQ(morlix_create(&w), 0);
  morlix_header_struct* h;
  morlix_get_header_pointer(w, &h);
  h->point_data_format = 0;
  h->point_data_record_length = 20;
  h->number_of_point_records = static_cast<morlix_U32>(points.size());
  // The box starts inverted so that the first point sets all four sides. It has to be complete
  // before the writer opens, because points outside the header's box cause the index to be
  // dropped, as a later test expects.
  h->min_x = h->min_y = 1e30;
  h->max_x = h->max_y = -1e30;
  for (const Xy& p : points) {
    h->min_x = std::min(h->min_x, p.x);
    h->max_x = std::max(h->max_x, p.x);
    h->min_y = std::min(h->min_y, p.y);
    h->max_y = std::max(h->max_y, p.y);
  }
  ASSERT_EQ(morlix_create_spatial_index(w, index, 0), 0);
  ASSERT_EQ(morlix_open_writer(w, name.c_str(), compress), 0) << Error(w);
  for (const Xy& p : points) {
    const double xyz[3] = {p.x, p.y, 0.0};
    ASSERT_EQ(morlix_set_coordinates(w, xyz), 0);
    // Points reach the index only through the indexed call; the plain call is the one to use when
    // no index was requested.
    ASSERT_EQ(index ? morlix_write_indexed_point(w) : morlix_write_point(w), 0) << Error(w);
  }
  ASSERT_EQ(morlix_close_writer(w), 0) << Error(w);
  morlix_destroy(w);
}

struct Rect {
  double min_x, min_y, max_x, max_y;
};

// The indices of the points inside |r| (min inclusive, max exclusive), as the
// reader sees the stored (centimetre) coordinates.
std::vector<morlix_I64> BruteForce(const std::vector<Xy>& points, const Rect& r) {
  std::vector<morlix_I64> inside;
  for (size_t i = 0; i < points.size(); i++) {
    // Rounding can carry a point over an edge: 1799.996 is stored as 1800.00 and so falls outside
    // a rectangle whose max_x is 1800. Multiplying by 0.01 may differ in the last bit from
    // dividing by 100, which matters for comparisons exactly on an edge.
    const double x = static_cast<double>(std::lround(points[i].x * 100)) * 0.01;
    const double y = static_cast<double>(std::lround(points[i].y * 100)) * 0.01;
    if (r.min_x <= x && x < r.max_x && r.min_y <= y && y < r.max_y) inside.push_back(static_cast<morlix_I64>(i));
  }
  return inside;
}

// The fixed rectangles must come first and number kSpecialRectangles, since CheckQueries tells
// them from the random ones by position alone.
std::vector<Rect> Rectangles(std::mt19937& random) {
  std::uniform_real_distribution<double> x(500, 4500), y(1500, 5500), size(1, 400);
  std::vector<Rect> rects = {
      {0, 0, 100, 100},                // outside
      {-1e9, -1e9, 1e9, 1e9},          // everything
      {2050, 3050, 2050, 3150},        // degenerate: no width
      {999, 1999, 1000.5, 2000.5},     // straddling the lower left corner
      {4990, 1990, 6000, 2200},        // straddling the right edge
  };
  for (int i = 0; i < 25; i++) {
    const double x0 = x(random), y0 = y(random);
    // Elements in braces are evaluated from left to right, so the width is drawn before the height
    // and the sequence of rectangles follows from the seed.
    rects.push_back({x0, y0, x0 + size(random), y0 + size(random)});
  }
  return rects;
}

// The first rectangles are the special ones; the rest are small and random.
constexpr size_t kSpecialRectangles = 5;

// The delivered count covers all rectangles, while the small_ members leave out the special ones.
// The rectangle that takes in everything would otherwise dominate the average decoding cost.
struct QueryCost {
  size_t delivered = 0;
  size_t small_queries = 0;
  morlix::U64 small_decoded = 0;  // points the small rectangles decoded
};

// Queries |r| and reads the indices of the points it delivers. A query
// delivers each point at most once, so a failed read, or more reads than
// the file has points, ends it.
std::vector<morlix_I64> ReadInside(morlix_POINTER handle, const Rect& r, morlix_BOOL* empty) {
  EXPECT_EQ(morlix_inside_rectangle(handle, r.min_x, r.min_y, r.max_x, r.max_y, empty), 0) << Error(handle);
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(handle, &header);
  morlix_I64 total = 0;
  if (header != nullptr) {
    // The 32-bit count is used when it is set; a zero there makes the extended count decide.
    total = header->number_of_point_records != 0 ? header->number_of_point_records
                                                 : static_cast<morlix_I64>(header->extended_number_of_point_records);
  }
  std::vector<morlix_I64> found;
  // The bound is inclusive because the end of a query takes a read of its own. If all 10 points of
  // a file are inside, reads 0 to 9 deliver them and read 10 reports done.
  for (morlix_I64 reads = 0; reads <= total; reads++) {
    morlix_BOOL done = 0;
    if (morlix_read_inside_point(handle, &done) != 0) {
      ADD_FAILURE() << Error(handle);
      return found;
    }
    if (done) return found;
    morlix_I64 next;
    morlix_get_point_count(handle, &next);
    // The count already includes the point just delivered, so the file's first point gives 1 and
    // becomes index 0.
    found.push_back(next - 1);
  }
  ADD_FAILURE() << "the query delivered more points than the file's " << total;
  return found;
}

std::vector<Rect> Rectangles() {
  std::mt19937 random(7);
  return Rectangles(random);
}

// Runs every rectangle through morlix_read_inside_point and compares with
// the brute-force answer.
QueryCost CheckQueries(const std::string& name, const std::vector<Xy>& points, bool expect_index,
                       const std::vector<Rect>& rectangles = Rectangles()) {
  QueryCost cost;
  for (size_t q = 0; q < rectangles.size(); q++) {
    const Rect& r = rectangles[q];
    morlix_POINTER handle;
    morlix_create(&handle);
    morlix_exploit_spatial_index(handle, 1);
    morlix_BOOL compressed, indexed = 0, empty = 1;
    EXPECT_EQ(morlix_open_reader(handle, name.c_str(), &compressed), 0) << Error(handle);
    EXPECT_EQ(morlix_has_spatial_index(handle, &indexed, nullptr), 0);
    EXPECT_EQ(indexed, expect_index ? 1 : 0);
    const std::vector<morlix_I64> found = ReadInside(handle, r, &empty);
    const std::vector<morlix_I64> expected = BruteForce(points, r);
    if (!expected.empty()) {
      EXPECT_FALSE(empty) << r.min_x << " " << r.min_y;
    }
    EXPECT_EQ(found, expected) << "rectangle " << r.min_x << "," << r.min_y << " - " << r.max_x << "," << r.max_y;
    cost.delivered += found.size();
    if (q >= kSpecialRectangles) {
      cost.small_queries++;
      cost.small_decoded += static_cast<morlix_dll*>(handle)->point_reader->points_decoded();
    }
    morlix_close_reader(handle);
    morlix_destroy(handle);
  }
  return cost;
}

struct QueryCase {
  Layout layout;
  bool compress;
};

class IndexQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(IndexQueryTest, IndexedQueriesEqualBruteForceAndDecodeLess) {
  const QueryCase c = GetParam();
  const std::vector<Xy> points = MakePoints(c.layout, 300000);
  const std::string name = morlix_test::TempPath("query" + std::to_string(static_cast<int>(c.layout)) +
                                                 (c.compress ? ".mrx" : ".las"));
  WriteFile(name, points, c.compress, true);
  // Only the extension is replaced, so query0.mrx and query0.las both lead to query0.lax. Each
  // case writes its own index before it queries.
  const std::string lax = name.substr(0, name.size() - 3) + "lax";
  ASSERT_TRUE(morlix_test::FileExists(lax));
  const QueryCost cost = CheckQueries(name, points, true);
  // This is the average share of the file decoded per small rectangle. With 300000 points and 25
  // queries the divisor is 7500000, so the limit of 0.25 allows fewer than 75000 decoded points
  // per query on average.
  const double fraction =
      static_cast<double>(cost.small_decoded) / (static_cast<double>(points.size()) * cost.small_queries);
  printf("layout %d %s: a small rectangle decodes %.2f%% of the points on average (%zu points delivered)\n",
         static_cast<int>(c.layout), c.compress ? "compressed" : "plain", 100 * fraction, cost.delivered);
  EXPECT_LT(fraction, 0.25) << "small rectangles must not decode the whole file";
}

INSTANTIATE_TEST_SUITE_P(Layouts, IndexQueryTest,
                         ::testing::Values(QueryCase{Layout::kOneLine, false}, QueryCase{Layout::kOneLine, true},
                                           QueryCase{Layout::kInterleavedLines, false},
                                           QueryCase{Layout::kInterleavedLines, true},
                                           QueryCase{Layout::kSparseAndDense, false},
                                           QueryCase{Layout::kSparseAndDense, true}));

// A rectangle holds the points on its west and south edges and none on its
// east and north edges: points of a grid on those lines, queried with and
// without an index, plain and compressed.
TEST(IndexQuery, RectanglesHoldTheirWestAndSouthEdgesOnly) {
  std::vector<Xy> grid;
  for (int row = 0; row <= 20; row++) {
    for (int column = 0; column <= 20; column++) grid.push_back({1000 + 0.5 * column, 2000 + 0.5 * row});
  }
  const std::vector<Rect> rectangles = {
      {1001, 2001, 1003, 2004},    // 4 columns of 6 points
      {1000, 2000, 1010, 2010},    // all but the last column and row
      {1002, 1990, 1002.5, 2001},  // one column: its points below y 2001
      {990, 2003, 1001, 2003.5},   // one row: its points left of x 1001
  };
  for (bool compress : {false, true}) {
    for (bool index : {false, true}) {
      SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + (index ? ", indexed" : ", no index"));
      const std::string name = morlix_test::TempPath(std::string("edges") + (index ? "-indexed" : "") +
                                                     (compress ? ".mrx" : ".las"));
      WriteFile(name, grid, compress, index);
      CheckQueries(name, grid, index, rectangles);
    }
  }
  const size_t expected[] = {24, 400, 2, 2};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(BruteForce(grid, rectangles[i]).size(), expected[i]) << i;
}

// Each query on an open reader delivers what it delivers on a freshly
// opened one, whatever was read before.
TEST(IndexQuery, EveryQueryStartsAfresh) {
  const std::vector<Xy> points = MakePoints(Layout::kInterleavedLines, 20000);
  // With 20000 points in this layout x stays below 1600, so west covers the strips starting at y
  // 2000, 2400 and 2800, and east covers no points. The second west query therefore follows one
  // that delivered nothing.
  const Rect west = {1000, 2000, 1800, 3000}, east = {3000, 2000, 4000, 3000};
  for (const bool compress : {false, true}) {
    for (const bool index : {false, true}) {
      SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + (index ? ", indexed" : ", no index"));
      // Indexed files get a stem of their own, so a file meant to have no index does not find the
      // .lax of an indexed one.
      const std::string name = morlix_test::TempPath(std::string("again") + (index ? "-indexed" : "") +
                                                     (compress ? ".mrx" : ".las"));
      WriteFile(name, points, compress, index);
      morlix_POINTER handle;
      morlix_create(&handle);
      morlix_exploit_spatial_index(handle, 1);
      // The flag starts with the wrong value, so the comparison passes only if the call sets it.
      morlix_BOOL compressed, indexed = !index, empty;
      ASSERT_EQ(morlix_open_reader(handle, name.c_str(), &compressed), 0) << Error(handle);
      morlix_has_spatial_index(handle, &indexed, nullptr);
      EXPECT_EQ(indexed, index);
      // These reads move the reader away from the start, so the first query has to reposition it
      // to find points 0 to 9 again.
      for (int i = 0; i < 10; i++) EXPECT_EQ(morlix_read_point(handle), 0);
      EXPECT_EQ(ReadInside(handle, west, &empty), BruteForce(points, west));
      EXPECT_EQ(ReadInside(handle, east, &empty), BruteForce(points, east));
      EXPECT_EQ(ReadInside(handle, west, &empty), BruteForce(points, west));
      // Without this check the west comparisons would also pass if both sides were empty.
      EXPECT_FALSE(BruteForce(points, west).empty());
      morlix_close_reader(handle);
      morlix_destroy(handle);
    }
  }
}

TEST(IndexQuery, QueriesWorkWithoutAnIndex) {
  const std::vector<Xy> points = MakePoints(Layout::kSparseAndDense, 20000);
  const std::string name = morlix_test::TempPath("unindexed.mrx");
  WriteFile(name, points, true, false);
  // Only the answers matter here; the returned cost is dropped because no decoding limit is set
  // for a file without an index.
  CheckQueries(name, points, false);
}

TEST(IndexQuery, IndexFileIsTheSameFromRunToRun) {
  const std::vector<Xy> points = MakePoints(Layout::kInterleavedLines, 50000);
  const std::string a = morlix_test::TempPath("again_a.las");
  const std::string b = morlix_test::TempPath("again_b.las");
  WriteFile(a, points, false, true);
  WriteFile(b, points, false, true);
  const auto bytes_a = morlix_test::ReadFile(morlix_test::TempPath("again_a.lax"));
  // Two empty results would compare equal, so the first one must contain bytes.
  EXPECT_FALSE(bytes_a.empty());
  EXPECT_EQ(bytes_a, morlix_test::ReadFile(morlix_test::TempPath("again_b.lax")));
}

TEST(IndexQuery, NoIndexIsWrittenWhenPointsLieOutsideTheHeaderBox) {
  const std::string name = morlix_test::TempPath("outside.las");
  const std::string lax = morlix_test::TempPath("outside.lax");
  morlix_test::WriteFile(lax, {1, 2, 3});  // a stale index of an earlier file
  morlix_POINTER w;
  morlix_create(&w);
  morlix_header_struct* h;
  morlix_get_header_pointer(w, &h);
  h->min_x = h->min_y = 0;
  h->max_x = h->max_y = 1000;
  ASSERT_EQ(morlix_create_spatial_index(w, 1, 0), 0);
  ASSERT_EQ(morlix_open_writer(w, name.c_str(), 0), 0) << Error(w);
  const double xyz[3] = {5000, 5000, 0};  // the header's box was wrong
  ASSERT_EQ(morlix_set_coordinates(w, xyz), 0);
  ASSERT_EQ(morlix_write_indexed_point(w), 0) << Error(w);
  // Closing still succeeds: leaving out the index is reported as a warning and the point file
  // stays valid.
  ASSERT_EQ(morlix_close_writer(w), 0) << Error(w);
  morlix_CHAR* warning;
  morlix_get_warning(w, &warning);
  EXPECT_STREQ(warning, "no spatial index is written: 1 points lie outside the header's bounding box");
  // The stale index must go as well, or a later reader would find it beside points it was not
  // built from.
  EXPECT_FALSE(morlix_test::FileExists(lax));
  morlix_destroy(w);
}

// The points, index aside, go out as they do without an index: an output
// that refuses bytes (here a file size limit) stops indexed writing at the
// same point, with the same message, as plain writing.
TEST(IndexQuery, RefusedOutputStopsIndexedWritingAsPlainWriting) {
  const std::vector<Xy> points = MakePoints(Layout::kOneLine, 100000);
  // Runs one write attempt and returns its result as text, so the indexed and plain runs can be
  // compared by a single string equality, including the number of the point that failed.
  const auto first_failure = [&points](bool index) {
    const std::string name = morlix_test::TempPath("refused.mrx");
    std::remove(name.c_str());
    morlix_POINTER w;
    morlix_create(&w);
    morlix_header_struct* h;
    morlix_get_header_pointer(w, &h);
    h->number_of_point_records = static_cast<morlix_U32>(points.size());
    h->min_x = 1000;
    h->max_x = 5000;
    h->min_y = 2000;
    h->max_y = 2150;
    EXPECT_EQ(morlix_create_spatial_index(w, index, 0), 0);
    EXPECT_EQ(morlix_open_writer(w, name.c_str(), 1), 0) << Error(w);
    rlimit unlimited;
    getrlimit(RLIMIT_FSIZE, &unlimited);
    rlimit limited = unlimited;
    // Only the soft limit is lowered, to 65536 bytes. The hard limit stays as it was, so the
    // process may raise the soft one again afterwards.
    limited.rlim_cur = 64 * 1024;
    // By default this signal ends the process when a write passes the limit. Ignoring it makes the
    // write fail with EFBIG instead, which the writer can report.
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string outcome = "no failure";
    for (size_t i = 0; i < points.size(); i++) {
      const double xyz[3] = {points[i].x, points[i].y, 0.0};
      morlix_set_coordinates(w, xyz);
      if ((index ? morlix_write_indexed_point(w) : morlix_write_point(w)) != 0) {
        // A further write is tried on the failed writer and its return value joins the text, so
        // the test also requires that writing stays refused.
        outcome = Error(w) + ", then " + std::to_string(index ? morlix_write_indexed_point(w) : morlix_write_point(w));
        break;
      }
    }
    // Limit and signal handling apply to the whole process. They are restored before the writer is
    // closed, so neither closing nor later tests run under the limit.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    signal(SIGXFSZ, handler);
    morlix_close_writer(w);
    morlix_destroy(w);
    return outcome;
  };
  const std::string plain = first_failure(false);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(plain.rfind("writing point ", 0), 0u) << plain;
  EXPECT_NE(plain.find("of 100000 total points (" + std::string(std::strerror(EFBIG)) + "), then 1"), std::string::npos)
      << plain;
  EXPECT_EQ(first_failure(true), plain);
}

TEST(IndexQuery, OptionsAndRefusals) {
  morlix_POINTER handle;
  morlix_create(&handle);
  // The last argument asks for appending the index, which is refused with 1 and a message even
  // before anything is opened.
  EXPECT_EQ(morlix_create_spatial_index(handle, 1, 1), 1);
  EXPECT_EQ(Error(handle), "appending of spatial index not (yet) supported in this version");
  morlix_BOOL flag;
  EXPECT_EQ(morlix_has_spatial_index(handle, &flag, nullptr), 1);
  EXPECT_EQ(Error(handle), "reader is not open");
  EXPECT_EQ(morlix_inside_rectangle(handle, 0, 0, 1, 1, &flag), 1);
  EXPECT_EQ(Error(handle), "reader is not open");

  const std::vector<Xy> points = MakePoints(Layout::kOneLine, 10);
  const std::string name = morlix_test::TempPath("ten.las");
  WriteFile(name, points, false, false);
  ASSERT_EQ(morlix_open_reader(handle, name.c_str(), &flag), 0);
  // Opening succeeded, but use of the index was not enabled first, so both calls are refused
  // although the reader is open. The handle is then closed and reused with the option set.
  EXPECT_EQ(morlix_has_spatial_index(handle, &flag, nullptr), 1);
  EXPECT_EQ(Error(handle), "exploiting of spatial indexing not enabled before opening reader");
  EXPECT_EQ(morlix_inside_rectangle(handle, 0, 0, 1, 1, &flag), 1);
  EXPECT_EQ(Error(handle), "exploiting of spatial indexing not enabled before opening reader");
  morlix_close_reader(handle);

  // Without an index the header's box decides emptiness; touching its edge
  // is not empty.
  morlix_exploit_spatial_index(handle, 1);
  ASSERT_EQ(morlix_open_reader(handle, name.c_str(), &flag), 0);
  morlix_header_struct* h;
  morlix_get_header_pointer(handle, &h);
  morlix_BOOL empty = 0;
  // The ten points span x from 1000 to 4600, so this rectangle starts exactly on the box's right
  // edge. The next one runs from 990 to 999, wholly to its left, and must be empty.
  ASSERT_EQ(morlix_inside_rectangle(handle, h->max_x, h->min_y, h->max_x + 5, h->max_y, &empty), 0);
  EXPECT_FALSE(empty);
  ASSERT_EQ(morlix_inside_rectangle(handle, h->min_x - 10, h->min_y, h->min_x - 1, h->max_y, &empty), 0);
  EXPECT_TRUE(empty);
  morlix_close_reader(handle);
  morlix_destroy(handle);
}

std::string Warning(morlix_POINTER handle) {
  morlix_CHAR* warning = nullptr;
  morlix_get_warning(handle, &warning);
  return warning;
}

using Bytes = std::vector<unsigned char>;

// Builds the value from its highest byte down, so the result does not depend on the machine's byte
// order: bytes 1, 2, 0, 0 give 2 * 256 + 1 = 513. Reading past the end throws through at().
uint32_t U32At(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; k--) value = value << 8 | bytes.at(at + k);
  return value;
}

void SetU32(Bytes& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; k++) bytes.at(at + k) = static_cast<unsigned char>(value >> (8 * k));
}

// Where the first cell of an index file starts: after "LASX", its version,
// the 44-byte quadtree section, and "LASV", version and cell count. A cell
// holds its number, run count and point count, then its runs.
constexpr size_t kFirstCell = 8 + 44 + 12;

// Moves the start of every run that begins below |shift| up by |shift|, so
// that no run reaches the first points.
Bytes WithFirstPointsInNoRun(Bytes index, uint32_t shift) {
  // The cell count is the last field before the first cell. It bounds the walk, since cells differ
  // in length and each must be passed to reach the next.
  const uint32_t cells = U32At(index, kFirstCell - 4);
  size_t at = kFirstCell;
  for (uint32_t cell = 0; cell < cells; cell++) {
    const uint32_t runs = U32At(index, at + 4);
    at += 12;
    for (uint32_t run = 0; run < runs; run++, at += 8) {
      const uint32_t start = U32At(index, at);
      // The new start is capped at the run's end so that the run stays well formed. With a shift
      // of 5, a run from 0 to 49 becomes 5 to 49, and one from 0 to 3 becomes 3 to 3. Point counts
      // are left alone, so the total still matches the file.
      if (start < shift) SetU32(index, at, std::min(start + shift, U32At(index, at + 4)));
    }
  }
  return index;
}

// An index written for another file, or damaged so that it still parses,
// would make queries miss points; it is not used, the warning says why, and
// queries read every point and find them all.
TEST(IndexQuery, AnIndexThatDoesNotFitTheFileIsNotUsed) {
  const std::vector<Xy> points = MakePoints(Layout::kOneLine, 3000);
  const std::string name = morlix_test::TempPath("misfit.mrx");
  const std::string lax = morlix_test::TempPath("misfit.lax");
  WriteFile(name, points, true, true);
  const Bytes own = morlix_test::ReadFile(lax);
  // The edits below need at least one whole cell with a run: 12 bytes of cell header and 8 bytes
  // of run.
  ASSERT_GT(own.size(), kFirstCell + 20);

  // The index of another file of these points, here cut or moved.
  auto index_of = [](std::vector<Xy> others) {
    // All calls share one scratch file, apart from misfit.mrx. Its index is read into memory
    // before the next call overwrites it.
    const std::string other = morlix_test::TempPath("misfit-other.las");
    WriteFile(other, others, false, true);
    return morlix_test::ReadFile(morlix_test::TempPath("misfit-other.lax"));
  };
  std::vector<Xy> moved = points;
  for (Xy& p : moved) p.x += 20000;
  Bytes count_damaged = own;
  // Offset 8 within a cell is its point count. Raising one cell's count by 1 brings the total to
  // 3001 while the runs still cover the right points.
  SetU32(count_damaged, kFirstCell + 8, U32At(own, kFirstCell + 8) + 1);

  // Each case is built to fail a different check, and reason is the part of the warning that
  // identifies it. The moved points keep the count of 3000, so only the bounding box can give them
  // away.
  struct Case {
    const char* what;
    Bytes index;
    const char* reason;
  } cases[] = {
      {"a file with fewer points", index_of({points.begin(), points.begin() + 1000}),
       "the index counts 1000 points, the file holds 3000"},
      {"a file with more points", index_of(MakePoints(Layout::kOneLine, 5000)), "reaches beyond the 3000 points"},
      {"a file elsewhere", index_of(moved), "the file's bounding box"},
      {"a damaged point count", count_damaged, "the index counts 3001 points, the file holds 3000"},
      {"damaged runs", WithFirstPointsInNoRun(own, 5), "point 0 lies in no interval of the index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    morlix_test::WriteFile(lax, c.index);
    morlix_POINTER handle;
    morlix_create(&handle);
    morlix_exploit_spatial_index(handle, 1);
    // The flag starts as 1, so the call itself has to clear it for the check below to pass.
    morlix_BOOL compressed, indexed = 1;
    // A misfitting index must not keep the file from opening; it only costs the use of the index.
    ASSERT_EQ(morlix_open_reader(handle, name.c_str(), &compressed), 0) << Error(handle);
    EXPECT_EQ(morlix_has_spatial_index(handle, &indexed, nullptr), 0);
    EXPECT_FALSE(indexed);
    const std::string warning = Warning(handle);
    EXPECT_EQ(warning.rfind("spatial index '" + lax + "' is not used: ", 0), 0u) << warning;
    EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
    morlix_close_reader(handle);
    morlix_destroy(handle);
    // The bad index is still in place here, so every reader opened by these queries has to reject
    // it again and fall back to reading the points.
    CheckQueries(name, points, false);
  }
}

}  // namespace

// Indexed writing checks a LAS 1.4 point's legacy flags and class against its
// extended ones as morlix_write_point does. Written as it stands, such a
// point would lose one of the two values, and which one would depend on its
// place in the chunk: the first point of a chunk is stored raw from the
// legacy fields, the others are coded from the LAS 1.4 fields.
TEST(IndexQuery, IndexedWritingRefusesDisagreeingFieldsAsPlainWriting) {
  struct Case {
    int synthetic, extended_flags, classification, extended_classification;
    const char* refusal;
  };
  const Case cases[] = {
      {1, 0x0, 0, 0, "legacy flags and extended flags are not identical"},
      {0, 0x0, 5, 6, "legacy classification 5 and extended classification 6 are not consistent"},
  };
  for (const Case& c : cases) {
    for (const bool compatible : {false, true}) {
      SCOPED_TRACE(std::string(c.refusal) + (compatible ? " in compatibility mode" : ""));
      const std::string name = morlix_test::TempPath("disagreeing.mrx");
      morlix_POINTER w;
      morlix_create(&w);
      morlix_header_struct* h;
      morlix_get_header_pointer(w, &h);
      h->version_minor = 4;
      h->header_size = h->offset_to_point_data = 375;
      h->max_x = h->max_y = 10;
      h->extended_number_of_point_records = 1;
      ASSERT_EQ(morlix_set_point_type_and_size(w, 6, 30), 0);
      ASSERT_EQ(morlix_create_spatial_index(w, 1, 0), 0);
      ASSERT_EQ(morlix_request_compatibility_mode(w, compatible), 0);
      ASSERT_EQ(morlix_open_writer(w, name.c_str(), 1), 0) << Error(w);
      morlix_point_struct* p;
      morlix_get_point_pointer(w, &p);
      p->extended_point_type = 1;
      p->synthetic_flag = static_cast<morlix_U8>(c.synthetic);
      p->extended_classification_flags = static_cast<morlix_U8>(c.extended_flags);
      p->classification = static_cast<morlix_U8>(c.classification);
      p->extended_classification = static_cast<morlix_U8>(c.extended_classification);
      EXPECT_EQ(morlix_write_indexed_point(w), 1);
      EXPECT_EQ(Error(w), c.refusal);
      // The writer takes the next point.
      p->synthetic_flag = 0;
      p->classification = p->extended_classification;
      EXPECT_EQ(morlix_write_indexed_point(w), 0) << Error(w);
      EXPECT_EQ(morlix_close_writer(w), 0) << Error(w);
      morlix_destroy(w);
    }
  }
}
