/*
 * Numbers square cells over an x/y box, finds the cell of a point and lists the cells a rectangle
 * touches. The constructor fills level_start_, on which the cell numbers rest; then
 * setup_from_bounds or read_section supplies the root box and levels_, and must succeed before
 * lookups or queries mean anything. Lookups, cell_bounds and both walks start from that root box
 * and halve it through Middle, so they agree on each dividing line. register_leaf_cell switches
 * later queries from the uniform to the adaptive walk. query_rectangle fills query_cells_, which
 * next_query_cell then hands out one by one.
 */
#include "index/las_quadtree.h"

#include <cmath>
#include <cstdio>

#include "index/section_io.h"

namespace morlix {

namespace {

// Quotients of a coordinate by the cell size must leave room for the one
// extra cell of the outward rounding inside an I32.
constexpr F64 kMaxCellQuotient = 2147483646.0;

// Truncates towards zero, not downwards: -7.5 in cells of 2 gives -3.75 and so -3.
// setup_from_bounds relies on this when it moves a negative minimum one cell further out. On
// failure *cells stays unset.
bool WholeCells(F64 value, F64 cell, I32* cells) {
  const F64 quotient = value / cell;
  if (!(std::fabs(quotient) < kMaxCellQuotient)) return false;  // also NaN
  *cells = static_cast<I32>(quotient);
  return true;
}

// Cells along one axis of the rounded box; a count beyond 32 bits (an absurd box)
// is reported as more cells than any quadtree can hold.
U32 CellsAlong(F32 min, F32 max, F32 cell_size) {
  // Both edges are rounded F32 products, so the quotient can fall just beside a whole number;
  // adding 0.5 before truncation picks the nearest count. A reversed box or a NaN fails the
  // comparison below and counts as 0 cells.
  const F32 quotient = (max - min) / cell_size;
  if (!(quotient >= 0.0f)) return 0;
  const F64 rounded = static_cast<F64>(quotient) + 0.5;
  if (!(rounded < 4294967296.0)) return U32_MAX;
  return static_cast<U32>(rounded);
}

// Single precision is part of the contract: computing a middle line in F64 in one place only could
// put a point in a cell that a query for the same spot doesn't list.
F32 Middle(F32 lo, F32 hi) { return (hi + lo) * 0.5f; }

// Calls |visit|(child index, child box) for the touched children of a cell,
// lower left, lower right, upper left, upper right. The halves are judged
// against the middle lines only, so edge cells reach out past the box just
// as level_index_at puts outside points into them.
template <typename Visit>
void VisitTouchedChildren(U32 level_index, const F32 box[4], F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y,
                          Visit&& visit) {
  const F32 mid_x = Middle(box[0], box[1]);
  const F32 mid_y = Middle(box[2], box[3]);
  // The rectangle counts as open at its maximum: one that ends on the middle line doesn't touch
  // the right half, and one that starts there doesn't touch the left.
  const bool right = mid_x < r_max_x;
  // With !right forcing left, and !upper forcing lower, at least one child is visited, so a walk
  // can't end without reaching a cell.
  const bool left = !right || r_min_x < mid_x;
  const bool upper = mid_y < r_max_y;
  const bool lower = !upper || r_min_y < mid_y;
  // Appends two zero bits for the quadrant. In a root box [0, 8] x [0, 8], the rectangle 5 to 7 by
  // 1 to 3 touches only child 1 on level 1, then its four children 4 to 7 on level 2.
  const U32 first = level_index * 4;
  if (lower && left) visit(first, box[0], mid_x, box[2], mid_y);
  if (lower && right) visit(first + 1, mid_x, box[1], box[2], mid_y);
  if (upper && left) visit(first + 2, box[0], mid_x, mid_y, box[3]);
  if (upper && right) visit(first + 3, mid_x, box[1], mid_y, box[3]);
}

}  // namespace

LASquadtree::LASquadtree() {
  U32 start = 0;
  U32 cells_on_level = 1;
  // Yields 0, 1, 5, 21, 85 and so on. The entry for level 16 holds no usable cells but gives
  // cell_number_limit its end for a tree of 15 levels.
  for (U32 l = 0; l <= 16; l++) {
    level_start_[l] = start;
    start += cells_on_level;  // wraps after level 16, which is never used
    cells_on_level *= 4;
  }
}

bool LASquadtree::setup_from_bounds(F64 min_x, F64 max_x, F64 min_y, F64 max_y, F32 cell_size) {
  cell_size_ = cell_size;
  const F64 c = cell_size;
  I32 k_min_x, k_max_x, k_min_y, k_max_y;
  if (!(cell_size > 0.0f) || !std::isfinite(cell_size) || !WholeCells(min_x, c, &k_min_x) ||
      !WholeCells(max_x, c, &k_max_x) || !WholeCells(min_y, c, &k_min_y) || !WholeCells(max_y, c, &k_max_y)) {
    fprintf(stderr, "ERROR: bounds [%g, %g] x [%g, %g] do not fit cells of size %g\n", min_x, max_x, min_y, max_y,
            static_cast<F64>(cell_size));
    return false;
  }
  // Outwards to whole cells: a negative minimum on a cell boundary loses a
  // cell, a non-negative maximum on a boundary gains one.
  if (!(min_x >= 0)) k_min_x--;
  if (max_x >= 0) k_max_x++;
  if (!(min_y >= 0)) k_min_y--;
  if (max_y >= 0) k_max_y++;
  min_x_ = static_cast<F32>(k_min_x) * cell_size;
  max_x_ = static_cast<F32>(k_max_x) * cell_size;
  min_y_ = static_cast<F32>(k_min_y) * cell_size;
  max_y_ = static_cast<F32>(k_max_y) * cell_size;

  cells_x_ = CellsAlong(min_x_, max_x_, cell_size);
  cells_y_ = CellsAlong(min_y_, max_y_, cell_size);
  // Reached when a minimum lies far enough above its maximum; a box of a single point still gets
  // one cell per axis.
  if (cells_x_ == 0 || cells_y_ == 0) {
    fprintf(stderr, "ERROR: cells_x %d cells_y %d\n", static_cast<int>(cells_x_), static_cast<int>(cells_y_));
    return false;
  }
  const U32 larger = cells_x_ > cells_y_ ? cells_x_ : cells_y_;
  // Must come before the shifts by levels_ below, and keeps level_start_[levels_ + 1] inside the
  // table.
  if (larger > (1u << kMaxLevels)) {
    fprintf(stderr, "ERROR: cells_x %u cells_y %u need more than %u levels\n", cells_x_, cells_y_, kMaxLevels);
    return false;
  }
  levels_ = 0;
  // Counts the bits of larger - 1, which gives the smallest power of two that holds the cells: 5
  // cells need 3 levels (8 cells), 4 cells need 2, and 1 cell needs none.
  for (U32 rest = larger - 1; rest != 0; rest >>= 1) levels_++;

  // Widen to 2^levels cells per axis; an odd surplus goes below the minimum.
  const U32 dx = (1u << levels_) - cells_x_;
  const U32 dy = (1u << levels_) - cells_y_;
  min_x_ -= static_cast<F32>(dx - dx / 2) * cell_size;
  max_x_ += static_cast<F32>(dx / 2) * cell_size;
  min_y_ -= static_cast<F32>(dy - dy / 2) * cell_size;
  max_y_ += static_cast<F32>(dy / 2) * cell_size;
  return true;
}

// Descends from the root, adding one bit pair per level. In a root box [0, 8] x [0, 8], the point
// (5, 3) on level 2 goes right and lower (1), then left and upper (2), giving 1 * 4 + 2 = 6.
// |level| may be at most 16, or the leading pairs drop out of the 32 bits.
U32 LASquadtree::level_index_at(F64 x, F64 y, U32 level) const {
  Box box = root_box();
  U32 index = 0;
  for (U32 l = 0; l < level; l++) {
    index <<= 2;
    const F32 mid_x = Middle(box.min_x, box.max_x);
    const F32 mid_y = Middle(box.min_y, box.max_y);
    // A point exactly on a middle line belongs to the upper half, which matches the open maximum
    // of the query walks.
    if (x < mid_x) {
      box.max_x = mid_x;
    } else {
      box.min_x = mid_x;
      index |= 1;
    }
    if (y < mid_y) {
      box.max_y = mid_y;
    } else {
      box.min_y = mid_y;
      index |= 2;
    }
  }
  return index;
}

U32 LASquadtree::cell_index_at(F64 x, F64 y) const { return level_start_[levels_] + level_index_at(x, y, levels_); }

U32 LASquadtree::level_of_cell(U32 cell) const {
  // Searches from the deepest level for the first start not above the cell; start 0 of level 0
  // ends the loop. Cell 11 lies below 21 but not below 5, so it is on level 2.
  U32 level = 16;
  while (level > 0 && level_start_[level] > cell) level--;
  return level;
}

void LASquadtree::cell_bounds(U32 cell, F32 box[4]) const {
  box[0] = min_x_;
  box[1] = max_x_;
  box[2] = min_y_;
  box[3] = max_y_;
  const U32 level = level_of_cell(cell);
  // A number deeper than the tree leaves the whole root box in |box|.
  if (level > levels_) return;
  const U32 level_index = cell - level_start_[level];
  // Reads the bit pairs from the coarsest down, undoing level_index_at: index 6 on level 2 is 1,
  // then 2, which leads from [0, 8] x [0, 8] to [4, 8] x [0, 4] and on to [4, 6] x [2, 4].
  for (U32 step = level; step-- > 0;) {
    const U32 quadrant = (level_index >> (2 * step)) & 3u;
    const F32 mid_x = Middle(box[0], box[1]);
    const F32 mid_y = Middle(box[2], box[3]);
    if (quadrant & 1u) {
      box[0] = mid_x;
    } else {
      box[1] = mid_x;
    }
    if (quadrant & 2u) {
      box[2] = mid_y;
    } else {
      box[3] = mid_y;
    }
  }
}

bool LASquadtree::parent_and_siblings(U32 cell, U32* parent, U32* count, const U32** siblings) {
  if (static_cast<I32>(cell) < 0) return false;
  const U32 level = level_of_cell(cell);
  if (level == 0) return false;
  const U32 q = cell - level_start_[level];
  if (parent) *parent = level_start_[level - 1] + q / 4;
  if (count && siblings) {
    *count = 4;
    // Clearing the low two bits gives the first of the four siblings. Cell 11 has index 6 on level
    // 2, so its parent is 1 + 1 = 2 and its siblings are 9 to 12.
    const U32 first = level_start_[level] + (q & ~3u);
    for (U32 k = 0; k < 4; k++) siblings_[k] = first + k;
    *siblings = siblings_;
  }
  return true;
}

bool LASquadtree::register_leaf_cell(U32 cell) {
  // Set even for cell 0, which has no ancestors to mark: the adaptive walk then stops at the root
  // and lists just that cell.
  has_split_bits_ = true;
  split_cells_.erase(cell);  // the cell itself is a leaf
  U32 level = level_of_cell(cell);
  U32 q = cell - level_start_[level];
  // Registering cell 11 (index 6 on level 2) marks cell 2 and then cell 0.
  while (level > 0) {
    level--;
    q /= 4;
    // A marked ancestor has all its own ancestors marked already.
    if (!split_cells_.insert(level_start_[level] + q).second) break;
  }
  return true;
}

U32 LASquadtree::query_rectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y) {
  query_cells_.clear();
  query_position_ = 0;
  // Fixed for this query, because next_query_cell must know which kind of value was stored even if
  // a leaf cell is registered in between.
  query_cells_are_numbers_ = has_split_cells();
  // A rectangle wholly outside the root box finds nothing, although level_index_at would put
  // points from there into edge cells. A NaN bound also fails here.
  if (!(min_x_ < r_max_x && r_min_x <= max_x_ && min_y_ < r_max_y && r_min_y <= max_y_)) {
    return 0;
  }
  if (query_cells_are_numbers_) {
    walk_adaptive(0, 0, root_box(), r_min_x, r_min_y, r_max_x, r_max_y);
  } else {
    walk_uniform(0, 0, root_box(), r_min_x, r_min_y, r_max_x, r_max_y);
  }
  return static_cast<U32>(query_cells_.size());
}

