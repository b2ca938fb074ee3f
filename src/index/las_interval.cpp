/*
 * Keeps run lists in a map keyed by cell number and works on them in three ways: points append to
 * them, gathered cells are merged into a joined list, and small gaps are closed to cut the number
 * of runs. Records live on the heap and move between the map, the gathered list and the join
 * result by handing over ownership, so their addresses stay the same. Several raw pointers refer
 * to them as cursors or caches, and must be cleared before a record is freed. Walking, selecting
 * and joining share one cursor, which next_run advances, so starting one abandons the runs left by
 * another.
 */
#include "index/las_interval.h"

#include <algorithm>
#include <cstdio>
#include <queue>

#include "index/section_io.h"

namespace morlix {

namespace {

// Both ends are inclusive, hence the 1: [5, 5] covers one index.
U32 RunLength(const LASintervalRun& run) { return run.end - run.start + 1; }

U32 SumOfRunLengths(const LAScellRecord& cell) {
  U32 sum = 0;
  for (const LASintervalRun& run : cell.runs) sum += RunLength(run);
  return sum;
}

}  // namespace

LASinterval::LASinterval(I32 max_join_gap) : max_join_gap_(max_join_gap) {}

LASinterval::~LASinterval() = default;

// Consecutive points often share a cell, so the last record is cached and the map is searched only
// when the cell changes. With a join gap of 10 and a last run [100, 105], index 112 is 7 away and
// extends the run to [100, 112]: full grows by 1, total by 7, because the skipped indices will be
// read too. Index 120 would be 15 away and start a new run. A repeated index has distance 0 and
// raises only full.
bool LASinterval::add_point(U32 point_index, I32 cell_index) {
  if (last_cell_ == nullptr || cell_index != last_cell_index_) {
    last_cell_index_ = cell_index;
    LAScellRecord* cell = find(cell_index);
    if (cell == nullptr) {
      auto record = std::make_unique<LAScellRecord>();
      record->runs.push_back(LASintervalRun{point_index, point_index});
      record->full = 1;
      record->total = 1;
      last_cell_ = record.get();
      cell_map_.emplace(cell_index, std::move(record));
      return true;
    }
    last_cell_ = cell;
  }
  LAScellRecord* cell = last_cell_;
  LASintervalRun& last = cell->runs.back();
  cell->full++;
  // Unsigned: an index below the run's end wraps and starts a new run.
  const U32 distance = point_index - last.end;
  if (distance <= static_cast<U32>(max_join_gap_)) {
    last.end = point_index;
    cell->total += distance;
    return false;
  }
  cell->runs.push_back(LASintervalRun{point_index, point_index});
  cell->total++;
  return true;
}

void LASinterval::start_cell_walk() {
  walk_cell_index_ = I32_MIN;
  walk_started_ = false;
  run_cell_ = nullptr;
}

// The walk keeps its own position in walk_cell_index_, so a select_cell or a join between two
// calls does not disturb it. Reaching the end resets that position, which is why the call after a
// false result begins again at the lowest cell.
bool LASinterval::next_cell() {
  // Continuing after the last key (rather than at its entry) keeps the walk
  // going forward even when cells were removed since.
  auto it = walk_started_ ? cell_map_.upper_bound(walk_cell_index_) : cell_map_.begin();
  if (it == cell_map_.end()) {
    walk_started_ = false;
    walk_cell_index_ = I32_MIN;
    run_cell_ = nullptr;
    selected_cell_ = nullptr;
    return false;
  }
  walk_started_ = true;
  walk_cell_index_ = it->first;
  cell_index_ = it->first;
  selected_cell_ = it->second.get();
  make_current(selected_cell_);
  return true;
}

// A failed selection also drops the previous cursor, so next_run then returns false rather than
// continuing in the old cell. cell_index(), full() and total() keep their earlier values in that
// case.
bool LASinterval::select_cell(I32 cell_index) {
  LAScellRecord* cell = find(cell_index);
  selected_cell_ = cell;
  if (cell == nullptr) {
    run_cell_ = nullptr;
    return false;
  }
  cell_index_ = cell_index;
  make_current(cell);
  return true;
}

bool LASinterval::next_run() {
  if (run_cell_ == nullptr || run_index_ >= run_cell_->runs.size()) {
    run_cell_ = nullptr;
    return false;
  }
  start_ = run_cell_->runs[run_index_].start;
  end_ = run_cell_->runs[run_index_].end;
  // The cursor is cleared as soon as the last run is handed out, not on the call after it. start_
  // and end_ are copies and stay readable.
  if (++run_index_ >= run_cell_->runs.size()) run_cell_ = nullptr;
  return true;
}

bool LASinterval::collect_selected_cell() {
  // Must be called before the cell's last run is taken: next_run clears run_cell_ with that run,
  // and the cell then no longer counts as current. A joined list is refused too, since joining
  // clears selected_cell_.
  if (run_cell_ == nullptr || run_cell_ != selected_cell_) return false;
  if (collected_set_.insert(selected_cell_).second) {
    collected_cells_.push_back(Collected{selected_cell_, cell_index_, nullptr});
  }
  return true;
}

bool LASinterval::collect_cell(I32 cell_index, bool remove) {
  auto it = cell_map_.find(cell_index);
  if (it == cell_map_.end()) return false;
  LAScellRecord* cell = it->second.get();
  if (collected_set_.insert(cell).second) {
    collected_cells_.push_back(Collected{cell, cell_index, nullptr});
  }
  // The cell may have been gathered earlier without removal, so its entry is looked up instead of
  // assuming it is the last one. The insertion above ensures that an entry exists.
  if (remove) take_out_of_map(it, &collected_cells_[index_of_collected(cell)]);
  return true;
}

size_t LASinterval::index_of_collected(const LAScellRecord* cell) const {
  // The cell collected last is the usual one asked for.
  for (size_t i = collected_cells_.size(); i-- > 0;) {
    if (collected_cells_[i].cell == cell) return i;
  }
  return 0;
}

void LASinterval::take_out_of_map(CellMap::iterator it, Collected* collected) {
  LAScellRecord* cell = it->second.get();
  // Without this, a later add_point for the same cell would append to a record that is no longer
  // in the map. run_cell_ may stay, because the record lives on in the gathered entry.
  if (last_cell_ == cell) last_cell_ = nullptr;
  if (selected_cell_ == cell) selected_cell_ = nullptr;
  collected->owned = std::move(it->second);
  cell_map_.erase(it);
}

void LASinterval::clear_collected() {
  for (const Collected& collected : collected_cells_) {
    // Only owned records are freed by the clear below, so only their pointers are dropped, and
    // this has to happen first. Cells gathered without removal still belong to the map.
    if (collected.owned) forget(collected.cell);
  }
  collected_cells_.clear();
  collected_set_.clear();
}

// Without |remove| the gathered cells stay gathered, so a later join includes them again unless
// clear_collected is called in between. The previous joined result is released first, even when
// nothing is gathered and the call returns false.
bool LASinterval::join_collected(bool remove) {
  if (merged_owned_) {
    forget(merged_owned_.get());
    merged_owned_.reset();
  }
  merged_cell_ = nullptr;
  if (collected_cells_.empty()) return false;
  if (remove) {
    // Consumed cells leave the map even when they were gathered without
    // removal, so that nothing in the map refers to a freed record.
    for (Collected& collected : collected_cells_) {
      if (collected.owned) continue;
      auto it = cell_map_.find(collected.cell_index);
      if (it != cell_map_.end() && it->second.get() == collected.cell) {
        take_out_of_map(it, &collected);
      }
    }
  }
  // A single cell needs no merging. Its record is taken over when it was removed from the map, or
  // merely pointed to while the map still owns it, in which case the current list is the stored
  // one and not a copy.
  if (collected_cells_.size() == 1) {
    if (remove && collected_cells_.front().owned) {
      merged_owned_ = std::move(collected_cells_.front().owned);
      merged_cell_ = merged_owned_.get();
    } else {
      merged_cell_ = collected_cells_.front().cell;
    }
  } else {
    merged_owned_ = join_runs();
    merged_cell_ = merged_owned_.get();
  }
  // Has to follow the join, which reads the gathered records. A single record moved into
  // merged_owned_ has left its entry without an owner, so it is neither forgotten nor freed here.
  if (remove) clear_collected();
  selected_cell_ = nullptr;
  make_current(merged_cell_);
  return true;
}

std::unique_ptr<LAScellRecord> LASinterval::join_runs() const {
  auto joined = std::make_unique<LAScellRecord>();
  std::vector<LASintervalRun> runs;
  for (const Collected& collected : collected_cells_) {
    // Points are summed as they are, while total is rebuilt from the merged runs, since runs of
    // different cells can overlap and would be counted twice.
    joined->full += collected.cell->full;
    runs.insert(runs.end(), collected.cell->runs.begin(), collected.cell->runs.end());
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const LASintervalRun& a, const LASintervalRun& b) { return a.start < b.start; });
  for (const LASintervalRun& run : runs) {
    if (joined->runs.empty()) {
      joined->runs.push_back(run);
      joined->total = RunLength(run);
      continue;
    }
    LASintervalRun& last = joined->runs.back();
    // 64-bit distance: with point indices beyond 2^31 a 32-bit signed
    // difference would wrap and swallow far-away runs.
    const I64 distance = static_cast<I64>(run.start) - static_cast<I64>(last.end);
    // Overlapping runs give a zero or negative distance and merge as well. With a join gap of 10,
    // [0, 20] and [25, 40] become [0, 40], and total goes from 21 to 41. A run lying inside the
    // last one, such as [5, 12] in [0, 20], changes nothing.
    if (distance <= max_join_gap_) {
      if (run.end > last.end) {
        joined->total += run.end - last.end;
        last.end = run.end;
      }
    } else {
      joined->runs.push_back(run);
      joined->total += RunLength(run);
    }
  }
  return joined;
}

