// Runs of point indices per quadtree cell: for every cell that holds points,
// where in the point file they lie, as ascending, non-overlapping runs
// [start, end] (both inclusive). A reader seeks to each run's start and reads
// to its end, so a run may include points of other cells; short gaps are
// absorbed into runs to keep them few.
//
// Cell numbers are opaque keys here; the quadtree gives them meaning. The
// structure also reads and writes its section ("LASV") of the index file.
#ifndef MORLIX_INDEX_LAS_INTERVAL_H_
#define MORLIX_INDEX_LAS_INTERVAL_H_

#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "types.h"

namespace morlix {

struct LASintervalRun {
  U32 start;
  U32 end;
};

// One cell: its runs first to last (never empty), the number of its points
// and the number of point indices its runs cover.
struct LAScellRecord {
  std::vector<LASintervalRun> runs;
  U32 full = 0;
  U32 total = 0;
};

class LASinterval {
 public:
  explicit LASinterval(I32 max_join_gap);
  ~LASinterval();
  LASinterval(const LASinterval&) = delete;
  LASinterval& operator=(const LASinterval&) = delete;

  // Records point |point_index| (ascending from call to call) in
  // |cell_index|. True when it started a run, false when it extended the
  // cell's last run (at most max_join_gap indices after its end).
  bool add_point(U32 point_index, I32 cell_index);

  // Cell walk: start_cell_walk, then next_cell until false, with next_run
  // until false inside each cell. The walk goes by ascending cell number and
  // starts over after its end.
  void start_cell_walk();
  bool next_cell();
  // Makes |cell_index| current (false when absent); then next_run.
  bool select_cell(I32 cell_index);
  // Delivers the next run of the current cell into start() and end().
  bool next_run();

  // Gathering cells for join_collected; each cell is gathered once.
  // Adds the cell made current by select_cell or next_cell.
  bool collect_selected_cell();
  // Adds |cell_index|; with |remove| the cell also leaves the map and is
  // consumed by the next join_collected (or freed by clear_collected).
  bool collect_cell(I32 cell_index, bool remove);
  void clear_collected();
  // Joins the runs of the gathered cells into one ascending run list (runs
  // at most max_join_gap apart or overlapping merge) and makes it current.
  // With |remove| the gathered cells are consumed. False with no cells.
  bool join_collected(bool remove);

  // Replaces the listed cells (all present, distinct) by one cell numbered
  // |new_cell_index| holding their joined runs and the sum of their points.
  bool combine_cells(U32 count, const U32* cell_indices, I32 new_cell_index);

  // Joins runs of the same cell across the smallest gaps, over all cells at
  // once, until at most |maximum_intervals| runs remain (never fewer than
  // one per cell). Ties go to the gap met first.
  void limit_intervals(U32 maximum_intervals, bool verbose);

  U32 cell_count() const { return static_cast<U32>(cell_map_.size()); }

  // Adds the cells of a "LASV" section. A cell number met twice keeps its
  // first record. Fails on truncation and on cells without runs or whose
  // runs are reversed, unsorted or overlapping.
  bool read_section(ByteStreamIn& stream);
  bool write_section(ByteStreamOut& stream) const;

  // The current cell and the run delivered by the last next_run.
  I32 cell_index() const { return cell_index_; }
  U32 start() const { return start_; }
  U32 end() const { return end_; }
  U32 full() const { return full_; }
  U32 total() const { return total_; }
  I32 max_join_gap() const { return max_join_gap_; }

 private:
  using CellMap = std::map<I32, std::unique_ptr<LAScellRecord>>;

  struct Collected;
  void make_current(const LAScellRecord* cell);
  size_t index_of_collected(const LAScellRecord* cell) const;
  void take_out_of_map(CellMap::iterator it, Collected* collected);
  void forget(const LAScellRecord* cell);
  LAScellRecord* find(I32 cell_index) const;
  std::unique_ptr<LAScellRecord> join_runs() const;
  bool read_cell(ByteStreamIn& stream);

  I32 cell_index_ = 0;
  U32 start_ = 0;
  U32 end_ = 0;
  U32 full_ = 0;
  U32 total_ = 0;
  // An ordered map so that the section's bytes and the tie-breaks of
  // limit_intervals are the same on every platform.
  CellMap cell_map_;
  // Gathered cells in order of collection; |owned| holds the record when
  // collect_cell(remove) took it out of the map, until the join frees it.
  struct Collected {
    LAScellRecord* cell;
    I32 cell_index;
    std::unique_ptr<LAScellRecord> owned;
  };
  std::vector<Collected> collected_cells_;
  std::unordered_set<const LAScellRecord*> collected_set_;
  I32 max_join_gap_;
  I32 last_cell_index_ = I32_MIN;
  LAScellRecord* last_cell_ = nullptr;
  I32 walk_cell_index_ = I32_MIN;
  bool walk_started_ = false;  // any I32, even I32_MIN, may name a cell read from a file
  // The run that next_run delivers: run_index_ of run_cell_ (none when
  // run_cell_ is null).
  const LAScellRecord* run_cell_ = nullptr;
  size_t run_index_ = 0;
  // The cell made current by select_cell or next_cell (not a joined cell).
  LAScellRecord* selected_cell_ = nullptr;
  // The result of the last join_collected; owned when built from several cells.
  const LAScellRecord* merged_cell_ = nullptr;
  std::unique_ptr<LAScellRecord> merged_owned_;
};

}  // namespace morlix

#endif  // MORLIX_INDEX_LAS_INTERVAL_H_