void LASquadtree::walk_uniform(U32 level, U32 level_index, const Box& box, F64 r_min_x, F64 r_min_y, F64 r_max_x,
                               F64 r_max_y) {
  if (level >= levels_) {
    // Stores the index within the finest level; next_query_cell adds the level's start, so levels_
    // must not change between a query and its iteration.
    query_cells_.push_back(level_index);
    return;
  }
  const F32 bounds[4] = {box.min_x, box.max_x, box.min_y, box.max_y};
  VisitTouchedChildren(level_index, bounds, r_min_x, r_min_y, r_max_x, r_max_y,
                       [&](U32 child, F32 x0, F32 x1, F32 y0, F32 y1) {
                         walk_uniform(level + 1, child, Box{x0, x1, y0, y1}, r_min_x, r_min_y, r_max_x, r_max_y);
                       });
}

void LASquadtree::walk_adaptive(U32 level, U32 level_index, const Box& box, F64 r_min_x, F64 r_min_y, F64 r_max_x,
                                F64 r_max_y) {
  const U32 cell = level_start_[level] + level_index;
  // An unsplit cell is listed whether or not it was registered. With only cell 11 registered, a
  // query over the whole box lists 1, 9, 10, 11, 12, 3 and 4, so a caller must expect cells that
  // were never recorded.
  if (level >= levels_ || !is_split(cell)) {
    query_cells_.push_back(cell);
    return;
  }
  const F32 bounds[4] = {box.min_x, box.max_x, box.min_y, box.max_y};
  VisitTouchedChildren(level_index, bounds, r_min_x, r_min_y, r_max_x, r_max_y,
                       [&](U32 child, F32 x0, F32 x1, F32 y0, F32 y1) {
                         walk_adaptive(level + 1, child, Box{x0, x1, y0, y1}, r_min_x, r_min_y, r_max_x, r_max_y);
                       });
}

