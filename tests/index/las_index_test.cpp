/*
 * Tests an index that maps the cells of a quadtree to runs of point indices, so that a rectangle
 * query reads only part of a file. Most tests build an index from a vector of points or craft its
 * bytes, pass those bytes through in-memory streams, and compare them or query the result. A query
 * picks the runs, then repeated advance calls move a fake reader from one selected point to the
 * next. The reader's position and the caller's current index must stay equal throughout. Other
 * tests cover file naming, error text, and the refusal of indexes that are damaged or belong to
 * another file.
 */
#include "index/las_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index/index_test_bytes.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/test_paths.h"

namespace morlix {
namespace {

using morlix_test::Bytes;
using morlix_test::CellRuns;

// A point has no stored index: its place in the vector is the index that Build hands to add_point.
struct Point {
  F64 x, y;
};

// Stands in for the point reader: checks that the index passes the index
// the next read would deliver and never seeks past the last point.
class FakeSeeker : public PointSeeker {
 public:
  explicit FakeSeeker(U32 number_of_points) : number_of_points_(number_of_points) {}
  bool seek(U32 current, U32 target) override {
    // EXPECT records a mismatch and carries on, so a wrong index fails the test without cutting
    // the read short.
    EXPECT_EQ(current, position);
    EXPECT_LT(target, number_of_points_);
    // Returning before position and seeks change leaves a failed seek without effect on the
    // reader, and uncounted.
    if (fail) return false;
    position = target;
    seeks++;
    return true;
  }
  // Index of the point the next read would deliver. Tests also set or advance it directly to
  // imitate reading.
  U32 position = 0;
  int seeks = 0;
  bool fail = false;

