#include "index/las_index.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <new>
#include <vector>

#include "formatted_text.h"
#include "index/section_io.h"
#include "stream/bytestream_in_file.h"
#include "stream/bytestream_out_file.h"

namespace morlix {

LASindex::LASindex() = default;

LASindex::~LASindex() = default;

std::string LASindex::index_file_name(const std::string& point_file_name) {
  const std::string& name = point_file_name;
  if (name.empty()) return std::string();
  const auto holds = [&](const char* text) { return name.find(text) != std::string::npos; };
  const bool lower = holds(".las") || holds(".mrx");
  const bool upper = !lower && (holds(".LAS") || holds(".MRX"));
  const char* extension = upper ? "LAX" : "lax";
  const size_t n = name.size();
  bool has_extension = n >= 4 && name[n - 4] == '.';
  for (size_t i = n >= 3 ? n - 3 : 0; has_extension && i < n; i++) {
    if (name[i] == '/' || name[i] == '\\') has_extension = false;
  }
  // Replacing the last three characters of a name without an extension
  // would name some other file, possibly in another directory.
  if (has_extension) return name.substr(0, n - 3) + extension;
  return name + "." + extension;
}

void LASindex::begin_build(std::unique_ptr<LASquadtree> quadtree, I32 max_join_gap) {
  spatial_ = std::move(quadtree);
  interval_ = std::make_unique<LASinterval>(max_join_gap);
  points_outside_ = 0;
  in_run_ = false;
}

bool LASindex::add_point(F64 x, F64 y, U32 point_index) {
  if (!has_index()) return false;
  const LASquadtree& q = *spatial_;
  if (!(q.min_x() <= x && x <= q.max_x() && q.min_y() <= y && y <= q.max_y())) {
    points_outside_++;
  }
  return interval_->add_point(point_index, static_cast<I32>(q.cell_index_at(x, y)));
}

void LASindex::finish_build(U32 minimum_points, I32 maximum_intervals, bool verbose) {
  if (!has_index()) return;
  if (verbose) {
    fprintf(stderr, "before complete %d %d\n", static_cast<int>(minimum_points), maximum_intervals);
    check_totals();
  }
  if (minimum_points != 0) {
    combine_sparse_cells(minimum_points);
    register_leaf_cells();
    if (verbose) {
      fprintf(stderr, "after minimum_points %d\n", static_cast<int>(minimum_points));
      check_totals();
    }
  }
  U32 limit = static_cast<U32>(maximum_intervals);
  if (maximum_intervals < 0) {
    // So many runs per cell on average; wrapping 32-bit arithmetic.
    limit = (0u - static_cast<U32>(maximum_intervals)) * interval_->cell_count();
  }
  if (limit != 0) {
    interval_->limit_intervals(limit, verbose);
    if (verbose) {
      fprintf(stderr, "after maximum_intervals %d\n", static_cast<int>(limit));
      check_totals();
    }
  }
}

// Pass k judges the groups of four siblings made of cells combined in pass
// k - 1 (the finest cells in the first pass): a group whose four members
// all exist and hold together fewer than |minimum_points| points becomes
// its parent. Each group is judged once, at its first member met, so the
// outcome does not depend on the order of the walk.
void LASindex::combine_sparse_cells(U32 minimum_points) {
  std::map<U32, U32> counts;
  interval_->start_cell_walk();
  while (interval_->next_cell()) {
    counts[static_cast<U32>(interval_->cell_index())] = interval_->full();
  }
  for (;;) {
    std::map<U32, U32> combined;
    for (auto& entry : counts) {
      if (entry.second == 0) continue;
      U32 parent = 0;
      U32 count = 0;
      const U32* buffer = nullptr;
      if (!spatial_->parent_and_siblings(entry.first, &parent, &count, &buffer)) continue;
      U32 siblings[4];
      for (U32 k = 0; k < 4; k++) siblings[k] = buffer[k];
      U32 sum = 0;
      U32 found = 0;
      for (U32 k = 0; k < 4; k++) {
        auto sibling = counts.find(siblings[k]);
        if (sibling == counts.end()) continue;
        sum += sibling->second;
        sibling->second = 0;
        found++;
      }
      if (found == 4 && sum < minimum_points && interval_->combine_cells(4, siblings, static_cast<I32>(parent))) {
        combined[parent] = sum;
      }
    }
    if (combined.empty()) break;
    counts = std::move(combined);
  }
}

void LASindex::register_leaf_cells() {
  interval_->start_cell_walk();
  while (interval_->next_cell()) {
    spatial_->register_leaf_cell(static_cast<U32>(interval_->cell_index()));
  }
}

void LASindex::check_totals() {
  interval_->start_cell_walk();
  while (interval_->next_cell()) {
    const U32 stored = interval_->total();
    U32 sum = 0;
    while (interval_->next_run()) sum += interval_->end() - interval_->start() + 1;
    if (sum != stored) {
      fprintf(stderr, "ERROR: total_check %d != interval->total %d\n", static_cast<int>(sum), static_cast<int>(stored));
    }
  }
}

bool LASindex::save_for(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return false;
  const std::string name = index_file_name(file_name);
  FILE* file = fopen(name.c_str(), "wb");
  if (file == nullptr) {
    fprintf(stderr, "ERROR (LASindex): cannot open file '%s' for write\n", name.c_str());
    return false;
  }
  bool written;
  {
    ByteStreamOutFileLE stream(file);
    written = write_stream(stream) && stream.flush();
  }
  // Bytes still buffered are lost when the close fails.
  if (fclose(file) != 0) written = false;
  if (!written) {
    fprintf(stderr, "ERROR (LASindex): cannot write file '%s'\n", name.c_str());
    std::remove(name.c_str());
    return false;
  }
  return true;
}

bool LASindex::write_stream(ByteStreamOut& stream) const {
  using namespace index_io;
  if (!has_index()) {
    fprintf(stderr, "ERROR (LASindex): no index to write\n");
    return false;
  }
  if (!WriteSignature(stream, "LASX")) {
    fprintf(stderr, "ERROR (LASindex): writing signature\n");
    return false;
  }
  if (!Write32(stream, U32{0})) {
    fprintf(stderr, "ERROR (LASindex): writing version\n");
    return false;
  }
  if (!spatial_->write_section(stream)) {
    fprintf(stderr, "ERROR (LASindex): cannot write LASspatial (LASquadtree)\n");
    return false;
  }
  if (!interval_->write_section(stream)) {
    fprintf(stderr, "ERROR (LASindex): writing LASinterval\n");
    return false;
  }
  return true;
}

bool LASindex::load_for(const char* file_name, I64 number_of_points) {
  refusal_.clear();
  if (file_name == nullptr || *file_name == '\0') return false;
  const std::string name = index_file_name(file_name);
  FILE* file = fopen(name.c_str(), "rb");
  if (file == nullptr) return false;  // no index: the reader goes without
  bool loaded;
  {
    ByteStreamInFileLE stream(file);
    loaded = read_stream(stream, number_of_points);
  }
  fclose(file);
  if (!loaded) fprintf(stderr, "ERROR (LASindex): cannot read '%s'\n", name.c_str());
  return loaded;
}

bool LASindex::read_stream(ByteStreamIn& stream, I64 number_of_points) {
  spatial_.reset();
  interval_.reset();
  in_run_ = false;
  seek_failed_ = false;
  start_ = end_ = full_ = total_ = query_cell_count_ = 0;
  refusal_.clear();
  bool loaded;
  try {
    loaded = read_parts(stream, number_of_points);
  } catch (const std::bad_alloc&) {
    loaded = refuse("out of memory while reading");
  }
  if (!loaded) {
    // A half-read index must not answer queries.
    spatial_.reset();
    interval_.reset();
  }
  return loaded;
}

bool LASindex::read_parts(ByteStreamIn& stream, I64 number_of_points) {
  using namespace index_io;
  Signature signature;
  if (!ReadSignature(stream, &signature)) return refuse("reading signature");
  if (!signature.is("LASX")) return refuse("wrong signature %4s instead of 'LASX'", signature.text);
  U32 version;
  if (!Read32(stream, &version)) return refuse("reading version");
  spatial_ = std::make_unique<LASquadtree>();
  if (!spatial_->read_section(stream)) return refuse("cannot read LASspatial (LASquadtree)");
  interval_ = std::make_unique<LASinterval>(1000);
  if (!interval_->read_section(stream)) return refuse("reading LASinterval");
  if (!validate_cells(number_of_points)) return false;
  register_leaf_cells();
  return true;
}

// The quadtree walks only its own levels and the reader may only be moved
// to existing points, so cells and runs beyond them mark a corrupt file.
bool LASindex::validate_cells(I64 number_of_points) {
  const U32 limit = spatial_->cell_number_limit();
  interval_->start_cell_walk();
  while (interval_->next_cell()) {
    const I32 cell = interval_->cell_index();
    if (cell < 0 || static_cast<U32>(cell) >= limit) {
      return refuse("cell %d does not fit a quadtree of %u levels", cell, spatial_->levels());
    }
    while (number_of_points >= 0 && interval_->next_run()) {
      if (static_cast<I64>(interval_->end()) >= number_of_points) {
        return refuse("interval [%u, %u] of cell %d reaches beyond the %lld points", interval_->start(),
                      interval_->end(), cell, static_cast<long long>(number_of_points));
      }
    }
  }
  return true;
}

bool LASindex::fits(const LASindexedFile& file) {
  refusal_.clear();
  if (!has_index()) return refuse("no index to check");
  return counts_points_of(file.number_of_points) && runs_cover(file.number_of_points) && lies_in(file);
}

// Every point lies in exactly one cell.
bool LASindex::counts_points_of(I64 number_of_points) {
  U64 counted = 0;
  interval_->start_cell_walk();
  while (interval_->next_cell()) counted += interval_->full();
  if (number_of_points < 0 || counted != static_cast<U64>(number_of_points)) {
    return refuse("the index counts %llu points, the file holds %lld", static_cast<unsigned long long>(counted),
                  static_cast<long long>(number_of_points));
  }
  return true;
}

// The runs of all cells together must reach every point and no point
// beyond the last: a point outside every run is never read by a query.
bool LASindex::runs_cover(I64 number_of_points) {
  std::vector<LASintervalRun> runs;
  interval_->start_cell_walk();
  while (interval_->next_cell()) {
    while (interval_->next_run()) runs.push_back(LASintervalRun{interval_->start(), interval_->end()});
  }
  std::sort(runs.begin(), runs.end(),
            [](const LASintervalRun& a, const LASintervalRun& b) { return a.start < b.start; });
  I64 uncovered = 0;  // the first point no run seen so far reaches
  for (const LASintervalRun& run : runs) {
    if (static_cast<I64>(run.end) >= number_of_points) {
      return refuse("interval [%u, %u] reaches beyond the %lld points", run.start, run.end,
                    static_cast<long long>(number_of_points));
    }
    if (static_cast<I64>(run.start) > uncovered) break;
    uncovered = std::max(uncovered, static_cast<I64>(run.end) + 1);
  }
  if (uncovered < number_of_points) {
    return refuse("point %lld lies in no interval of the index", static_cast<long long>(uncovered));
  }
  return true;
}

// The writer sets the quadtree up from the header's bounding box and puts
// every point in the cell holding it; the quadtree's box is stored in single
// precision, so both tests allow one finest cell of rounding.
bool LASindex::lies_in(const LASindexedFile& file) {
  const LASquadtree& q = *spatial_;
  // An infinite bound makes every cell's middle line infinite or NaN: no
  // point would be found in any cell, and the whole extent would seem empty.
  if (!std::isfinite(q.min_x()) || !std::isfinite(q.max_x()) || !std::isfinite(q.min_y()) ||
      !std::isfinite(q.max_y())) {
    return refuse("the index's bounding box [%g, %g] x [%g, %g] is not finite", static_cast<F64>(q.min_x()),
                  static_cast<F64>(q.max_x()), static_cast<F64>(q.min_y()), static_cast<F64>(q.max_y()));
  }
  const F64 cell = (static_cast<F64>(q.max_x()) - q.min_x()) / static_cast<F64>(1u << q.levels());
  const bool covered = file.min_x >= q.min_x() - cell && file.max_x <= q.max_x() + cell &&
                       file.min_y >= q.min_y() - cell && file.max_y <= q.max_y() + cell;
  if (!covered) {
    return refuse("the file's bounding box [%g, %g] x [%g, %g] reaches outside the index's [%g, %g] x [%g, %g]",
                  file.min_x, file.max_x, file.min_y, file.max_y, static_cast<F64>(q.min_x()),
                  static_cast<F64>(q.max_x()), static_cast<F64>(q.min_y()), static_cast<F64>(q.max_y()));
  }
  interval_->start_cell_walk();
  while (interval_->next_cell()) {
    F32 box[4];
    q.cell_bounds(static_cast<U32>(interval_->cell_index()), box);
    const bool touches = box[0] <= file.max_x + cell && file.min_x - cell <= box[1] &&
                         box[2] <= file.max_y + cell && file.min_y - cell <= box[3];
    if (!touches) {
      return refuse("cell %d of the index lies outside the file's bounding box", interval_->cell_index());
    }
  }
  return true;
}

bool LASindex::refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  refusal_ = FormattedText(256, format, args);
  va_end(args);
  fprintf(stderr, "ERROR (LASindex): %s\n", refusal_.c_str());
  return false;
}