bool LASquadtree::rewind_query_cells() {
  query_position_ = 0;
  return !query_cells_.empty();
}

bool LASquadtree::next_query_cell() {
  // At the end query_cell_ keeps the last cell delivered, so the return value has to be checked.
  if (query_position_ >= query_cells_.size()) return false;
  query_cell_ = query_cells_[query_position_++];
  if (!query_cells_are_numbers_) query_cell_ += level_start_[levels_];
  return true;
}

bool LASquadtree::read_section(ByteStreamIn& stream) {
  using namespace index_io;
  Signature signature;
  if (!ReadSignature(stream, &signature)) {
    fprintf(stderr, "ERROR (LASquadtree): reading LASspatial signature\n");
    return false;
  }
  if (!signature.is("LASS")) {
    fprintf(stderr, "ERROR (LASquadtree): wrong LASspatial signature %4s instead of 'LASS'\n", signature.text);
    return false;
  }
  U32 type;
  if (!Read32(stream, &type)) {
    fprintf(stderr, "ERROR (LASquadtree): reading LASspatial type\n");
    return false;
  }
  if (type != 0) {
    fprintf(stderr, "ERROR (LASquadtree): unknown LASspatial type %u\n", type);
    return false;
  }
  Signature quadtree_signature;
  if (!ReadSignature(stream, &quadtree_signature)) {
    fprintf(stderr, "ERROR (LASquadtree): reading signature\n");
    return false;
  }
  U32 levels;
  if (quadtree_signature.is("LASQ")) {
    U32 version;
    if (!Read32(stream, &version)) {
      fprintf(stderr, "ERROR (LASquadtree): reading version\n");
      return false;
    }
    if (!Read32(stream, &levels)) {
      fprintf(stderr, "ERROR (LASquadtree): reading levels\n");
      return false;
    }
  } else {
    // The older layout has no signature and version: these bytes are levels.
    std::memcpy(&levels, quadtree_signature.text, 4);
  }
  // These two fields are read only to move the stream on to the bounds.
  U32 ignored;
  if (!Read32(stream, &ignored)) {
    fprintf(stderr, "ERROR (LASquadtree): reading level_index\n");
    return false;
  }
  if (!Read32(stream, &ignored)) {
    fprintf(stderr, "ERROR (LASquadtree): reading implicit_levels\n");
    return false;
  }
  if (!read_bounds(stream)) return false;
  // Also stops a foreign signature taken for the older layout: four printable characters read as a
  // number lie far above the limit.
  if (levels > kMaxLevels) {
    fprintf(stderr, "ERROR (LASquadtree): levels %u beyond the supported %u\n", levels, kMaxLevels);
    return false;
  }
  // The section carries neither cell size nor cell counts, so cell_size_, cells_x_ and cells_y_
  // keep their earlier values.
  levels_ = levels;
  return true;
}