bool LASinterval::combine_cells(U32 count, const U32* cell_indices, I32 new_cell_index) {
  if (count == 0 || cell_indices == nullptr) return false;
  // All numbers are checked before anything is moved, so a missing or repeated cell makes the call
  // fail with the map and the gathered cells untouched.
  for (U32 i = 0; i < count; i++) {
    const I32 cell_index = static_cast<I32>(cell_indices[i]);
    if (find(cell_index) == nullptr) return false;
    for (U32 j = 0; j < i; j++) {
      if (cell_indices[j] == cell_indices[i]) return false;
    }
  }
  // Cells left over from an earlier gathering would otherwise be joined into the new cell.
  clear_collected();
  bool new_is_listed = false;
  for (U32 i = 0; i < count; i++) {
    collect_cell(static_cast<I32>(cell_indices[i]), true);
    if (static_cast<I32>(cell_indices[i]) == new_cell_index) new_is_listed = true;
  }
  // A cell already stored under the new number is joined in, not lost.
  if (!new_is_listed) collect_cell(new_cell_index, true);
  if (!join_collected(true)) return false;
  // The old entries are out of the map by now, so this creates a new one. The record keeps its
  // address, so the cursor set by the join remains valid.
  cell_map_[new_cell_index] = std::move(merged_owned_);
  merged_cell_ = nullptr;
  return true;
}

