/*
 * Tests LASinterval, which keeps runs of point indices per cell. Records come from add_point or
 * from section bytes; select_cell or next_cell then picks a cell, and next_run steps through its
 * runs. Further tests join collected cells for a query, replace sibling cells by one, and lower
 * the number of runs by closing gaps. Results are compared as lists of runs or as written bytes,
 * and the last tests cover refused input and failing writes.
 */
#include "index/las_interval.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "index/index_test_bytes.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using morlix_test::Bytes;
using morlix_test::CellRuns;
using Runs = std::vector<std::pair<U32, U32>>;

// Far more runs or cells than any test builds: a walk that gets there
// never ends.
constexpr size_t kWalkLimit = 100000;

// Uses up the walk over the current cell; to see the runs again, select the cell first. start()
// and end() are read only after next_run() has returned true.
Runs RunsOfCurrent(LASinterval& interval) {
  Runs runs;
  while (runs.size() < kWalkLimit && interval.next_run()) runs.emplace_back(interval.start(), interval.end());
  return runs;
}

// An empty result means that the cell is not held, as a record without runs is refused on reading.
Runs RunsOf(LASinterval& interval, I32 cell) {
  if (!interval.select_cell(cell)) return {};
  return RunsOfCurrent(interval);
}

// A run [start, end] of |cell| made of its two end points (end - start must
// not exceed the join gap).
void AddRun(LASinterval& interval, I32 cell, U32 start, U32 end) {
  // Only the end points are added, so full() grows by 2 at most while total() grows by the whole
  // length: [0, 5] counts 2 and 6.
  interval.add_point(start, cell);
  if (end != start) interval.add_point(end, cell);
}

bool ReadSection(LASinterval& interval, const Bytes& bytes) {
  ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
  return interval.read_section(in);
}

Bytes WriteSection(const LASinterval& interval) {
  ByteStreamOutArrayLE out;
  EXPECT_TRUE(interval.write_section(out));
  return morlix_test::Written(out);
}

// add_point() returns true when it starts a run and false when it extends one. The distance runs
// from the end of the cell's last run to the new index, and a distance equal to the join gap still
// extends.
TEST(LASintervalTest, PointsExtendTheLastRunUpToTheJoinGap) {
  LASinterval interval(1000);
  const I32 a = 7, b = 8;
  EXPECT_TRUE(interval.add_point(0, a));
  EXPECT_TRUE(interval.add_point(1, b));
  // Points of another cell in between neither end nor lengthen the run of cell a.
  for (U32 p = 2; p < 1000; p++) EXPECT_FALSE(interval.add_point(p, b));
  EXPECT_FALSE(interval.add_point(1000, a));  // 1000 after the run's end
  ASSERT_TRUE(interval.select_cell(a));
  EXPECT_EQ(interval.full(), 2u);
  EXPECT_EQ(interval.total(), 1001u);
  EXPECT_EQ(RunsOfCurrent(interval), (Runs{{0, 1000}}));

  // The index 2001 adds a run of one, so total() goes from 1001 to 1002.
  EXPECT_TRUE(interval.add_point(2001, a));  // 1001 after: a new run
  ASSERT_TRUE(interval.select_cell(a));
  EXPECT_EQ(interval.full(), 3u);
  EXPECT_EQ(interval.total(), 1002u);
  EXPECT_EQ(RunsOfCurrent(interval), (Runs{{0, 1000}, {2001, 2001}}));

  // Only the last run is looked at: 5 lies inside [0, 1000] but still becomes a run of its own,
  // and the runs stay in the order added.
  EXPECT_TRUE(interval.add_point(5, a));  // below the run's end: a new run
  EXPECT_EQ(RunsOf(interval, a), (Runs{{0, 1000}, {2001, 2001}, {5, 5}}));
  EXPECT_EQ(interval.cell_count(), 2u);
}