bool LASquadtree::read_bounds(ByteStreamIn& stream) {
  using namespace index_io;
  // Collected locally first, so a short read leaves the current box untouched.
  F32 bounds[4];
  static const char* const kNames[4] = {"min_x", "max_x", "min_y", "max_y"};
  for (int i = 0; i < 4; i++) {
    if (!Read32(stream, &bounds[i])) {
      fprintf(stderr, "ERROR (LASquadtree): reading %s\n", kNames[i]);
      return false;
    }
  }
  min_x_ = bounds[0];
  max_x_ = bounds[1];
  min_y_ = bounds[2];
  max_y_ = bounds[3];
  return true;
}

// The field order must stay in step with read_section. Fields are written one after another, so a
// failure can leave the start of a section in the stream.
bool LASquadtree::write_section(ByteStreamOut& stream) const {
  using namespace index_io;
  const U32 type = 0;
  const U32 zero = 0;
  if (!WriteSignature(stream, "LASS")) {
    fprintf(stderr, "ERROR (LASquadtree): writing LASspatial signature\n");
    return false;
  }
  if (!Write32(stream, type)) {
    fprintf(stderr, "ERROR (LASquadtree): writing LASspatial type %u\n", type);
    return false;
  }
  if (!WriteSignature(stream, "LASQ")) {
    fprintf(stderr, "ERROR (LASquadtree): writing signature\n");
    return false;
  }
  if (!Write32(stream, zero)) {
    fprintf(stderr, "ERROR (LASquadtree): writing version\n");
    return false;
  }
  if (!Write32(stream, levels_)) {
    fprintf(stderr, "ERROR (LASquadtree): writing levels %u\n", levels_);
    return false;
  }
  if (!Write32(stream, zero)) {
    fprintf(stderr, "ERROR (LASquadtree): writing level_index %u\n", zero);
    return false;
  }
  if (!Write32(stream, zero)) {
    fprintf(stderr, "ERROR (LASquadtree): writing implicit_levels %u\n", zero);
    return false;
  }
  const F32 bounds[4] = {min_x_, max_x_, min_y_, max_y_};
  static const char* const kNames[4] = {"min_x", "max_x", "min_y", "max_y"};
  for (int i = 0; i < 4; i++) {
    if (!Write32(stream, bounds[i])) {
      fprintf(stderr, "ERROR (LASquadtree): writing %s %g\n", kNames[i], static_cast<F64>(bounds[i]));
      return false;
    }
  }
  return true;
}

}  // namespace morlix
