#include "index_sink.h"

#include <cmath>

#include "number_text.h"

namespace morlix_cli {
namespace {

morlix_I32 DropPoints(void*, const morlix_U8*, morlix_U64) { return 0; }

// The header is rewritten at closing with the counts and bounds; of bytes
// thrown away any place is as good.
morlix_I32 SeekAnywhere(void*, morlix_U64) { return 0; }

// The library's index cells and the quotients its quadtree can hold.
constexpr double kIndexCell = 100.0;
constexpr double kMaxCellQuotient = 2147483646.0;

bool FitsCells(double value) { return std::fabs(value / kIndexCell) < kMaxCellQuotient; }  // false for NaN

}  // namespace

std::string IndexBoxProblem(const morlix_header_struct& h) {
  if (FitsCells(h.min_x) && FitsCells(h.max_x) && FitsCells(h.min_y) && FitsCells(h.max_y)) return std::string();
  const bool finite = std::isfinite(h.min_x) && std::isfinite(h.max_x) && std::isfinite(h.min_y) && std::isfinite(h.max_y);
  return "the header's bounding box [" + FormatDouble(h.min_x) + ", " + FormatDouble(h.max_x) + "] x [" +
         FormatDouble(h.min_y) + ", " + FormatDouble(h.max_y) + "] is " +
         (finite ? "too large to divide into cells" : "not finite");
}

IndexSink::~IndexSink() {
  // Fails harmlessly when the writer was closed already.
  if (writer_ != nullptr) morlix_close_writer(writer_->get());
}

morlix_I32 IndexSink::TakeIndex(void* user, const morlix_U8* data, morlix_U64 size) {
  IndexSink* sink = static_cast<IndexSink*>(user);
  if (sink->file_ != nullptr) {
    if (std::fwrite(data, 1, size, sink->file_) != size) return 1;
  } else {
    sink->memory_.append(reinterpret_cast<const char*>(data), size);
  }
  sink->size_ += size;
  return 0;
}

bool IndexSink::OpenWriter(Handle* writer, const morlix_header_struct& header, std::string* error) {
  const std::string problem = IndexBoxProblem(header);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  const morlix_sink_struct points = {&DropPoints, &SeekAnywhere, nullptr, this};
  const morlix_sink_struct index = {&IndexSink::TakeIndex, nullptr, nullptr, this};
  if (morlix_set_header(writer->get(), &header) != 0 || morlix_create_spatial_index(writer->get(), 1, 0) != 0 ||
      morlix_open_writer_sink(writer->get(), &points, &index, 0) != 0) {
    *error = writer->error();
    return false;
  }
  writer_ = writer;
  return true;
}

}  // namespace morlix_cli
