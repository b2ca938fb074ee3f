// Quadtree over the x/y extent of a point file: square cells of one size on
// the finest level, every cell of every level numbered with one 32-bit value.
//
// Cell numbering: level l holds 4^l cells and starts at (4^l - 1) / 3, the
// number of cells on all coarser levels. Within a level the index grows two
// bits per halving from the root down: bit 0 of a quadrant is the upper half
// in x, bit 1 the upper half in y. All halving is done in single precision
// so that the cells found while writing and while querying agree exactly.
//
// The quadtree also reads and writes its section ("LASS") of the index file.
#ifndef MORLIX_INDEX_LAS_QUADTREE_H_
#define MORLIX_INDEX_LAS_QUADTREE_H_

#include <unordered_set>
#include <vector>

#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "types.h"

namespace morlix {

class LASquadtree {
 public:
  // Deeper trees would number their finest cells beyond 2^31.
  static constexpr U32 kMaxLevels = 15;

  LASquadtree();

  // Builds the grid of |cell_size| cells over the box, rounded outwards to
  // whole cells and widened to a square of 2^levels cells. Fails (with a
  // message on standard error) when the box needs no cell, more than
  // kMaxLevels levels, or cannot be expressed in cells of that size.
  bool setup_from_bounds(F64 min_x, F64 max_x, F64 min_y, F64 max_y, F32 cell_size);

  // Index within |level| of the cell holding (x, y). Points outside the root
  // box land in the nearest edge cell.
  U32 level_index_at(F64 x, F64 y, U32 level) const;
  // Number of the finest cell holding (x, y).
  U32 cell_index_at(F64 x, F64 y) const;
  // The level |cell| lies on (16 for numbers beyond the level-15 range).
  U32 level_of_cell(U32 cell) const;
  // The box of |cell| (min x, max x, min y, max y), halved from the root box
  // as the walks halve it. |cell| must lie on one of this quadtree's levels.
  void cell_bounds(U32 cell, F32 box[4]) const;

  // Parent of |cell| and the four children of that parent (|cell| among
  // them). Each output may be null; the siblings are written only when both
  // |count| and |siblings| are given and point into a buffer owned by the
  // quadtree, valid until the next call. False for the root and for numbers
  // that are negative as I32.
  bool parent_and_siblings(U32 cell, U32* parent, U32* count, const U32** siblings);

  // Records that the index holds |cell|: marks all its ancestors as split.
  // From the first call on, queries descend only into split cells.
  bool register_leaf_cell(U32 cell);
  bool has_split_cells() const { return has_split_bits_; }

  // Lists the cells the rectangle touches and returns their number. With
  // registered leaf cells these are leaves of the registered tree, in
  // depth-first order; without, all touched finest cells in ascending order.
  U32 query_rectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y);
  // Restarts the iteration of the last query; false when it found nothing.
  bool rewind_query_cells();
  // Delivers the next cell number of the last query into query_cell().
  bool next_query_cell();
  U32 query_cell() const { return query_cell_; }

  // The "LASS" section of the index file (44 bytes; 36 in the older layout
  // without the "LASQ" signature and version, which is also accepted).
  bool read_section(ByteStreamIn& stream);
  bool write_section(ByteStreamOut& stream) const;

  U32 levels() const { return levels_; }
  F32 cell_size() const { return cell_size_; }
  F32 min_x() const { return min_x_; }
  F32 max_x() const { return max_x_; }
  F32 min_y() const { return min_y_; }
  F32 max_y() const { return max_y_; }
  U32 cells_x() const { return cells_x_; }
  U32 cells_y() const { return cells_y_; }
  // First cell number of |level| (0 to 16).
  U32 level_start(U32 level) const { return level_start_[level]; }
  // One past the largest cell number of this quadtree's levels.
  U32 cell_number_limit() const { return level_start_[levels_ + 1]; }

 private:
  struct Box {
    F32 min_x, max_x, min_y, max_y;
  };
  Box root_box() const { return Box{min_x_, max_x_, min_y_, max_y_}; }
  bool is_split(U32 cell) const { return split_cells_.count(cell) != 0; }
  void walk_uniform(U32 level, U32 level_index, const Box& box, F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y);
  void walk_adaptive(U32 level, U32 level_index, const Box& box, F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y);
  bool read_bounds(ByteStreamIn& stream);

  U32 levels_ = 0;
  F32 cell_size_ = 0.0f;
  F32 min_x_ = 0.0f;
  F32 max_x_ = 0.0f;
  F32 min_y_ = 0.0f;
  F32 max_y_ = 0.0f;
  U32 cells_x_ = 0;
  U32 cells_y_ = 0;
  U32 query_cell_ = 0;
  U32 level_start_[17];
  U32 siblings_[4] = {0, 0, 0, 0};
  // The split cells as a set rather than a bitmap: a bitmap over the cell
  // numbers of 15 levels would need hundreds of megabytes for a few deep
  // cells, and an index file can name any of them.
  std::unordered_set<U32> split_cells_;
  bool has_split_bits_ = false;  // set by the first register_leaf_cell
  std::vector<U32> query_cells_;
  // Whether query_cells_ holds cell numbers (adaptive walk) or finest-level
  // indices (uniform walk); decided when the query ran.
  bool query_cells_are_numbers_ = false;
  U32 query_position_ = 0;
};

}  // namespace morlix

#endif  // MORLIX_INDEX_LAS_QUADTREE_H_
