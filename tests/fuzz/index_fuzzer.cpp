// Fuzz target of the spatial index loader: the input is an index file
// ("LASX", the quadtree section, the interval section).
//
// An index that loads answers a few rectangle queries, walking a bounded
// number of points with a reader that only records where it is sent; loaded
// with a point count, every point it sends the reader to lies below that
// count, and whether it fits a file of that count is decided without harm. A
// loaded index written out and loaded again writes the same bytes.
// The loader reports problems on standard error; that output is expected.
#include <cmath>
#include <limits>
#include <vector>

#include "fuzz_target.h"
#include "index/las_index.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace {

using morlix::F64;
using morlix::I64;
using morlix::U32;

// Points walked per query; runs may claim billions of points.
constexpr int kMaxSteps = 5000;
// The point count given to the second load.
constexpr I64 kPointCount = 1000;

class RecordingSeeker : public morlix::PointSeeker {
 public:
  bool seek(U32 /*current*/, U32 target) override {
    last_target = target;
    seeks++;
    return true;
  }
  U32 last_target = 0;
  int seeks = 0;
};

void Query(morlix::LASindex& index, F64 min_x, F64 min_y, F64 max_x, F64 max_y, I64 number_of_points) {
  if (!index.query_rectangle(min_x, min_y, max_x, max_y)) return;
  RecordingSeeker seeker;
  I64 current = 0;
  for (int step = 0; step < kMaxSteps && index.advance(seeker, current); step++) {
    FUZZ_CHECK(current >= index.start() && current <= index.end());
    if (number_of_points >= 0) FUZZ_CHECK(current < number_of_points);
    current++;  // one point read
  }
  FUZZ_CHECK(!index.seek_failed());
}

void Queries(morlix::LASindex& index, I64 number_of_points) {
  const morlix::LASquadtree* tree = index.spatial();
  const F64 min_x = tree->min_x(), max_x = tree->max_x();
  const F64 min_y = tree->min_y(), max_y = tree->max_y();
  const F64 mid_x = min_x / 2 + max_x / 2, mid_y = min_y / 2 + max_y / 2;
  const F64 nan = std::numeric_limits<F64>::quiet_NaN();
  const F64 inf = std::numeric_limits<F64>::infinity();
  Query(index, min_x, min_y, max_x, max_y, number_of_points);
  Query(index, min_x, min_y, mid_x, mid_y, number_of_points);
  Query(index, mid_x, mid_y, max_x, max_y, number_of_points);
  Query(index, mid_x, mid_y, mid_x, mid_y, number_of_points);
  Query(index, max_x, max_y, min_x, min_y, number_of_points);
  Query(index, -inf, -inf, inf, inf, number_of_points);
  Query(index, nan, nan, nan, nan, number_of_points);
}

std::vector<morlix::U8> Written(const morlix::LASindex& index) {
  morlix::ByteStreamOutArrayLE out;
  FUZZ_CHECK(index.write_stream(out));
  return std::vector<morlix::U8>(out.buffer(), out.buffer() + out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morlix::LASindex index;
  morlix::ByteStreamInArrayLE in(data, static_cast<I64>(size));
  if (index.read_stream(in)) {
    FUZZ_CHECK(index.has_index());
    const std::vector<morlix::U8> first = Written(index);
    Queries(index, -1);
    morlix::LASindex again;
    morlix::ByteStreamInArrayLE in_again(first.data(), static_cast<I64>(first.size()));
    FUZZ_CHECK(again.read_stream(in_again));
    FUZZ_CHECK(Written(again) == first);
  } else {
    FUZZ_CHECK(!index.has_index());
  }
  in.seekTo(0);
  if (index.read_stream(in, kPointCount)) {
    // Whether the index fits a file of its own box or not, it stays usable.
    const morlix::LASquadtree* tree = index.spatial();
    const morlix::LASindexedFile file = {kPointCount, tree->min_x(), tree->max_x(), tree->min_y(), tree->max_y()};
    FUZZ_CHECK(index.fits(file) == index.refusal().empty());
    Queries(index, kPointCount);
  }
  return 0;
}