 private:
  U32 number_of_points_;
};

// Reads as the reading API does: advance, then one point, until advance
// says no run is left. Returns the indices of the points read.
std::vector<U32> ReadSelected(LASindex& index, FakeSeeker& reader, size_t limit) {
  // The limit is normally the number of points. A correct query cannot exceed it, while a runaway
  // one stops with limit + 1 entries.
  std::vector<U32> read;
  // Starting from the reader's position rather than 0 lets one reader serve several queries in a
  // row, as seek compares the two.
  I64 current = reader.position;
  while (index.advance(reader, current)) {
    EXPECT_EQ(current, static_cast<I64>(reader.position));
    read.push_back(static_cast<U32>(current));
    // Position and current step together, as reading a point would move both. If only one moved,
    // the check in the next seek would fail.
    reader.position++;
    current++;
    if (read.size() > limit) break;  // a run list that never ends
  }
  return read;
}

// Needs at least one point, because the bounds start from points[0]. The tree may round the bounds
// outward: kHandChecked spans 50 to 350, and with cells of 100 its box becomes 0 to 400.
std::unique_ptr<LASquadtree> QuadtreeOver(const std::vector<Point>& points, F32 cell_size) {
  F64 min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
  for (const Point& p : points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  auto tree = std::make_unique<LASquadtree>();
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_TRUE(tree->setup_from_bounds(min_x, max_x, min_y, max_y, cell_size));
  return tree;
}

// Four sibling cells with fewer than minimum_points between them are combined. A maximum_intervals
// of 0 leaves the runs alone, and a negative one allows that many runs per cell: -15 with 4 cells
// gives 60.
struct BuildParameters {
  F32 cell_size;
  I32 join_gap;
  U32 minimum_points;
  I32 maximum_intervals;
};

void Build(LASindex& index, const std::vector<Point>& points, const BuildParameters& b) {
  // The calls must come in this order: begin_build takes over the quadtree, the points follow in
  // ascending index order, and finish_build then combines cells and limits runs.
  index.begin_build(QuadtreeOver(points, b.cell_size), b.join_gap);
  for (U32 i = 0; i < points.size(); i++) index.add_point(points[i].x, points[i].y, i);
  index.finish_build(b.minimum_points, b.maximum_intervals, false);
}

Bytes WriteIndex(const LASindex& index) {
  ByteStreamOutArrayLE out;
  EXPECT_TRUE(index.write_stream(out));
  return morlix_test::Written(out);
}

// With the default of -1 the runs are not checked against a point count. With a count, a run
// reaching that index or beyond makes the read fail.
bool ReadIndex(LASindex& index, const Bytes& bytes, I64 number_of_points = -1) {
  ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
  return index.read_stream(in, number_of_points);
}

// Both ends are included, as in the runs of the index: Range(0, 5) has six entries.
std::vector<U32> Range(U32 first, U32 last) {
  std::vector<U32> range;
  for (U32 i = first; i <= last; i++) range.push_back(i);
  return range;
}

TEST(LASindexTest, IndexFileNameSitsBesideThePointFile) {
  // The case of the suffix does not simply follow the case of the name: TILE.BIN gets .lax, while
  // DATA.LAS/x gets .LAX although .LAS is part of its directory.
  const std::pair<const char*, const char*> cases[] = {
      {"a.las", "a.lax"},
      {"A.LAS", "A.LAX"},
      {"tile.mrx", "tile.lax"},
      {"TILE.MRX", "TILE.LAX"},
      {"points.xyz", "points.lax"},
      {"TILE.BIN", "TILE.lax"},
      {"Mixed.LAS.las", "Mixed.LAS.lax"},
      {"dir.las/points.xyz", "dir.las/points.lax"},
      // Without a three-character extension the suffix is appended rather
      // than overwriting the end of the name (or of a directory).
      {"points", "points.lax"},
      {"ab", "ab.lax"},
      {"a", "a.lax"},
      {"abc", "abc.lax"},
      {"dir/ab", "dir/ab.lax"},
      {"a/b.c/d", "a/b.c/d.lax"},
      {"DATA.LAS/x", "DATA.LAS/x.LAX"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LASindex::index_file_name(c.first), c.second) << c.first;
}

// Box 0..400 with 2 levels: finest cells 5 to 20 of 100 x 100.
const std::vector<Point> kHandChecked = {
    {50, 50},    // 0: cell 5 (column 0, row 0)
    {150, 50},   // 1: cell 6 (column 1, row 0)
    {50, 150},   // 2: cell 7 (column 0, row 1)
    {150, 150},  // 3: cell 8 (column 1, row 1)
    {350, 350},  // 4: cell 20 (column 3, row 3)
    {50, 50},    // 5: cell 5
    {250, 50},   // 6: cell 9 (column 2, row 0)
};

// Comparing whole files covers the quadtree header and the order of the cells as well as the runs.
// With a join gap of 1, combined cell 1 holds points 0 to 3 and 5. Index 5 follows 3 by 2, more
// than 1, so two runs remain until the interval limit joins them.
TEST(LASindexTest, HandCheckedCellsCombinedCellsAndJoinedRuns) {
  struct Case {
    const char* name;
    U32 minimum_points;
    I32 maximum_intervals;
    // Each entry gives the cell, the number of points added to it, and its runs as first and last
    // index. Joining runs does not change the count: the limited cell 1 keeps 5 points although
    // [0, 5] spans six indices.
    std::vector<CellRuns> cells;
  } cases[] = {
      // With a join gap of 1, cell 5 holds the runs [0, 0] and [5, 5].
      {"as added",
       0,
       0,
       {{5, 2, {{0, 0}, {5, 5}}},
        {6, 1, {{1, 1}}},
        {7, 1, {{2, 2}}},
        {8, 1, {{3, 3}}},
        {9, 1, {{6, 6}}},
        {20, 1, {{4, 4}}}}},
      // Cells 5 to 8 hold 5 < 10 points: they become their parent 1, with
      // runs joined across gaps of at most 1. Cells 9 and 20 lack siblings.
      {"combined", 10, 0, {{1, 5, {{0, 3}, {5, 5}}}, {9, 1, {{6, 6}}}, {20, 1, {{4, 4}}}}},
      // One run per cell on average: 3 runs for 3 cells.
      {"combined and limited", 10, -1, {{1, 5, {{0, 5}}}, {9, 1, {{6, 6}}}, {20, 1, {{4, 4}}}}},
      {"too many points to combine",
       5,
       0,
       {{5, 2, {{0, 0}, {5, 5}}},
        {6, 1, {{1, 1}}},
        {7, 1, {{2, 2}}},
        {8, 1, {{3, 3}}},
        {9, 1, {{6, 6}}},
        {20, 1, {{4, 4}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASindex index;
    Build(index, kHandChecked, {100.0f, 1, c.minimum_points, c.maximum_intervals});
    // The expected cell numbers hold only for two levels, so any other depth ends the test here.
    ASSERT_EQ(index.spatial()->levels(), 2u);
    EXPECT_EQ(WriteIndex(index), morlix_test::IndexFile(2, 0.0f, 400.0f, c.cells));
  }
}

TEST(LASindexTest, HandCheckedQueries) {
  LASindex built;
  Build(built, kHandChecked, {100.0f, 1, 10, -1});
  LASindex loaded;
  // A count of 7 allows indices up to 6, which is the last run of cell 9.
  ASSERT_TRUE(ReadIndex(loaded, WriteIndex(built), 7));
  struct Case {
    const char* name;
    F64 x0, y0, x1, y1;
    // These are the indices read, not the points inside the rectangle. The first query selects
    // cell 1, whose run [0, 5] brings in point 4 at (350, 350), and the query for cell 9 delivers
    // point 6 although its y of 50 is above the rectangle.
    std::vector<U32> read;
  } cases[] = {
      {"inside combined cell 1", 0, 0, 100, 100, Range(0, 5)},
      {"cell 20", 300, 300, 400, 400, {4}},
      {"cell 9", 250, 0, 260, 10, {6}},
      {"whole box joins all runs", 0, 0, 400, 400, Range(0, 6)},
      {"a cell the index does not hold", 200, 200, 300, 300, {}},
      {"outside the box", 500, 500, 600, 600, {}},
  };
  // Both indexes must answer alike, which shows that queries need nothing that writing and reading
  // would lose.
  for (LASindex* index : {&built, &loaded}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(index->query_rectangle(c.x0, c.y0, c.x1, c.y1), !c.read.empty());
      FakeSeeker reader(7);
      EXPECT_EQ(ReadSelected(*index, reader, 7), c.read);
      // Every successful case has one run. The seek is counted even when that run starts at 0,
      // where the reader already stands.
      EXPECT_EQ(reader.seeks, c.read.empty() ? 0 : 1);
    }
  }
  ASSERT_TRUE(loaded.query_rectangle(0, 0, 100, 100));
  // full() counts the points belonging to the selected cells, and total() the indices their runs
  // cover. Cell 1 holds 5 points, but its run [0, 5] covers 6 because point 4 belongs to another
  // cell.
  EXPECT_EQ(loaded.full(), 5u);
  EXPECT_EQ(loaded.total(), 6u);
}

// A crafted index: box 0..400, 2 levels.
const std::vector<CellRuns> kCrafted = {
    {5, 11, {{10, 20}}},     // column 0, row 0
    {6, 101, {{500, 600}}},  // column 1, row 0
    {8, 1, {{2000, 2000}}},  // column 1, row 1
    {20, 1, {{700, 700}}},   // column 3, row 3
};

TEST(LASindexTest, AdvanceSeeksOncePerJoinedRun) {
  LASindex index;
  ASSERT_TRUE(ReadIndex(index, morlix_test::IndexFile(2, 0, 400, kCrafted), 3000));
  // [10, 20] and [500, 600] are 480 apart: one run.
  ASSERT_TRUE(index.query_rectangle(0, 0, 200, 100));
  FakeSeeker reader(3000);
  // Indices 21 to 499 are in neither cell, yet they are read too, because the query bridges the
  // gap instead of seeking over it.
  EXPECT_EQ(ReadSelected(index, reader, 3000), Range(10, 600));
  EXPECT_EQ(reader.seeks, 1);

  // Single-point runs 1300 apart: each is sought, and the run ends at once.
  ASSERT_TRUE(index.query_rectangle(150, 150, 350, 350));
  // The same reader goes on from where the first query left it, so current must start there and
  // not at 0.
  I64 current = reader.position;
  ASSERT_TRUE(index.advance(reader, current));
  EXPECT_EQ(current, 700);
  EXPECT_FALSE(index.in_run());
  // Stands for reading point 700. Without this step the next advance would see a reader that had
  // not moved.
  reader.position++;
  current++;
  // The total of 3 is one seek for the joined run of the first query and one for each single-point
  // run here.
  EXPECT_EQ(ReadSelected(index, reader, 3000), (std::vector<U32>{2000}));
  EXPECT_EQ(reader.seeks, 3);
}

TEST(LASindexTest, AQueryThatFindsNothingDropsTheRunsOfTheLastOne) {
  LASindex index;
  ASSERT_TRUE(ReadIndex(index, morlix_test::IndexFile(2, 0, 400, kCrafted), 3000));
  FakeSeeker reader(3000);
  I64 current = 0;
  EXPECT_FALSE(index.advance(reader, current));  // no query yet
  ASSERT_TRUE(index.query_rectangle(0, 0, 200, 100));
  // Leaves the query at the start of the run [10, 600], so the next query has an unfinished run to
  // drop.
  ASSERT_TRUE(index.advance(reader, current));
  EXPECT_TRUE(index.in_run());
  EXPECT_FALSE(index.query_rectangle(250, 50, 260, 60));  // cell 9 is not held
  EXPECT_EQ(ReadSelected(index, reader, 3000), std::vector<U32>{});
  EXPECT_FALSE(index.query_rectangle(-50, 0, -10, 10));  // outside the box
  EXPECT_EQ(index.query_cell_count(), 0u);
  EXPECT_EQ(ReadSelected(index, reader, 3000), std::vector<U32>{});
}

TEST(LASindexTest, AFailedSeekEndsTheQuery) {
  LASindex index;
  ASSERT_TRUE(ReadIndex(index, morlix_test::IndexFile(2, 0, 400, kCrafted), 3000));
  ASSERT_TRUE(index.query_rectangle(0, 0, 200, 100));
  FakeSeeker reader(3000);
  reader.fail = true;
  I64 current = 0;
  // advance also returns false when the runs are used up. Only seek_failed() tells the two endings
  // apart, and current keeps its old value.
  EXPECT_FALSE(index.advance(reader, current));
  EXPECT_TRUE(index.seek_failed());
  EXPECT_FALSE(index.in_run());
  EXPECT_EQ(current, 0);
}

TEST(LASindexTest, LoadsTheOlderQuadtreeLayout) {
  // Here the level count follows the LASS header directly and the bounds start at byte 28, where
  // the layout used by the other tests has them at byte 36. The caller passes only the bytes, so
  // the loader itself must recognise the layout.
  const Bytes old = morlix_test::ByteBuilder()
                        .text("LASX")
                        .u32(0)
                        .text("LASS")
                        .u32(0)
                        .u32(2)
                        .u32(0)
                        .u32(0)
                        .f32(0)
                        .f32(400)
                        .f32(0)
                        .f32(400)
                        .append(morlix_test::IntervalSection(kCrafted))
                        .bytes();
  LASindex index;
  ASSERT_TRUE(ReadIndex(index, old, 3000));
  ASSERT_TRUE(index.query_rectangle(300, 300, 400, 400));
  FakeSeeker reader(3000);
  EXPECT_EQ(ReadSelected(index, reader, 3000), (std::vector<U32>{700}));
}

// Four siblings can be combined only if all of them hold points. The first 16 points therefore sit
// at the centres of the 16 finest cells, and 1000 points stay below the minimum of 100000 at each
// level up to cell 0.
TEST(LASindexTest, EveryFinestCellFilledCombinesIntoTheRoot) {
  std::vector<Point> points;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(0, 399.99);
  for (int i = 0; i < 16; i++) points.push_back({i % 4 * 100.0 + 50, i / 4 * 100.0 + 50});
  for (int i = 16; i < 1000; i++) points.push_back({coordinate(random), coordinate(random)});
  // Shuffling scatters the indices over the cells. The expected file does not depend on the order,
  // since the root holds all of 0 to 999 either way.
  std::shuffle(points.begin(), points.end(), random);
  LASindex index;
  Build(index, points, {100.0f, 1000, 100000, -20});
  EXPECT_EQ(WriteIndex(index), morlix_test::IndexFile(2, 0.0f, 400.0f, {{0, 1000, {{0, 999}}}}));
}

TEST(LASindexTest, NegativeMaximumIntervalsAllowsSoManyRunsPerCell) {
  // Three cells taking turns, with a join gap of 0: 100 runs each.
  std::vector<Point> points;
  // Each cell gets every third index, so with a join gap of 0 no two of its points share a run.
  // The point at (350, 350) widens the box to 400 and adds a fourth cell, which makes 301 runs
  // before the limit.
  for (int i = 0; i < 300; i++) points.push_back({i % 3 * 100.0 + 50, 50});
  points.push_back({350, 350});
  LASindex index;
  Build(index, points, {100.0f, 0, 0, -15});
  LASinterval& interval = *index.interval();
  ASSERT_EQ(interval.cell_count(), 4u);
  U32 runs = 0;
  // The walk is nested: start_cell_walk resets it, next_cell selects a cell, and next_run then
  // goes through the runs of that cell.
  interval.start_cell_walk();
  // Bounded, so that a walk that never ends fails instead of hanging.
  for (U32 cells = 0; cells < 100 && interval.next_cell(); cells++) {
    while (runs < 1000 && interval.next_run()) runs++;
  }
  // The limit is 15 runs for each of 4 cells, and the 301 runs are joined down to exactly that
  // total.
  EXPECT_EQ(runs, 60u);
}

TEST(LASindexTest, VerboseFinishReportsEachStep) {
  LASindex index;
  // Spelled out instead of calling Build, which always finishes without the verbose flag.
  index.begin_build(QuadtreeOver(kHandChecked, 100.0f), 1);
  for (U32 i = 0; i < kHandChecked.size(); i++) {
    index.add_point(kHandChecked[i].x, kHandChecked[i].y, i);
  }
  testing::internal::CaptureStderr();
  index.finish_build(10, -1, true);
  // After combining, cell 1 has two runs and cells 9 and 20 one each. One run per cell allows 3,
  // so [0, 3] and [5, 5] are joined over the single missing index 4, the gap of 1 in the report.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "before complete 10 -1\n"
            "after minimum_points 10\n"
            "largest interval gap increased to 1\n"
            "after maximum_intervals 3\n");
}

TEST(LASindexTest, CountsPointsOutsideTheQuadtreeBox) {
  LASindex index;
  EXPECT_FALSE(index.add_point(1, 1, 0));  // not building
  index.begin_build(QuadtreeOver(kHandChecked, 100.0f), 1000);
  // The box is 0 to 400, not the 50 to 350 of the points, and its upper edge counts as inside.
  // Only the next two points are outside.
  index.add_point(400, 400, 0);  // on the box's edge
  index.add_point(1000, 50, 1);
  index.add_point(50, -0.5, 2);
  EXPECT_EQ(index.points_outside(), 2u);
}

// Layouts of points in the order a scanner might deliver them.
std::vector<Point> OneLine(int n) {
  std::vector<Point> points;
  for (int i = 0; i < n; i++) points.push_back({i * 1.7, 100 + i * 0.6});
  return points;
}

std::vector<Point> InterleavedLines(int n) {
  std::vector<Point> points;
  for (int i = 0; i < n; i++) {
    const int line = i % 3;
    const int step = i / 3;
    points.push_back({line * 40.0 + step * 2.5, 1000.0 - step * 2.0 + line * 300.0});
  }
  return points;
}

// One point in six is spread over 3000 x 3000 and the rest crowd into a 30 x 30 patch, so nearly
// empty cells and very full ones occur in the same index.
std::vector<Point> SparseAndDense(int n) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> wide(0, 3000), narrow(1200, 1230);
  std::vector<Point> points;
  for (int i = 0; i < n; i++) {
    if (i % 6 == 0)
      points.push_back({wide(random), wide(random)});
    else
      points.push_back({narrow(random), narrow(random)});
  }
  return points;
}

// Neighbouring indices land in unrelated cells, and the negative coordinates test a box that lies
// away from the origin.
std::vector<Point> Scattered(int n) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> x(-500, 700), y(-2000, -1500);
  std::vector<Point> points;
  for (int i = 0; i < n; i++) points.push_back({x(random), y(random)});
  return points;
}

struct Layout {
  const char* name;
  std::function<std::vector<Point>(int)> make;
};

const Layout kLayouts[] = {{"one line", OneLine},
                           {"interleaved lines", InterleavedLines},
                           {"sparse and dense", SparseAndDense},
                           {"scattered", Scattered}};

const BuildParameters kParameters[] = {
    {10.0f, 1000, 0, 0},          // finest cells only, runs as added
    {10.0f, 5, 50, -2},           // sparse cells combined, two runs per cell
    {100.0f, 1000, 100000, -20},  // what the writer uses
    {5.0f, 0, 20, 3},             // runs limited far below the cell count
};

// Compares each query with a plain scan over all points. The index may deliver extra points, but
// must not miss one inside the rectangle or deliver an index twice. The fixed seeds repeat the
// same queries for every layout and parameter set.
TEST(LASindexTest, QueriesReadEveryPointInsideTheRectangle) {
  const int n = 3000;
  for (const Layout& layout : kLayouts) {
    const std::vector<Point> points = layout.make(n);
    F64 min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (const Point& p : points) {
      min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    for (const BuildParameters& parameters : kParameters) {
      SCOPED_TRACE(std::string(layout.name) + ", cell size " + std::to_string(parameters.cell_size) +
                   ", minimum points " + std::to_string(parameters.minimum_points));
      LASindex built;
      Build(built, points, parameters);
      ASSERT_EQ(built.points_outside(), 0u);
      LASindex index;
      ASSERT_TRUE(ReadIndex(index, WriteIndex(built), n));

      std::mt19937 random(17);
      // The margin of 50 lets some rectangles start outside the points' extent, so partial
      // overlaps and complete misses occur too.
      std::uniform_real_distribution<double> fx(min_x - 50, max_x + 50), fy(min_y - 50, max_y + 50);
      std::uniform_real_distribution<double> size(0, 1);
      size_t read_in_small_queries = 0;
      for (int q = 0; q < 150; q++) {
        const double x0 = fx(random), y0 = fy(random);
        // Takes turns between small, medium and large rectangles, which gives 50 of each in 150
        // queries.
        const double scale = q % 3 == 0 ? 0.02 : q % 3 == 1 ? 0.2 : 1.0;
        const double x1 = x0 + size(random) * (max_x - min_x) * scale;
        const double y1 = y0 + size(random) * (max_y - min_y) * scale;
        std::vector<U32> inside;
        for (U32 i = 0; i < points.size(); i++) {
          // The lower edges belong to the rectangle and the upper ones do not, so a point exactly
          // on x1 or y1 is not demanded of the index.
          if (x0 <= points[i].x && points[i].x < x1 && y0 <= points[i].y && points[i].y < y1) {
            inside.push_back(i);
          }
        }
        const bool found = index.query_rectangle(x0, y0, x1, y1);
        // The reverse is not required: a query may succeed with no point inside, since cells reach
        // beyond the rectangle.
        if (!inside.empty()) {
          ASSERT_TRUE(found) << x0 << " " << y0 << " " << x1 << " " << y1;
        }
        FakeSeeker reader(n);
        // Starting at varying places makes advance seek backwards as well as forwards.
        reader.position = static_cast<U32>(q * 7 % n);  // wherever the last query left it
        const std::vector<U32> read = ReadSelected(index, reader, n);
        if (!found) {
          EXPECT_TRUE(read.empty());
        }
        // Finds the first neighbouring pair that does not increase, so repeated indices count as
        // errors too. std::includes below also relies on this order.
        ASSERT_TRUE(std::adjacent_find(read.begin(), read.end(), std::greater_equal<U32>()) == read.end())
            << "not strictly ascending";
        ASSERT_TRUE(std::includes(read.begin(), read.end(), inside.begin(), inside.end()))
            << x0 << " " << y0 << " " << x1 << " " << y1;
        if (scale < 0.1) read_in_small_queries += read.size();
      }
      // The index is worth having: small rectangles read few points.
      if (parameters.minimum_points == 0) {
        // 50 small queries over 3000 points may read 37500 points in all, a quarter of the file
        // per query on average. Only the parameters without combining are held to this, as
        // combined cells can cover far more than a small rectangle.
        EXPECT_LT(read_in_small_queries, 50u * n / 4);
      }
    }
  }
}

TEST(LASindexTest, WrittenIndexIsTheSameFromRunToRunAndSurvivesARoundTrip) {
  const std::vector<Point> points = SparseAndDense(5000);
  const BuildParameters parameters = {10.0f, 5, 50, -2};
  LASindex first, second;
  Build(first, points, parameters);
  Build(second, points, parameters);
  const Bytes bytes = WriteIndex(first);
  EXPECT_EQ(WriteIndex(second), bytes);

  // save_for takes the name of the point file and derives the index name itself, so .las and .mrx
  // both lead to a .lax file.
  ASSERT_TRUE(first.save_for(morlix_test::TempPath("run1.las").c_str()));
  ASSERT_TRUE(second.save_for(morlix_test::TempPath("run2.mrx").c_str()));
  EXPECT_EQ(morlix_test::ReadFile(morlix_test::TempPath("run1.lax")), bytes);
  EXPECT_EQ(morlix_test::ReadFile(morlix_test::TempPath("run2.lax")), bytes);

  LASindex loaded;
  ASSERT_TRUE(loaded.load_for(morlix_test::TempPath("run1.las").c_str(), 5000));
  // Writing the loaded index again gives the same bytes, so loading keeps everything that is
  // written.
  EXPECT_EQ(WriteIndex(loaded), bytes);
}

TEST(LASindexTest, LoadAndSaveUseTheIndexFileName) {
  LASindex built;
  Build(built, kHandChecked, {100.0f, 1, 10, -1});
  ASSERT_TRUE(built.save_for(morlix_test::TempPath("TILE.LAS").c_str()));
  EXPECT_TRUE(morlix_test::FileExists(morlix_test::TempPath("TILE.LAX")));
  LASindex loaded;
  EXPECT_TRUE(loaded.load_for(morlix_test::TempPath("TILE.LAS").c_str()));
  EXPECT_TRUE(loaded.has_index());

  testing::internal::CaptureStderr();
  LASindex missing;
  EXPECT_FALSE(missing.load_for(morlix_test::TempPath("none.las").c_str()));
  EXPECT_FALSE(missing.load_for(nullptr));
  EXPECT_FALSE(missing.load_for(""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a missing index is not an error
  EXPECT_FALSE(missing.has_index());

  const std::string nowhere = morlix_test::TempPath("no/such/dir/x.las");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(built.save_for(nowhere.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR (LASindex): cannot open file '" + LASindex::index_file_name(nowhere) + "' for write\n");

  const std::string corrupt = morlix_test::TempPath("corrupt.las");
  // The signature is complete, but only one of the four version bytes follows, so reading fails at
  // the version.
  morlix_test::WriteFile(morlix_test::TempPath("corrupt.lax"), {'L', 'A', 'S', 'X', 0});
  testing::internal::CaptureStderr();
  // This object still holds the index of TILE.LAS. The failed load must discard it, or later
  // queries would answer for the wrong file.
  EXPECT_FALSE(loaded.load_for(corrupt.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR (LASindex): reading version\nERROR (LASindex): cannot read '" +
                morlix_test::TempPath("corrupt.lax") + "'\n");
  EXPECT_FALSE(loaded.has_index());
  EXPECT_FALSE(loaded.query_rectangle(0, 0, 400, 400));
}

TEST(LASindexTest, WriteFailuresNameTheStep) {
  LASindex index;
  Build(index, kHandChecked, {100.0f, 1, 10, -1});
  // Each number is how many bytes the stream accepts before it fails. The interval section starts
  // at 52, after 36 bytes of headers and four bounds of 4 bytes. Errors from nested parts are
  // printed before those of the index.
  const std::pair<size_t, const char*> cases[] = {
      {0, "ERROR (LASindex): writing signature\n"},
      {4, "ERROR (LASindex): writing version\n"},
      {8,
       "ERROR (LASquadtree): writing LASspatial signature\n"
       "ERROR (LASindex): cannot write LASspatial (LASquadtree)\n"},
      {52, "ERROR (LASinterval): writing signature\nERROR (LASindex): writing LASinterval\n"},
  };
  for (const auto& c : cases) {
    morlix_test::LimitedStreamOut out(c.first);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.write_stream(out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.second);
  }
  LASindex empty;
  ByteStreamOutArrayLE out;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(empty.write_stream(out));
  // Ends the capture and drops the text, as only the return value matters here.
  testing::internal::GetCapturedStderr();
}

// Two levels give 1 + 4 + 16 cells, numbered 0 to 20, so 21 is the first that does not fit. A
// count of 2000 ends at index 1999, which makes the run [2000, 2000] one too far.
TEST(LASindexTest, RejectsIndexFilesThatDoNotFitTheQuadtreeOrThePoints) {
  struct Case {
    const char* name;
    Bytes bytes;
    I64 number_of_points;
    const char* message;  // last line
  } cases[] = {
      {"wrong signature", morlix_test::ByteBuilder().text("LASF").u32(0).bytes(), -1,
       "ERROR (LASindex): wrong signature LASF instead of 'LASX'\n"},
      {"cell beyond the levels", morlix_test::IndexFile(2, 0, 400, {{21, 1, {{0, 0}}}}), -1,
       "ERROR (LASindex): cell 21 does not fit a quadtree of 2 levels\n"},
      {"negative cell", morlix_test::IndexFile(2, 0, 400, {{-1, 1, {{0, 0}}}}), -1,
       "ERROR (LASindex): cell -1 does not fit a quadtree of 2 levels\n"},
      {"run past the last point", morlix_test::IndexFile(2, 0, 400, kCrafted), 2000,
       "ERROR (LASindex): interval [2000, 2000] of cell 8 reaches beyond the 2000 points\n"},
      {"bad quadtree", morlix_test::ByteBuilder().text("LASX").u32(0).text("LASS").u32(3).bytes(), -1,
       "ERROR (LASindex): cannot read LASspatial (LASquadtree)\n"},
      {"bad runs",
       morlix_test::ByteBuilder()
           .text("LASX")
           .u32(0)
           .append(morlix_test::QuadtreeSection(2, 0, 400))
           .text("LASV")
           .bytes(),
       -1, "ERROR (LASindex): reading LASinterval\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASindex index;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadIndex(index, c.bytes, c.number_of_points));
    const std::string message = testing::internal::GetCapturedStderr();
    // Checked first because the subtraction below is unsigned and would wrap if the message were
    // shorter. Only the end is compared, since nested parts may print their own errors earlier.
    ASSERT_GE(message.size(), std::string(c.message).size());
    EXPECT_EQ(message.substr(message.size() - std::string(c.message).size()), c.message);
    EXPECT_FALSE(index.has_index());
  }
  LASindex index;
  // The same bytes load once the count is 2001, which places the limit exactly at the last index.
  EXPECT_TRUE(ReadIndex(index, morlix_test::IndexFile(2, 0, 400, kCrafted), 2001));
}

// An index stored beside a file it was not written for, or damaged so that
// it still parses, must not be used: queries would miss points.
TEST(LASindexTest, FitsOnlyTheFileWhosePointsItIndexes) {
  // Box 0..400 with 2 levels; cells 5 (0..100 x 0..100) and 20 (300..400 x
  // 300..400) hold 5 points between them.
  const std::vector<CellRuns> cells = {{5, 3, {{0, 2}}}, {20, 2, {{3, 4}}}};
  // The point count, then the smallest and largest x, then the smallest and largest y.
  const LASindexedFile file = {5, 10.0, 390.0, 10.0, 390.0};
  struct Case {
    const char* what;
    std::vector<CellRuns> cells;
    // The file's box may reach past the index's by less than a cell: with cells of 100, -99 to 499
    // is accepted around 0 to 400. It must also touch every cell held, and y from 90 to 310 just
    // reaches cells 5 and 20.
    LASindexedFile file;
    const char* refusal;  // empty: fits
  } cases[] = {
      {"the file it indexes", cells, file, ""},
      {"a file with more points", cells, {6, 10.0, 390.0, 10.0, 390.0}, "the index counts 5 points, the file holds 6"},
      {"a point in no run", {{5, 3, {{0, 1}}}, {20, 2, {{3, 4}}}}, file, "point 2 lies in no interval of the index"},
      {"runs short of the last point", {{5, 3, {{0, 2}}}, {20, 2, {{3, 3}}}}, file,
       "point 4 lies in no interval of the index"},
      {"a last run one past the last point", {{5, 3, {{0, 2}}}, {20, 2, {{3, 5}}}}, file,
       "interval [3, 5] reaches beyond the 5 points"},
      {"a file elsewhere", cells, {5, 1010.0, 1390.0, 10.0, 390.0},
       "the file's bounding box [1010, 1390] x [10, 390] reaches outside the index's [0, 400] x [0, 400]"},
      {"a cell away from the file's box", cells, {5, 10.0, 90.0, 10.0, 90.0},
       "cell 20 of the index lies outside the file's bounding box"},
      {"a box within one cell of the index's", cells, {5, -99.0, 499.0, 90.0, 310.0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LASindex index;
    // Read without a point count to check the runs against: fits() judges.
    ASSERT_TRUE(ReadIndex(index, morlix_test::IndexFile(2, 0, 400, c.cells)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(index.fits(c.file), *c.refusal == '\0');
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(index.refusal(), c.refusal);
    // The reason kept in refusal() is the one printed, with only the prefix and line end added.
    EXPECT_EQ(printed, *c.refusal == '\0' ? "" : std::string("ERROR (LASindex): ") + c.refusal + "\n");
  }
}

// A bound that is not finite makes every middle line infinite or NaN: no
// cell would hold any point, and every query, the whole extent included,
// would find nothing.
TEST(LASindexTest, RefusesAQuadtreeBoxThatIsNotFinite) {
  const std::vector<CellRuns> cells = {{5, 3, {{0, 2}}}, {20, 2, {{3, 4}}}};
  const LASindexedFile file = {5, 10.0, 390.0, 10.0, 390.0};
  constexpr size_t kFirstBound = 36;  // after the signatures, versions, levels and the two unused fields
  const char* const names[] = {"min_x", "max_x", "min_y", "max_y"};
  for (size_t bound = 0; bound < 4; bound++) {
    for (const F32 value : {std::numeric_limits<F32>::infinity(), -std::numeric_limits<F32>::infinity(),
                            std::numeric_limits<F32>::quiet_NaN()}) {
      SCOPED_TRACE(std::string(names[bound]) + " " + std::to_string(value));
      Bytes bytes = morlix_test::IndexFile(2, 0, 400, cells);
      // Overwrites a single bound and leaves the other three valid, at byte 36, 40, 44 or 48.
      std::memcpy(&bytes[kFirstBound + 4 * bound], &value, 4);
      LASindex index;
      // Loading does not look at the bounds, so the refusal has to come from fits().
      ASSERT_TRUE(ReadIndex(index, bytes, file.number_of_points));
      testing::internal::CaptureStderr();
      EXPECT_FALSE(index.fits(file));
      testing::internal::GetCapturedStderr();
      const std::string refusal = index.refusal();
      // rfind limited to position 0 tests whether the text starts with this prefix. How the
      // infinite or NaN value itself is printed is left open.
      EXPECT_EQ(refusal.rfind("the index's bounding box [", 0), 0u) << refusal;
      EXPECT_NE(refusal.find("] is not finite"), std::string::npos) << refusal;
    }
  }
}

// Ignores what the queries return. The checks are in FakeSeeker, which refuses targets past the
// last point, and in the limit that stops an endless run list. It is also called on indexes that
// failed to load.
void ExerciseQueries(LASindex& index, U32 number_of_points) {
  const F64 rectangles[][4] = {{0, 0, 400, 400}, {0, 0, 100, 100}, {150, 150, 350, 350}, {-1e9, -1e9, 1e9, 1e9}};
  for (const auto& r : rectangles) {
    index.query_rectangle(r[0], r[1], r[2], r[3]);
    FakeSeeker reader(number_of_points);
    ReadSelected(index, reader, number_of_points);
  }
}

TEST(LASindexTest, TruncatedOrDamagedIndexFilesFailCleanly) {
  LASindex built;
  // Nothing is combined or limited here, so the file has six cells and seven runs, and therefore
  // more fields to damage.
  Build(built, kHandChecked, {100.0f, 1, 0, 0});
  const Bytes good = WriteIndex(built);
  // Tries every proper prefix, from no bytes at all to one byte short of the whole file.
  for (size_t length = 0; length < good.size(); length++) {
    LASindex index;
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(length));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadIndex(index, cut, 7)) << length;
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(index.has_index());
    ExerciseQueries(index, 7);
  }
  // Whatever a damaged byte makes of the file, loading either fails or gives
  // an index whose runs stay below the last point.
  int loaded = 0;
  for (size_t i = 0; i < good.size(); i++) {
    // Inverts the whole byte, or only its lowest, its highest or one middle bit. XOR with a
    // nonzero value always changes the byte, so no round tests the undamaged file.
    for (unsigned char flip : {0xFF, 0x01, 0x80, 0x10}) {
      Bytes damaged = good;
      damaged[i] ^= flip;
      LASindex index;
      testing::internal::CaptureStderr();
      if (ReadIndex(index, damaged, 7)) {
        loaded++;
        ExerciseQueries(index, 7);
      }
      // The capture must end in every round, whether loading worked or not, because GoogleTest
      // allows only one stderr capture at a time.
      testing::internal::GetCapturedStderr();
    }
  }
  EXPECT_GT(loaded, 0);  // damage to ignored fields and bounds still loads
}

}  // namespace
}  // namespace morlix
