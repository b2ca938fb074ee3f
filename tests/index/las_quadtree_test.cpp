/*
 * Exercises a quadtree that numbers its cells level by level, first through its arithmetic and
 * then through the operations built on it. Most tests start from FourByFour, whose finest cells
 * are 5 to 20, and compare lookups and rectangle queries with ReferenceCell, which recomputes the
 * numbering without the tree. Queries go through QueryCells, because a query, a rewind and the
 * stepping through cells share state in the tree and have to run in that order. The section tests
 * write and read the same bytes, then cut, corrupt or refuse them field by field and compare the
 * text sent to stderr.
 */
#include "index/las_quadtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/index_test_bytes.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

using morlix_test::ByteBuilder;
using morlix_test::Bytes;

// A quadtree with 2 levels over the box 0..400 in x and y: 4 x 4 finest
// cells of 100, numbered 5 to 20.
LASquadtree FourByFour() {
  LASquadtree tree;
  // The maximum is 399 because a maximum on a cell boundary takes one more cell, as 0..1000 gives
  // 11 cells below. With 400 there would be 5 cells per axis, which need 3 levels.
  EXPECT_TRUE(tree.setup_from_bounds(0, 399, 0, 399, 100.0f));
  EXPECT_EQ(tree.levels(), 2u);
  EXPECT_EQ(tree.min_x(), 0.0f);
  EXPECT_EQ(tree.max_x(), 400.0f);
  return tree;
}

// Independent reference for FourByFour: column and row of the finest cell
// (clamped to the grid), interleaved into the level index, y bit above x bit.
U32 ReferenceCell(double x, double y) {
  // The cast truncates, so 399 gives 3 while 400 would give 4, one past the last column; the upper
  // test catches that. The lower test sends points left of or below the box to column or row 0.
  auto clamp = [](double v) { return v < 0 ? 0 : v >= 400 ? 3 : static_cast<int>(v / 100); };
  const U32 col = clamp(x), row = clamp(y);
  // For (350, 50) the column is 3 and the row 0, so both x bits are set: q = 4 + 1 = 5, and the
  // cell is 5 + 5 = 10.
  const U32 q = ((row >> 1) << 3) | ((col >> 1) << 2) | ((row & 1) << 1) | (col & 1);
  return 5 + q;
}

TEST(LASquadtreeTest, LevelStartsCountTheCellsOfAllCoarserLevels) {
  LASquadtree tree;
  // Each start is four times the previous one plus 1, which equals (4^l - 1) / 3. The start of
  // level 16, 0x55555555, still fits into 32 bits.
  const U32 expected[17] = {0,     1,      5,       21,      85,       341,      1365,      5461,      21845,
                            87381, 349525, 1398101, 5592405, 22369621, 89478485, 357913941, 1431655765};
  for (U32 l = 0; l <= 16; l++) EXPECT_EQ(tree.level_start(l), expected[l]) << l;
}