bool LASindex::query_rectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y) {
  in_run_ = false;
  seek_failed_ = false;
  query_cell_count_ = 0;
  if (!has_index()) return false;
  // A query that finds nothing must not hand out the runs of the last one.
  interval_->start_cell_walk();
  if (interval_->cell_count() == 0) return false;
  // Without registered leaves the quadtree would list every finest cell the
  // rectangle touches, up to 4^15 of them.
  if (!spatial_->has_split_cells()) register_leaf_cells();
  query_cell_count_ = spatial_->query_rectangle(r_min_x, r_min_y, r_max_x, r_max_y);
  if (query_cell_count_ == 0) return false;
  bool collected = false;
  spatial_->rewind_query_cells();
  while (spatial_->next_query_cell()) {
    if (interval_->select_cell(static_cast<I32>(spatial_->query_cell()))) {
      collected = interval_->collect_selected_cell() || collected;
    }
  }
  if (!collected) return false;
  const bool joined = interval_->join_collected(false);
  full_ = interval_->full();
  total_ = interval_->total();
  interval_->clear_collected();
  return joined;
}

bool LASindex::advance(PointSeeker& reader, I64& current) {
  if (!has_index()) return false;
  // A reader moved past the run by other means goes on with the next run.
  if (in_run_ && current > static_cast<I64>(end_)) in_run_ = false;
  if (!in_run_) {
    if (!interval_->next_run()) return false;
    start_ = interval_->start();
    end_ = interval_->end();
    if (!reader.seek(static_cast<U32>(current), start_)) {
      seek_failed_ = true;
      return false;
    }
    in_run_ = true;
    current = start_;
  }
  if (current == static_cast<I64>(end_)) in_run_ = false;  // the run's last point
  return true;
}

}  // namespace morlix