void LASinterval::limit_intervals(U32 maximum_intervals, bool verbose) {
  const U32 cells = cell_count();
  // Counts gaps, not runs: a cell with n runs has n - 1 gaps, so the limit on gaps is the limit on
  // runs minus the number of cells. With a maximum of 10 and 4 cells, 6 gaps may remain; 13 runs
  // have 9 gaps, so 3 are closed. A maximum below the cell count gives 0, one run per cell.
  const U32 allowed = maximum_intervals < cells ? 0 : maximum_intervals - cells;

  // Per cell, the runs are linked by index so that a run can swallow the one
  // after it without moving the others.
  constexpr U32 kNone = U32_MAX;
  struct CellLinks {
    LAScellRecord* cell;
    std::vector<U32> next;
    std::vector<char> swallowed;
  };
  struct Gap {
    U32 gap;
    U64 order;
    U32 cell;  // slot in |links|
    U32 run;   // the run before the gap
    // The order number settles equal gaps, which makes the choice independent of how the heap
    // arranges them.
    bool operator>(const Gap& other) const { return gap != other.gap ? gap > other.gap : order > other.order; }
  };
  std::vector<CellLinks> links;
  std::priority_queue<Gap, std::vector<Gap>, std::greater<Gap>> gaps;
  U64 order = 0;
  for (auto& entry : cell_map_) {
    LAScellRecord* cell = entry.second.get();
    const U32 n = static_cast<U32>(cell->runs.size());
    CellLinks cell_links{cell, std::vector<U32>(n), std::vector<char>(n, 0)};
    for (U32 r = 0; r < n; r++) {
      cell_links.next[r] = r + 1 < n ? r + 1 : kNone;
      if (r + 1 < n) {
        // Counts the indices strictly between two runs, so adjacent runs have gap 0. This is one
        // less than the distance add_point compares with the join gap.
        const U32 gap = cell->runs[r + 1].start - cell->runs[r].end - 1;
        gaps.push(Gap{gap, order++, static_cast<U32>(links.size()), r});
      }
    }
    links.push_back(std::move(cell_links));
  }

  U32 remaining = static_cast<U32>(gaps.size());
  if (remaining <= allowed) {
    if (verbose) {
      if (remaining == 0) {
        fprintf(stderr, "maximum_intervals: %u number of interval gaps: 0 \n", allowed);
      } else {
        fprintf(stderr, "maximum_intervals: %u number of interval gaps: %u next largest interval gap %u\n", allowed,
                remaining, gaps.top().gap);
      }
    }
    return;
  }

  U32 last_gap = 0;
  // Take runs [0, 9], [11, 20], [25, 30] with gaps 1 and 4, and no gaps allowed. Closing gap 1
  // makes the first run [0, 20], marks the second as swallowed and enters gap 4 again for the
  // first. The second run's old entry comes up next and is skipped without lowering |remaining|;
  // then the new entry yields [0, 30].
  while (remaining > allowed && !gaps.empty()) {
    const Gap taken = gaps.top();
    gaps.pop();
    CellLinks& cell_links = links[taken.cell];
    if (cell_links.swallowed[taken.run]) continue;  // its gap now belongs to its predecessor
    std::vector<LASintervalRun>& runs = cell_links.cell->runs;
    const U32 swallowed = cell_links.next[taken.run];
    runs[taken.run].end = runs[swallowed].end;
    cell_links.next[taken.run] = cell_links.next[swallowed];
    cell_links.swallowed[swallowed] = 1;
    remaining--;
    // Gaps are taken in ascending order and a re-entered gap is never smaller than the one just
    // closed, so the last one taken is also the largest.
    last_gap = taken.gap;
    const U32 following = cell_links.next[taken.run];
    if (following != kNone) {
      // The same gap as the swallowed run's own entry, entered later.
      const U32 gap = runs[following].start - runs[taken.run].end - 1;
      gaps.push(Gap{gap, order++, taken.cell, taken.run});
    }
  }
  if (verbose) fprintf(stderr, "largest interval gap increased to %u\n", last_gap);

  for (CellLinks& cell_links : links) {
    std::vector<LASintervalRun>& runs = cell_links.cell->runs;
    // Compacts in place, which works because |kept| never passes |r|. A cell's first run has no
    // predecessor to swallow it, so the list cannot become empty.
    size_t kept = 0;
    for (size_t r = 0; r < runs.size(); r++) {
      if (!cell_links.swallowed[r]) runs[kept++] = runs[r];
    }
    runs.resize(kept);
    // Closed gaps now count as covered indices, so total grows; full stays, as no points were
    // added.
    cell_links.cell->total = SumOfRunLengths(*cell_links.cell);
  }
  run_cell_ = nullptr;  // run positions have moved
}