TEST(LASquadtreeTest, SetupRoundsOutwardsAndWidensToAPowerOfTwo) {
  // The cell counts are those before widening. A surplus is split between both sides and an odd
  // cell goes below: 0..250 takes 3 cells, is widened to 4 and becomes -100..300. In y the same
  // case has 1 cell and 3 extra, 2 below and 1 above, hence -200..200. The axis with more cells
  // decides the level for both.
  struct Case {
    const char* name;
    F64 min_x, max_x, min_y, max_y;
    U32 levels, cells_x, cells_y;
    F32 box_min_x, box_max_x, box_min_y, box_max_y;
  } cases[] = {
      // 11 cells need 4 levels; 5 extra cells, 3 below and 2 above.
      {"0..1000", 0, 1000, 0, 1000, 4, 11, 11, -300, 1300, -300, 1300},
      // A negative minimum on a boundary loses a cell.
      {"negative x", -100, -50, 0, 10, 1, 2, 1, -200, 0, -100, 100},
      // All points on one spot: one cell, level 0.
      {"single spot", 500, 500, 20, 20, 0, 1, 1, 500, 600, 0, 100},
      {"odd surplus", 0, 250, 0, 50, 2, 3, 1, -100, 300, -200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASquadtree tree;
    ASSERT_TRUE(tree.setup_from_bounds(c.min_x, c.max_x, c.min_y, c.max_y, 100.0f));
    EXPECT_EQ(tree.levels(), c.levels);
    EXPECT_EQ(tree.cells_x(), c.cells_x);
    EXPECT_EQ(tree.cells_y(), c.cells_y);
    EXPECT_EQ(tree.min_x(), c.box_min_x);
    EXPECT_EQ(tree.max_x(), c.box_max_x);
    EXPECT_EQ(tree.min_y(), c.box_min_y);
    EXPECT_EQ(tree.max_y(), c.box_max_y);
    // The side has to be exactly the cell size times 2^levels, otherwise halving the box would not
    // end at cells of the requested size. For 4 levels this is 1600.
    EXPECT_EQ(tree.max_x() - tree.min_x(), 100.0f * static_cast<F32>(1u << c.levels));
  }
}

TEST(LASquadtreeTest, SetupRejectsBoxesWithoutCellsOrWithTooManyLevels) {
  // A null message means that the exact text is left open and just the word ERROR is required. The
  // 15 level limit allows 32768 cells per axis, far fewer than the 100001 that 0..1e7 needs at
  // size 100.
  struct Case {
    const char* name;
    F64 min_x, max_x, min_y, max_y;
    F32 cell_size;
    const char* message;
  } cases[] = {
      {"maximum below minimum", 1000, 0, 0, 10, 100.0f, "ERROR: cells_x 0 cells_y 1\n"},
      {"more than 15 levels", 0, 1e7, 0, 10, 100.0f, "ERROR: cells_x 100001 cells_y 1 need more than 15 levels\n"},
      {"not a number", std::nan(""), 10, 0, 10, 100.0f, nullptr},
      {"coordinates beyond 32-bit cells", 0, 1e12, 0, 10, 100.0f, nullptr},
      {"zero cell size", 0, 10, 0, 10, 0.0f, nullptr},
      {"negative cell size", 0, 10, 0, 10, -100.0f, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASquadtree tree;
    // The capture has to start before the call and is ended by GetCapturedStderr, so every pass
    // through the loop sees its own message alone.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tree.setup_from_bounds(c.min_x, c.max_x, c.min_y, c.max_y, c.cell_size));
    const std::string message = testing::internal::GetCapturedStderr();
    if (c.message)
      EXPECT_EQ(message, c.message);
    else
      EXPECT_NE(message.find("ERROR"), std::string::npos);
    // A refused setup must leave the tree at level 0, with no half-finished level count from the
    // rejected box.
    EXPECT_EQ(tree.levels(), 0u);
  }
}

TEST(LASquadtreeTest, PointsFallIntoTheirMortonCell) {
  const LASquadtree tree = FourByFour();
  // level_index_at counts within one level, whereas cell_index_at adds the start of that level. At
  // level 1 the point lies in the right, lower quarter, index 1; at level 2 it has index 5, and 5
  // + 5 gives cell 10.
  EXPECT_EQ(tree.level_index_at(350, 50, 1), 1u);
  EXPECT_EQ(tree.level_index_at(350, 50, 2), 5u);
  EXPECT_EQ(tree.cell_index_at(350, 50), 10u);
  // Every point of a grid that includes all middle lines, the box edges and
  // points beyond the box: on a middle line the upper half wins, outside
  // points go to the nearest edge cell.
  for (double x = -150; x <= 550; x += 25) {
    for (double y = -150; y <= 550; y += 25) {
      EXPECT_EQ(tree.cell_index_at(x, y), ReferenceCell(x, y)) << x << "," << y;
    }
  }
}

TEST(LASquadtreeTest, LevelOfCell) {
  const LASquadtree tree;
  // The pairs sit on both sides of level boundaries: 4 ends level 1 and 5 begins level 2. Level 17
  // would start at 5726623061, beyond 32 bits, so even U32_MAX belongs to level 16.
  const std::pair<U32, U32> cases[] = {{0, 0},  {1, 1},           {4, 1},           {5, 2},       {20, 2},
                                       {21, 3}, {0x55555554, 15}, {0x55555555, 16}, {U32_MAX, 16}};
  for (const auto& c : cases) EXPECT_EQ(tree.level_of_cell(c.first), c.second) << c.first;
}

TEST(LASquadtreeTest, ParentAndSiblings) {
  LASquadtree tree;
  // The parent is (cell - 1) / 4 and its first child is 4 * parent + 1. For cell 27 that is 26 / 4
  // = 6 and 4 * 6 + 1 = 25. The root has no parent and is refused, as is 0x80000000, which lies
  // beyond the last cell of level 15.
  struct Case {
    U32 cell;
    bool ok;
    U32 parent;
    U32 first_sibling;
  } cases[] = {
      {0, false, 0, 0},
      {1, true, 0, 1},
      {4, true, 0, 1},
      {7, true, 1, 5},
      {27, true, 6, 25},
      {0x55555554, true, 0x15555554, 0x55555551},
      {0x80000000u, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    // The start value 99 is no expected parent, so a parent of 0 proves that the call stored its
    // result.
    U32 parent = 99, count = 0;
    const U32* siblings = nullptr;
    ASSERT_EQ(tree.parent_and_siblings(c.cell, &parent, &count, &siblings), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parent, c.parent);
    ASSERT_EQ(count, 4u);
    for (U32 k = 0; k < 4; k++) EXPECT_EQ(siblings[k], c.first_sibling + k);
  }
  U32 parent = 0;
  // A caller interested in the parent alone may pass null for the count and the siblings.
  EXPECT_TRUE(tree.parent_and_siblings(7, &parent, nullptr, nullptr));
  EXPECT_EQ(parent, 1u);
}

// Runs one query and collects its cells in the order the tree hands them out, checking that the
// announced count and the listing agree.
std::vector<U32> QueryCells(LASquadtree& tree, F64 x0, F64 y0, F64 x1, F64 y1) {
  std::vector<U32> cells;
  const U32 count = tree.query_rectangle(x0, y0, x1, y1);
  // Rewinding an empty result returns false. The loop below accepts at most one cell more than
  // announced, so a listing that does not end still stops and shows up as a wrong size.
  EXPECT_EQ(tree.rewind_query_cells(), count > 0);
  while (cells.size() <= count && tree.next_query_cell()) cells.push_back(tree.query_cell());
  EXPECT_EQ(cells.size(), count);
  return cells;
}

TEST(LASquadtreeTest, UniformQueryListsTouchedFinestCellsInOrder) {
  LASquadtree tree = FourByFour();
  // The lower edge of a rectangle is inclusive and the upper one exclusive at a middle line: x
  // 50..200 stays in columns 0 and 1, while 200..250 takes column 2 alone. At the box itself,
  // starting on max_x counts as overlap but ending on min_x does not.
  struct Case {
    const char* name;
    F64 x0, y0, x1, y1;
    std::vector<U32> cells;
  } cases[] = {
      {"two by two across the middle", 150, 50, 250, 150, {6, 8, 9, 11}},
      {"maximum on the middle line keeps to the left", 50, 50, 200, 150, {5, 6, 7, 8}},
      {"minimum on the middle line keeps to the right", 200, 50, 250, 150, {9, 11}},
      {"starting at max_x still overlaps", 400, 0, 500, 50, {10}},
      {"ending at min_x does not", -100, 0, 0, 50, {}},
      {"beyond max_x", 401, 0, 500, 50, {}},
      {"whole box", -1, -1, 401, 401, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QueryCells(tree, c.x0, c.y0, c.x1, c.y1), c.cells);
  }
}

// For proper rectangles over the grid, a cell is touched when the rectangle
// overlaps it, with edge cells reaching out past the box, once the
// rectangle overlaps the box at all.
TEST(LASquadtreeTest, UniformQueryMatchesGridReferenceForRandomRectangles) {
  LASquadtree tree = FourByFour();
  // The fixed seed makes the same 2000 rectangles come up in each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-100, 500);
  for (int i = 0; i < 2000; i++) {
    double x0 = coordinate(random), x1 = coordinate(random);
    double y0 = coordinate(random), y1 = coordinate(random);
    // Random doubles practically never hit a boundary, so some edges are rounded onto multiples of
    // 100 to reach the inclusive and exclusive cases.
    if (i % 5 == 0) x0 = std::round(x0 / 100) * 100;  // on cell boundaries
    if (i % 7 == 0) y1 = std::round(y1 / 100) * 100;
    if (x0 >= x1 || y0 >= y1) continue;
    std::set<U32> expected;
    // The comparison is strict at the lower box edge and inclusive at the upper one, matching the
    // edge cases of the previous test.
    const bool overlaps = 0 < x1 && x0 <= 400 && 0 < y1 && y0 <= 400;
    for (int col = 0; col < 4 && overlaps; col++) {
      for (int row = 0; row < 4; row++) {
        // Edge cells are stretched to 1e300 so that a rectangle from x 400 to 450 still meets
        // column 3, just as points beyond the box are put into the nearest edge cell.
        const double cx0 = col == 0 ? -1e300 : col * 100, cx1 = col == 3 ? 1e300 : col * 100 + 100;
        const double cy0 = row == 0 ? -1e300 : row * 100, cy1 = row == 3 ? 1e300 : row * 100 + 100;
        if (x0 < cx1 && cx0 < x1 && y0 < cy1 && cy0 < y1) {
          expected.insert(ReferenceCell(col * 100 + 50, row * 100 + 50));
        }
      }
    }
    const std::vector<U32> cells = QueryCells(tree, x0, y0, x1, y1);
    // The comparison of sets below loses the order, so the order is checked on the list itself.
    EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
    EXPECT_EQ(std::set<U32>(cells.begin(), cells.end()), expected) << x0 << " " << y0 << " " << x1 << " " << y1;
  }
}

TEST(LASquadtreeTest, AdaptiveQueryStopsAtRegisteredLeaves) {
  LASquadtree tree = FourByFour();
  tree.register_leaf_cell(10);  // marks its parent 2 and the root as split
  // Cells 9 to 12 take the place of their split parent 2 in the listing, between 1 and 3. Cells 1,
  // 3 and 4 were not split and come back whole.
  EXPECT_EQ(QueryCells(tree, 0, 0, 400, 400), (std::vector<U32>{1, 9, 10, 11, 12, 3, 4}));
  EXPECT_EQ(QueryCells(tree, 250, 50, 260, 60), (std::vector<U32>{9}));
  // The finest cell here would be 13, but its parent 3 is not split, so the descent ends at 3.
  EXPECT_EQ(QueryCells(tree, 50, 250, 60, 260), (std::vector<U32>{3}));

  LASquadtree root_only = FourByFour();
  root_only.register_leaf_cell(0);
  EXPECT_EQ(QueryCells(root_only, 10, 10, 20, 20), (std::vector<U32>{0}));
}

TEST(LASquadtreeTest, SectionLayout) {
  LASquadtree tree = FourByFour();
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(tree.write_section(out));
  const Bytes expected = morlix_test::QuadtreeSection(2, 0.0f, 400.0f);
  // Eleven fields of 4 bytes: two signatures, type, version, three level fields and four box
  // edges.
  ASSERT_EQ(expected.size(), 44u);
  EXPECT_EQ(morlix_test::Written(out), expected);

  LASquadtree read;
  ByteStreamInArrayLE in(expected.data(), static_cast<I64>(expected.size()));
  ASSERT_TRUE(read.read_section(in));
  EXPECT_EQ(in.position(), 44);
  EXPECT_EQ(read.levels(), 2u);
  EXPECT_EQ(read.max_y(), 400.0f);
  // The section holds neither the cell size nor the cell counts, so they stay 0 after reading.
  // Point lookup needs just the levels and the box and works all the same.
  EXPECT_EQ(read.cell_size(), 0.0f);
  EXPECT_EQ(read.cells_x(), 0u);
  EXPECT_EQ(read.cell_index_at(350, 50), 10u);
}

TEST(LASquadtreeTest, ReadsTheOlderLayoutWithoutSignatureAndVersion) {
  // The levels follow directly after the type here, which makes the section 8 bytes shorter than
  // the 44 of the current layout.
  const Bytes old = ByteBuilder().text("LASS").u32(0).u32(3).u32(0).u32(0).f32(-8).f32(8).f32(-4).f32(12).bytes();
  ASSERT_EQ(old.size(), 36u);
  LASquadtree tree;
  ByteStreamInArrayLE in(old.data(), static_cast<I64>(old.size()));
  ASSERT_TRUE(tree.read_section(in));
  EXPECT_EQ(in.position(), 36);
  EXPECT_EQ(tree.levels(), 3u);
  EXPECT_EQ(tree.min_x(), -8.0f);
  EXPECT_EQ(tree.max_y(), 12.0f);
}

TEST(LASquadtreeTest, ReadFailuresNameTheField) {
  const Bytes good = morlix_test::QuadtreeSection(2, 0.0f, 400.0f);
  struct Case {
    // Apart from 0, the lengths end inside a field, so the message must name the field that was
    // cut: 6 bytes hold the 4 of the signature and half of the type.
    size_t length;  // truncated section
    const char* message;
  } truncations[] = {
      {0, "reading LASspatial signature"},
      {3, "reading LASspatial signature"},
      {6, "reading LASspatial type"},
      {10, "reading signature"},
      {14, "reading version"},
      {18, "reading levels"},
      {22, "reading level_index"},
      {26, "reading implicit_levels"},
      {30, "reading min_x"},
      {34, "reading max_x"},
      {38, "reading min_y"},
      {43, "reading max_y"},
  };
  for (const Case& c : truncations) {
    SCOPED_TRACE(c.length);
    LASquadtree tree;
    ByteStreamInArrayLE in(good.data(), static_cast<I64>(c.length));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tree.read_section(in));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("ERROR (LASquadtree): ") + c.message + "\n");
  }
  // The first two inputs end after 8 bytes. A reader that went on past the bad value would report
  // a failed read of the next field instead of the expected message.
  struct Corrupt {
    Bytes bytes;
    const char* message;
  } corrupt[] = {
      {ByteBuilder().text("LASX").u32(0).bytes(),
       "ERROR (LASquadtree): wrong LASspatial signature LASX instead of 'LASS'\n"},
      {ByteBuilder().text("LASS").u32(1).bytes(), "ERROR (LASquadtree): unknown LASspatial type 1\n"},
      {morlix_test::QuadtreeSection(16, 0.0f, 1.0f), "ERROR (LASquadtree): levels 16 beyond the supported 15\n"},
  };
  for (const Corrupt& c : corrupt) {
    LASquadtree tree;
    ByteStreamInArrayLE in(c.bytes.data(), static_cast<I64>(c.bytes.size()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tree.read_section(in));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(LASquadtreeTest, WriteFailuresStopAtTheFirstRefusedField) {
  LASquadtree tree = FourByFour();
  // Each number is the count of bytes that fit before the named field, which is also the field's
  // offset in the section: max_y starts at 40.
  const std::pair<size_t, const char*> cases[] = {
      {0, "writing LASspatial signature\n"},
      {4, "writing LASspatial type 0\n"},
      {8, "writing signature\n"},
      {12, "writing version\n"},
      {16, "writing levels 2\n"},
      {20, "writing level_index 0\n"},
      {24, "writing implicit_levels 0\n"},
      {28, "writing min_x 0\n"},
      {32, "writing max_x 400\n"},
      {40, "writing max_y 400\n"},
  };
  for (const auto& c : cases) {
    morlix_test::LimitedStreamOut out(c.first);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tree.write_section(out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("ERROR (LASquadtree): ") + c.second);
  }
}

}  // namespace
}  // namespace morlix
