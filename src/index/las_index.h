// Spatial index of one point file: a quadtree (which cell a point lies in)
// joined with runs of point indices per cell (where the cell's points lie in
// the file). Built while a file is written and stored beside it in a ".lax"
// file; loaded while a file is read to decode only the runs near a query
// rectangle. The index only narrows the search: the reader still tests
// every point it reads against the rectangle.
//
// Index file: "LASX", version 0, the quadtree's "LASS" section, the runs'
// "LASV" section; every number 4 bytes little-endian.
#ifndef MORLIX_INDEX_LAS_INDEX_H_
#define MORLIX_INDEX_LAS_INDEX_H_

#include <memory>
#include <string>

#include "index/las_interval.h"
#include "index/las_quadtree.h"
#include "index/point_seeker.h"
#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "types.h"

namespace morlix {

// What a reader knows of the point file an index is loaded for.
struct LASindexedFile {
  I64 number_of_points;
  // The header's bounding box.
  F64 min_x, max_x, min_y, max_y;
};

class LASindex {
 public:
  LASindex();
  ~LASindex();
  LASindex(const LASindex&) = delete;
  LASindex& operator=(const LASindex&) = delete;

  // The name of the index file beside |point_file_name|: a three-character
  // extension is replaced by "lax" ("LAX" when the name holds ".LAS" or
  // ".MRX" but neither ".las" nor ".mrx"); a name without one gets ".lax"
  // (or ".LAX") appended. Empty for an empty name.
  static std::string index_file_name(const std::string& point_file_name);

  // Writer side: begin_build, add_point per written point (in order),
  // finish_build, save_for.
  void begin_build(std::unique_ptr<LASquadtree> quadtree, I32 max_join_gap);
  // True when the point started a run; callers may ignore it. False also
  // before begin_build.
  bool add_point(F64 x, F64 y, U32 point_index);
  // Combines sibling cells holding together fewer than |minimum_points|
  // into their parent (repeatedly, bottom-up; not when 0), then limits the
  // runs to |maximum_intervals| (a negative value: so many per cell on
  // average; 0: no limit).
  void finish_build(U32 minimum_points, I32 maximum_intervals, bool verbose);
  // Writes the index file beside |file_name|. A file that could not be
  // written completely is removed again.
  bool save_for(const char* file_name);
  bool write_stream(ByteStreamOut& stream) const;
  // Points added whose coordinates lie outside the quadtree's box (the box
  // came from bounds that did not cover them). Queries can miss such
  // points, so an index with any of them should not be relied on.
  U32 points_outside() const { return points_outside_; }

  // Reader side: load_for once, then per query query_rectangle followed by
  // advance and one point read until advance returns false.
  // Loads the index file beside |file_name|; false without a message when
  // there is none. With |number_of_points| (not negative) every run must
  // lie below it, so that advance never seeks past the last point.
  bool load_for(const char* file_name, I64 number_of_points = -1);
  bool read_stream(ByteStreamIn& stream, I64 number_of_points = -1);
  // An index of another file, or one damaged so that it still parses,
  // would make queries miss points. True when the index indexes exactly the
  // file's points (its cells count them all and its runs cover every one)
  // and lies where the file's bounding box says: the quadtree covers the
  // box and every cell touches it (both within one finest cell).
  bool fits(const LASindexedFile& file);
  // Why the last load_for, read_stream or fits failed; empty after a
  // success and when load_for found no index file.
  const std::string& refusal() const { return refusal_; }
  // Selects the runs of the cells the rectangle touches, joined into one
  // ascending list (the runs of an earlier query are dropped). False when no
  // indexed cell is touched.
  bool query_rectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y);
  // Moves |reader| to the next point of the selected runs and sets
  // |current| (the index the next read delivers) to it; the caller then
  // reads one point and adds 1 to |current|. False when no run is left or
  // the reader could not seek (then seek_failed() is true).
  bool advance(PointSeeker& reader, I64& current);
  bool seek_failed() const { return seek_failed_; }

  bool has_index() const { return spatial_ != nullptr && interval_ != nullptr; }
  U32 start() const { return start_; }
  U32 end() const { return end_; }
  U32 full() const { return full_; }
  U32 total() const { return total_; }
  U32 query_cell_count() const { return query_cell_count_; }
  bool in_run() const { return in_run_; }
  const LASquadtree* spatial() const { return spatial_.get(); }
  LASinterval* interval() { return interval_.get(); }

 private:
  void combine_sparse_cells(U32 minimum_points);
  void register_leaf_cells();
  void check_totals();
  bool validate_cells(I64 number_of_points);
  bool read_parts(ByteStreamIn& stream, I64 number_of_points);
  bool counts_points_of(I64 number_of_points);
  bool runs_cover(I64 number_of_points);
  bool lies_in(const LASindexedFile& file);
  // Keeps the reason, writes it to standard error and returns false.
  bool refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

  U32 start_ = 0;
  U32 end_ = 0;
  U32 full_ = 0;
  U32 total_ = 0;
  U32 query_cell_count_ = 0;
  std::unique_ptr<LASquadtree> spatial_;
  std::unique_ptr<LASinterval> interval_;
  bool in_run_ = false;
  bool seek_failed_ = false;
  U32 points_outside_ = 0;
  std::string refusal_;
};

}  // namespace morlix

#endif  // MORLIX_INDEX_LAS_INDEX_H_