// Cells are added to those already in the map, and the ones read before a failure stay there, so a
// false result can leave a partly filled structure.
bool LASinterval::read_section(ByteStreamIn& stream) {
  using namespace index_io;
  Signature signature;
  if (!ReadSignature(stream, &signature)) {
    fprintf(stderr, "ERROR (LASinterval): reading signature\n");
    return false;
  }
  if (!signature.is("LASV")) {
    fprintf(stderr, "ERROR (LASinterval): wrong signature %4s instead of 'LASV'\n", signature.text);
    return false;
  }
  U32 version;
  if (!Read32(stream, &version)) {
    fprintf(stderr, "ERROR (LASinterval): reading version\n");
    return false;
  }
  U32 number_of_cells;
  if (!Read32(stream, &number_of_cells)) {
    fprintf(stderr, "ERROR (LASinterval): reading number of cells\n");
    return false;
  }
  // Nothing is sized by the counts of the file: every cell and run is
  // allocated only after its bytes were read, so a bogus count ends at the
  // end of the input with memory in proportion to the bytes present.
  for (U32 i = 0; i < number_of_cells; i++) {
    if (!read_cell(stream)) return false;
  }
  return true;
}

bool LASinterval::read_cell(ByteStreamIn& stream) {
  using namespace index_io;
  I32 cell_index;
  if (!Read32(stream, &cell_index)) {
    fprintf(stderr, "ERROR (LASinterval): reading cell index\n");
    return false;
  }
  U32 number_of_runs;
  if (!Read32(stream, &number_of_runs)) {
    fprintf(stderr, "ERROR (LASinterval): reading number of intervals in cell\n");
    return false;
  }
  U32 full;
  if (!Read32(stream, &full)) {
    fprintf(stderr, "ERROR (LASinterval): reading number of points in cell\n");
    return false;
  }
  // A record must hold at least one run, because add_point takes the last run of an existing cell
  // without checking.
  if (number_of_runs == 0) {
    fprintf(stderr, "ERROR (LASinterval): cell %d has no intervals\n", cell_index);
    return false;
  }
  auto cell = std::make_unique<LAScellRecord>();
  cell->full = full;
  for (U32 j = 0; j < number_of_runs; j++) {
    LASintervalRun run{0, 0};
    if (!Read32(stream, &run.start)) {
      fprintf(stderr, "ERROR (LASinterval): reading start %d of interval\n", static_cast<int>(run.start));
      return false;
    }
    if (!Read32(stream, &run.end)) {
      fprintf(stderr, "ERROR (LASinterval): reading end %d of interval\n", static_cast<int>(run.end));
      return false;
    }
    // The order enforced here is what keeps the unsigned gap subtraction in limit_intervals from
    // wrapping. Adjacent runs such as [0, 9] and [10, 12] are accepted; a second run starting at 9
    // is not.
    if (run.start > run.end || (j > 0 && run.start <= cell->runs.back().end)) {
      fprintf(stderr,
              "ERROR (LASinterval): interval [%u, %u] of cell %d is reversed or overlaps the "
              "one before\n",
              run.start, run.end, cell_index);
      return false;
    }
    cell->runs.push_back(run);
  }
  // The file does not store total, so it is derived from the runs.
  cell->total = SumOfRunLengths(*cell);
  cell_map_.emplace(cell_index, std::move(cell));  // a repeated number keeps its first record
  return true;
}