// Cells are added as 30, -4, 12 and come back in signed order. The second round has no reset in
// between: once next_cell() has returned false, the next call starts from the first cell.
TEST(LASintervalTest, CellWalkGoesByCellNumberAndStartsOver) {
  LASinterval interval(10);
  AddRun(interval, 30, 0, 0);
  AddRun(interval, -4, 1, 1);
  AddRun(interval, 12, 2, 2);
  for (int round = 0; round < 2; round++) {
    std::vector<I32> cells;
    while (cells.size() < kWalkLimit && interval.next_cell()) {
      cells.push_back(interval.cell_index());
      EXPECT_EQ(RunsOfCurrent(interval).size(), 1u);
    }
    EXPECT_EQ(cells, (std::vector<I32>{-4, 12, 30}));
  }
  // After a failed selection there is no current cell, so there are no runs to walk and nothing to
  // collect.
  EXPECT_FALSE(interval.select_cell(99));
  EXPECT_FALSE(interval.next_run());
  EXPECT_FALSE(interval.collect_selected_cell());
}

TEST(LASintervalTest, JoinCollectedMergesRunsOfAllCells) {
  // The runs of all collected cells are sorted and joined across up to 1000 indices. In the first
  // case 20 - 10 joins, 5000 - 30 does not, and the total is 31 + 11 = 42.
  struct Case {
    const char* name;
    std::vector<CellRuns> cells;
    Runs joined;
    U32 total;
  } cases[] = {
      {"gap within the join gap", {{1, 4, {{0, 10}, {5000, 5010}}}, {2, 2, {{20, 30}}}}, {{0, 30}, {5000, 5010}}, 42},
      {"run inside the previous one", {{1, 2, {{0, 100}}}, {2, 2, {{50, 60}}}}, {{0, 100}}, 101},
      {"overlap extends", {{1, 2, {{0, 100}}}, {2, 2, {{50, 160}}}}, {{0, 160}}, 161},
      {"gap of 1001 stays", {{1, 1, {{0, 0}}}, {2, 1, {{1001, 1001}}}}, {{0, 0}, {1001, 1001}}, 2},
      // A 32-bit signed distance would wrap here and lose the second run.
      {"indices beyond 2^31",
       {{1, 1, {{0, 10}}}, {2, 1, {{0x90000000u, 0x90000010u}}}},
       {{0, 10}, {0x90000000u, 0x90000010u}},
       28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASinterval interval(1000);
    ASSERT_TRUE(ReadSection(interval, morlix_test::IntervalSection(c.cells)));
    for (const CellRuns& cell : c.cells) {
      ASSERT_TRUE(interval.select_cell(cell.cell));
      ASSERT_TRUE(interval.collect_selected_cell());
      // Collecting a cell again succeeds but must not add it twice, or full() below would exceed
      // the sum over the cells.
      ASSERT_TRUE(interval.collect_selected_cell());  // once only
    }
    ASSERT_TRUE(interval.join_collected(false));
    // full() adds up the cells' point counts even where their runs overlap, while total() is
    // measured on the joined runs.
    U32 full = 0;
    for (const CellRuns& cell : c.cells) full += cell.full;
    EXPECT_EQ(interval.full(), full);
    EXPECT_EQ(interval.total(), c.total);
    EXPECT_EQ(RunsOfCurrent(interval), c.joined);
    // The sources are untouched.
    for (const CellRuns& cell : c.cells) EXPECT_EQ(RunsOf(interval, cell.cell), cell.runs);
  }
}

// A join over one cell yields that cell's own runs, so a later join must not alter or release
// them.
TEST(LASintervalTest, JoinOfASingleCellKeepsThatCell) {
  LASinterval interval(1000);
  ASSERT_TRUE(ReadSection(interval, morlix_test::IntervalSection({{3, 2, {{0, 1}, {5000, 5001}}}, {4, 1, {{9, 9}}}})));
  EXPECT_FALSE(interval.join_collected(false));  // nothing collected
  ASSERT_TRUE(interval.collect_cell(3, false));
  ASSERT_TRUE(interval.join_collected(false));
  EXPECT_EQ(RunsOfCurrent(interval), (Runs{{0, 1}, {5000, 5001}}));
  interval.clear_collected();
  // Cell 4 is collected first, yet the result starts with the run of cell 3. [0, 1] and [9, 9]
  // join to [0, 9], and [5000, 5001] stays apart.
  ASSERT_TRUE(interval.collect_cell(4, false));
  ASSERT_TRUE(interval.collect_cell(3, false));
  ASSERT_TRUE(interval.join_collected(false));  // frees nothing of cell 3
  EXPECT_EQ(RunsOfCurrent(interval), (Runs{{0, 9}, {5000, 5001}}));
  EXPECT_EQ(RunsOf(interval, 3), (Runs{{0, 1}, {5000, 5001}}));
  // The joined runs are not stored as a further cell.
  EXPECT_EQ(interval.cell_count(), 2u);
}

// With a join gap of 3, cells 5 to 8 become cell 1 with [0, 3] and [9, 9], as 9 - 3 is above the
// gap. Their point counts add up to 5.
TEST(LASintervalTest, CombineCellsReplacesThemByOneCell) {
  LASinterval interval(3);
  AddRun(interval, 5, 0, 0);
  AddRun(interval, 6, 1, 1);
  AddRun(interval, 7, 2, 2);
  AddRun(interval, 5, 3, 3);  // extends cell 5 to [0, 3]
  AddRun(interval, 9, 8, 8);
  AddRun(interval, 8, 9, 9);
  const U32 siblings[4] = {5, 6, 7, 8};
  ASSERT_TRUE(interval.combine_cells(4, siblings, 1));
  EXPECT_EQ(interval.cell_count(), 2u);
  EXPECT_FALSE(interval.select_cell(5));
  EXPECT_EQ(RunsOf(interval, 1), (Runs{{0, 3}, {9, 9}}));
  EXPECT_EQ(interval.full(), 5u);
  EXPECT_EQ(interval.total(), 5u);
  // The cell of the last point was combined away: its next point starts a
  // fresh record.
  EXPECT_TRUE(interval.add_point(11, 8));
  EXPECT_EQ(RunsOf(interval, 8), (Runs{{11, 11}}));
  EXPECT_EQ(RunsOf(interval, 1), (Runs{{0, 3}, {9, 9}}));

  // One cell not held is enough to refuse the whole call, and the cells that do exist keep their
  // runs.
  const U32 missing[4] = {9, 20, 21, 22};
  EXPECT_FALSE(interval.combine_cells(4, missing, 2));
  EXPECT_EQ(RunsOf(interval, 9), (Runs{{8, 8}}));  // nothing taken
  // A repeated cell is refused too, since its runs could not be taken over twice.
  const U32 twice[2] = {9, 9};
  EXPECT_FALSE(interval.combine_cells(2, twice, 2));
  // Cells 1, 8 and 9 are left.
  EXPECT_EQ(interval.cell_count(), 3u);
}

TEST(LASintervalTest, LimitIntervalsJoinsTheSmallestGapsFirst) {
  // A gap is the number of indices skipped: 6 to 10 skips 3, 0 to 6 skips 5. In the tie case two
  // of five runs must go and all gaps are 1. [0, 0] joins [2, 2] first, its next gap then queues
  // behind that of cell 2, and so [100, 102] is formed before 4 is reached.
  struct Case {
    const char* name;
    std::vector<CellRuns> cells;
    U32 maximum;
    std::vector<CellRuns> expected;
  } cases[] = {
      {"gap of 3 goes before gap of 5", {{1, 3, {{0, 0}, {6, 6}, {10, 10}}}}, 2, {{1, 3, {{0, 0}, {6, 10}}}}},
      {"limit not above the cell count leaves one run per cell",
       {{1, 3, {{0, 0}, {6, 6}, {10, 10}}}, {2, 2, {{1, 2}, {20, 30}}}},
       2,
       {{1, 3, {{0, 10}}}, {2, 2, {{1, 30}}}}},
      {"within the limit nothing changes",
       {{1, 3, {{0, 0}, {6, 6}, {10, 10}}}},
       3,
       {{1, 3, {{0, 0}, {6, 6}, {10, 10}}}}},
      // Equal gaps go in the order met; a run that swallowed its neighbour
      // takes the neighbour's next gap behind all gaps met before.
      {"ties across cells",
       {{1, 3, {{0, 0}, {2, 2}, {4, 4}}}, {2, 2, {{100, 100}, {102, 102}}}},
       3,
       {{1, 3, {{0, 2}, {4, 4}}}, {2, 2, {{100, 102}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The join gap of 1000 plays no part here: loaded runs stay separate however close they are,
    // until the limit joins them.
    LASinterval interval(1000);
    ASSERT_TRUE(ReadSection(interval, morlix_test::IntervalSection(c.cells)));
    interval.limit_intervals(c.maximum, false);
    LASinterval expected(1000);
    ASSERT_TRUE(ReadSection(expected, morlix_test::IntervalSection(c.expected)));
    // Compares sections, so the point counts, which joining must not change, are checked along
    // with the runs.
    EXPECT_EQ(WriteSection(interval), WriteSection(expected));
    for (const CellRuns& cell : c.expected) {
      ASSERT_TRUE(interval.select_cell(cell.cell));
      U32 total = 0;
      for (const auto& run : cell.runs) total += run.second - run.first + 1;
      // total() has to grow by the gaps that were closed.
      EXPECT_EQ(interval.total(), total);
    }
  }
}

TEST(LASintervalTest, LimitIntervalsReportsWhenVerbose) {
  const Bytes three_runs = morlix_test::IntervalSection({{1, 3, {{0, 0}, {6, 6}, {10, 10}}}});
  // The first two cases name the widest gap that had to be closed. In the third nothing is joined,
  // and the figure 4 is the limit less one run for the single cell, that is, the number of gaps
  // that may stay open.
  const std::pair<U32, const char*> cases[] = {
      {2, "largest interval gap increased to 3\n"},
      {1, "largest interval gap increased to 5\n"},
      {5, "maximum_intervals: 4 number of interval gaps: 2 next largest interval gap 3\n"},
  };
  for (const auto& c : cases) {
    LASinterval interval(1000);
    ASSERT_TRUE(ReadSection(interval, three_runs));
    testing::internal::CaptureStderr();
    interval.limit_intervals(c.first, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.second);
  }
  LASinterval single(1000);
  ASSERT_TRUE(ReadSection(single, morlix_test::IntervalSection({{1, 1, {{0, 0}}}})));
  testing::internal::CaptureStderr();
  // A limit below the cell count is reported as 0 open gaps instead of wrapping below zero.
  single.limit_intervals(0, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "maximum_intervals: 0 number of interval gaps: 0 \n");
}

// Cell 9 is added first but written after cell 2. Its three points cover [0, 5] and [3000, 3000],
// so full() is 3 and total() is 6 + 1 = 7 after reading.
TEST(LASintervalTest, SectionLayoutAndRoundTrip) {
  LASinterval interval(1000);
  AddRun(interval, 9, 0, 5);
  AddRun(interval, 2, 6, 6);
  AddRun(interval, 9, 3000, 3000);
  const Bytes expected = morlix_test::IntervalSection({{2, 1, {{6, 6}}}, {9, 3, {{0, 5}, {3000, 3000}}}});
  const Bytes written = WriteSection(interval);
  EXPECT_EQ(written, expected);

  LASinterval read(1000);
  ASSERT_TRUE(ReadSection(read, written));
  EXPECT_EQ(WriteSection(read), written);
  ASSERT_TRUE(read.select_cell(9));
  EXPECT_EQ(read.full(), 3u);
  EXPECT_EQ(read.total(), 7u);
}

TEST(LASintervalTest, ReadKeepsTheFirstRecordOfARepeatedCell) {
  LASinterval interval(1000);
  // The runs of the second record for cell 4 must still be read past, or cell 5 would be read from
  // the wrong place.
  ASSERT_TRUE(ReadSection(
      interval, morlix_test::IntervalSection({{4, 1, {{1, 1}}}, {4, 7, {{2, 3}, {8, 9}}}, {5, 1, {{0, 0}}}})));
  EXPECT_EQ(interval.cell_count(), 2u);
  EXPECT_EQ(RunsOf(interval, 4), (Runs{{1, 1}}));
  EXPECT_EQ(RunsOf(interval, 5), (Runs{{0, 0}}));
}

TEST(LASintervalTest, ReadRejectsCorruptSections) {
  using morlix_test::ByteBuilder;
  // Huge counts must fail at the first field the stream cannot supply, not by reserving memory for
  // them. Within a cell, each run has to start above the end of the one before: [0, 8] and [8, 9]
  // share index 8 and are refused.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"wrong signature", ByteBuilder().text("LASQ").bytes(),
       "ERROR (LASinterval): wrong signature LASQ instead of 'LASV'\n"},
      {"no version", ByteBuilder().text("LASV").bytes(), "ERROR (LASinterval): reading version\n"},
      {"no count", ByteBuilder().text("LASV").u32(0).bytes(), "ERROR (LASinterval): reading number of cells\n"},
      {"count far beyond the bytes", ByteBuilder().text("LASV").u32(0).u32(0xFFFFFFFF).bytes(),
       "ERROR (LASinterval): reading cell index\n"},
      {"run count far beyond the bytes",
       ByteBuilder().text("LASV").u32(0).u32(1).i32(3).u32(0xFFFFFFFF).u32(1).u32(0).u32(0).bytes(),
       "ERROR (LASinterval): reading start 0 of interval\n"},
      {"no point count", ByteBuilder().text("LASV").u32(0).u32(1).i32(3).u32(1).bytes(),
       "ERROR (LASinterval): reading number of points in cell\n"},
      {"no run end", ByteBuilder().text("LASV").u32(0).u32(1).i32(3).u32(1).u32(1).u32(7).bytes(),
       "ERROR (LASinterval): reading end 0 of interval\n"},
      {"cell without runs", morlix_test::IntervalSection({{3, 0, {}}}),
       "ERROR (LASinterval): cell 3 has no intervals\n"},
      {"reversed run", morlix_test::IntervalSection({{3, 1, {{9, 8}}}}),
       "ERROR (LASinterval): interval [9, 8] of cell 3 is reversed or overlaps the one before\n"},
      {"overlapping runs", morlix_test::IntervalSection({{3, 2, {{0, 8}, {8, 9}}}}),
       "ERROR (LASinterval): interval [8, 9] of cell 3 is reversed or overlaps the one before\n"},
      {"unsorted runs", morlix_test::IntervalSection({{3, 2, {{10, 12}, {0, 1}}}}),
       "ERROR (LASinterval): interval [0, 1] of cell 3 is reversed or overlaps the one before\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASinterval interval(1000);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadSection(interval, c.bytes));
    // The whole output is compared, so a refused section prints exactly one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(LASintervalTest, WriteFailuresStopAtTheFirstRefusedField) {
  LASinterval interval(1000);
  AddRun(interval, 9, 4, 5);
  // One cell with one run takes 32 bytes, eight fields of four. Each limit lets the fields before
  // it through and refuses the one named, and no further message may follow.
  const std::pair<size_t, const char*> cases[] = {
      {0, "writing signature\n"},
      {4, "writing version\n"},
      {8, "writing number of cells 1\n"},
      {12, "writing cell index 9\n"},
      {16, "writing number of intervals 1 in cell\n"},
      {20, "writing number of points 2 in cell\n"},
      {24, "writing start 4 of interval\n"},
      {28, "writing end 5 of interval\n"},
  };
  for (const auto& c : cases) {
    morlix_test::LimitedStreamOut out(c.first);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(interval.write_section(out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("ERROR (LASinterval): ") + c.second);
  }
}

}  // namespace
}  // namespace morlix