bool LASinterval::write_section(ByteStreamOut& stream) const {
  using namespace index_io;
  if (!WriteSignature(stream, "LASV")) {
    fprintf(stderr, "ERROR (LASinterval): writing signature\n");
    return false;
  }
  if (!Write32(stream, U32{0})) {
    fprintf(stderr, "ERROR (LASinterval): writing version\n");
    return false;
  }
  const U32 number_of_cells = cell_count();
  if (!Write32(stream, number_of_cells)) {
    fprintf(stderr, "ERROR (LASinterval): writing number of cells %d\n", static_cast<int>(number_of_cells));
    return false;
  }
  // The field order (cell number, run count, point count, then the runs) must match read_cell,
  // which has no other way to tell the fields apart.
  for (const auto& entry : cell_map_) {
    const LAScellRecord& cell = *entry.second;
    const U32 number_of_runs = static_cast<U32>(cell.runs.size());
    if (!Write32(stream, entry.first)) {
      fprintf(stderr, "ERROR (LASinterval): writing cell index %d\n", entry.first);
      return false;
    }
    if (!Write32(stream, number_of_runs)) {
      fprintf(stderr, "ERROR (LASinterval): writing number of intervals %d in cell\n",
              static_cast<int>(number_of_runs));
      return false;
    }
    if (!Write32(stream, cell.full)) {
      fprintf(stderr, "ERROR (LASinterval): writing number of points %d in cell\n", static_cast<int>(cell.full));
      return false;
    }
    for (const LASintervalRun& run : cell.runs) {
      if (!Write32(stream, run.start)) {
        fprintf(stderr, "ERROR (LASinterval): writing start %d of interval\n", static_cast<int>(run.start));
        return false;
      }
      if (!Write32(stream, run.end)) {
        fprintf(stderr, "ERROR (LASinterval): writing end %d of interval\n", static_cast<int>(run.end));
        return false;
      }
    }
  }
  return true;
}

// start_ and end_ still hold the previous run until next_run is called.
void LASinterval::make_current(const LAScellRecord* cell) {
  run_cell_ = cell;
  run_index_ = 0;
  full_ = cell->full;
  total_ = cell->total;
}

// Called before a record is freed, so that no cursor or cache is left pointing at it.
void LASinterval::forget(const LAScellRecord* cell) {
  if (last_cell_ == cell) last_cell_ = nullptr;
  if (selected_cell_ == cell) selected_cell_ = nullptr;
  if (run_cell_ == cell) run_cell_ = nullptr;
  if (merged_cell_ == cell) merged_cell_ = nullptr;
}

LAScellRecord* LASinterval::find(I32 cell_index) const {
  auto it = cell_map_.find(cell_index);
  return it == cell_map_.end() ? nullptr : it->second.get();
}

}  // namespace morlix
